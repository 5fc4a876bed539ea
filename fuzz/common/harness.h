// What every fuzz target shares: splitting an input into parts, a private
// data root, bringing the engine back to its freshly started state between
// inputs, guarding the host process against exits, and running a piece of
// work in a child process whose outcome is judged by how it ended.
//
// The same sources build two ways: with clang and libFuzzer (TARVEL_LIBFUZZER
// defined) for coverage-guided runs, and with any compiler against
// regress_main.cpp, which feeds every file of the given folders to
// LLVMFuzzerTestOneInput once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DBCONNECTION;
struct DBRESULT;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Separates the parts of an input that holds several (requests, files).
// Chosen to be rare in the parts themselves and listed in the dictionaries.
inline constexpr std::string_view kSep{"\xfe\xa5\x5a\xef", 4};

// The parts between separators; an input without one is a single part.
std::vector<std::string_view> Split(const uint8_t* data, size_t size, std::string_view sep = kSep);
// The parts joined by the separator (the seed generator writes inputs so).
std::string Join(const std::vector<std::string>& parts, std::string_view sep = kSep);

// Reports a finding (what the harness itself judged wrong) and aborts, so
// that libFuzzer keeps the input and a regression run fails.
[[noreturn]] void Fail(const char* what, const std::string& detail = "");

// Makes (once) a fresh temporary directory for the process, points
// TARVEL_PATH at it and gives its path.
const std::string& DataRoot();
// Removes everything below the data root (the root stays).
void ClearDataRoot();
// Writes bytes to root/relative, making its folders; false for a name that
// is empty, absolute, holds ".." or a character outside [A-Za-z0-9_.-/].
bool WriteUnderRoot(const std::string& relative, std::string_view bytes);

// Messages of the engine and DOZUR are dropped unless FUZZ_VERBOSE is set.
// Only the first call does anything: a target calls it at each input.
void QuietMessages();

// Starts the engine once in this process (system name `sysname`, data root
// from DataRoot()), leaving the signal dispositions that the sanitizers and
// libFuzzer set, and making STOP DATABASE answer without ending the host.
// In a debug build every request is then followed by DB_CheckAll, and a
// broken invariant is a finding.
void StartEngineOnce(const char* sysname);
// The engine as start-up leaves it with nothing stored: no connection, no
// database, default limits, an empty data root.
void ResetEngine();

// Brackets the work on one input: an exit of the host process between
// them is a finding (libFuzzer reports exit() itself; the guard catches
// the immediate exits and, in regression runs, exit()).
void BeginInput();
void EndInput();

// Runs SQL text on a connection, reads every cell of the result as text
// and frees it; gives the result's status.
int ExecAll(DBCONNECTION* conn, const char* sql);
// Reads every cell of a decoded result as text and through DBfillbinary.
void TouchResult(DBRESULT* res);

// How a child process ended.
enum class ChildEnd {
    Finished,  // the work returned
    Exited,    // the code under test called exit() (a refusal it announced)
    Failed,    // a signal, a sanitizer report, an immediate exit: a finding
};
// Runs fn in a child process. Coverage counters of the child are carried
// back to this process, so libFuzzer learns from what the child reached.
ChildEnd RunInChild(void (*fn)(void* ctx), void* ctx);
// Inside a child: whether an exit() from here on is a refusal the code
// under test may announce (true at the child's start) or a finding.
void ChildExitIsRefusal(bool allowed);
// Inside a child: an exit() from here on is the work's normal end.
void ChildExitIsNormal();

}  // namespace fuzz

namespace fuzz {

// Connection ids the fuzz inputs may use; the first part byte picks one.
inline constexpr int kConnIds[4] = {1, 2, 3, 9};
// A client handle for a connection id (made once, never freed), naming the
// database the prologue makes.
DBCONNECTION* Handle(int conn_id);
// The statements that every request and SQL input starts from: database FZ
// with tables T1 (one attribute of each type, a unique and an ordinary
// index, three committed rows) and T2 (a small joined table), connection 1
// and 2 on FZ, connection 3 on no database.
extern const char* const kPrologue[];
// Runs the prologue (after ResetEngine).
void Prologue();
// Begins an input of a target that sends requests: the engine started once
// (system name FUZZ), then BeginInput, ResetEngine and the prologue.
void BeginEngineInput();

}  // namespace fuzz
