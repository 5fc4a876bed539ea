// Shared parts of the fuzz targets (see harness.h).
#include "fuzz/common/harness.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "client/client.h"
#include "engine/engine.h"
#include "engine/testhooks.h"

extern "C" {
// libFuzzer's inline 8-bit coverage counters (absent outside libFuzzer builds).
__attribute__((weak)) extern uint8_t __start___sancov_cntrs[];
// Both symbols are weak, so they resolve to a null address when nothing defines them; RunInChild
// tests for that before it takes their distance as the number of counters.
__attribute__((weak)) extern uint8_t __stop___sancov_cntrs[];
}

namespace fuzz {

namespace {

// Raised by BeginInput and lowered by EndInput. Whatever reports a finding lowers it before
// aborting, so that the abort is not taken for a second finding.
volatile sig_atomic_t g_in_input = 0;
// Set only in a forked child. The exit handlers registered by the parent are inherited over fork
// and test this flag to stand aside there.
volatile sig_atomic_t g_in_child = 0;
// Messages printed since the child started (a refusal must say something).
volatile int g_messages = 0;
bool g_verbose = false;

// Exit statuses a child gives itself from its exit-list handler.
constexpr int kChildExited = 107;      // exit() while a refusal was allowed
// RunInChild turns only kChildExited into ChildEnd::Exited; this status and the next one end up as
// Failed, each with its own explanation.
constexpr int kChildExitedLate = 108;  // exit() where none may happen
constexpr int kChildSilentExit = 109;  // exit() without any message

// Both switches are set afresh in each child after the fork. Changes made there stay in the
// child's memory and never reach the parent.
int g_child_allows_exit = 0;
int g_child_exit_normal = 0;

// A shared mapping, made by the first RunInChild that finds counters and kept for later children.
// While it is null, coverage of a child is simply not carried back.
uint8_t* g_shared_counters = nullptr;  // the child's counters travel back here
size_t g_counter_bytes = 0;

// After the fork the child counts in its own copy of the counter memory, so this must run before
// the child ends or its coverage is lost.
void CopyCountersOut() {
    if (g_shared_counters != nullptr && g_counter_bytes > 0)
        memcpy(g_shared_counters, __start___sancov_cntrs, g_counter_bytes);
}

// Runs when the code under test calls exit() in a child. Handlers run in reverse order of
// registration and this one is registered after the fork, so its _exit comes before the handlers
// inherited from the parent.
void ChildAtExit() {
    CopyCountersOut();
    if (g_child_exit_normal) _exit(0);
    // The permission is tested first: a forbidden exit gives 108 even if a message was printed. An
    // allowed one gives 107 after at least one message and 109 after none.
    _exit(!g_child_allows_exit ? kChildExitedLate : g_messages > 0 ? kChildExited : kChildSilentExit);
}

// An abort, not an exit status: libFuzzer then keeps the input.
void InputAtExit() {
    // The flag still being up means that EndInput was not reached. In a child the exit is judged
    // by ChildAtExit and RunInChild instead.
    if (g_in_input && !g_in_child) {
        g_in_input = 0;
        static const char text[] = "==FUZZ== finding: the host process ended (exit) while an input ran\n";
        (void)!write(2, text, sizeof text - 1);
        abort();
    }
}

// Counts the message even when it is not shown, because ChildAtExit decides by g_messages whether
// a refusal was announced.
int Quiet(const char* text) {
    g_messages = g_messages + 1;
    if (g_verbose) fputs(text, stderr);
    return 1;
}

// STOP DATABASE is the one request that ends the host by design; under the
// fuzzer it is answered and does nothing.
int StopAnswered(int, const char*, int) {
    DBresult_ok();
    return 1;
}

#ifndef NDEBUG
// After every request of a debug build: a broken invariant of any store or
// index is a finding.
void CheckAfterRequest(int, const char* squery, int length) {
    // The first byte of the request is shown as its command, for example 0x57 for a request
    // starting with W; a null or empty request shows (none).
    char msg[1024];
    if (DB_CheckAll(nullptr, nullptr, msg, sizeof msg)) return;
    char code[8] = "(none)";
    if (squery != nullptr && length > 0)
        snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(squery[0]));
    Fail("an engine invariant is broken", std::string(msg) + " (after a request with command " + code + ")");
}
#endif

std::string g_root;

// A child must leave the directory alone, since the parent goes on using it.
void RemoveRootAtExit() {
    if (!g_root.empty() && !g_in_child) {
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    }
}

// The signals whose dispositions StartEngineOnce saves before the engine starts and puts back
// afterwards.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM, SIGQUIT};

}  // namespace

// The parts are views into data, so they are valid only as long as it is. With a four-byte
// separator, A, separator, B gives a find at 1 and a new start at 5, hence the parts A and B.
// Empty input gives one empty part, and adjacent separators give an empty part between them. sep
// must not be empty, or start would never advance.
std::vector<std::string_view> Split(const uint8_t* data, size_t size, std::string_view sep) {
    std::vector<std::string_view> parts;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (;;) {
        const size_t at = all.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(all.substr(start));
            return parts;
        }
        parts.push_back(all.substr(start, at - start));
        start = at + sep.size();
    }
}

// The reverse of Split as long as no part contains the separator itself. An empty list gives an
// empty string, which Split reads back as one empty part.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// Lowering g_in_input first lets an _Exit made while the abort is handled pass the guard below
// instead of raising a second finding.
void Fail(const char* what, const std::string& detail) {
    g_in_input = 0;
    fprintf(stderr, "==FUZZ== finding: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    fflush(stderr);
    abort();
}

const std::string& DataRoot() {
    if (g_root.empty()) {
        // Memory-backed when the machine has it: the engine syncs every file it replaces.
        const char* tmp = getenv("FUZZ_TMPDIR");
        // The order of choice is a non-empty FUZZ_TMPDIR, then a writable /dev/shm, then TMPDIR,
        // and /tmp when the last is unset or empty too.
        if (tmp == nullptr || tmp[0] == '\0')
            tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tarvel-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
        // terminating null.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        g_root = buf.data();
        // The last argument replaces a value inherited from the environment, so that a run does
        // not work on a data directory set up for something else.
        setenv("TARVEL_PATH", g_root.c_str(), 1);
        atexit(RemoveRootAtExit);
    }
    return g_root;
}

void ClearDataRoot() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(DataRoot(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// The test for two dots covers the whole name, so a..b is refused as well as a path that climbs
// out of the root.
bool WriteUnderRoot(const std::string& relative, std::string_view bytes) {
    if (relative.empty() || relative[0] == '/' || relative.find("..") != std::string::npos) return false;
    for (char c : relative) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-' || c == '/';
        if (!ok) return false;
    }
    const std::filesystem::path path = std::filesystem::path(DataRoot()) / relative;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A name ending in a slash gets this far: a/ creates the folder a, and is then refused because
    // there is no file name to write.
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // An error of create_directories is not looked at above; if a folder is missing, the open
    // fails and the result is false.
    return static_cast<bool>(out);
}

void QuietMessages() {
    static bool quiet = false;
    if (quiet) return;
    quiet = true;
    // The variable only has to exist; an empty value or 0 turns messages on too.
    g_verbose = getenv("FUZZ_VERBOSE") != nullptr;
    MSG_SetOutputFunc(Quiet);
}

void StartEngineOnce(const char* sysname) {
    static bool started = false;
    if (started) return;
    started = true;
    // Must come before Tarvel1_Init, so that TARVEL_PATH already names the private directory when
    // the engine starts.
    DataRoot();
    QuietMessages();
    // The engine installs handlers of its own for fatal signals; the
    // sanitizers' and libFuzzer's must stay, so that a fault is reported
    // with its input instead of ending as an orderly exit.
    struct sigaction saved[sizeof kSignals / sizeof kSignals[0]];
    // With a null new action, sigaction only reads the current disposition.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++)
        sigaction(kSignals[i], nullptr, &saved[i]);
    if (!Tarvel1_Init(sysname, "")) Fail("the engine did not start");
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++)
        sigaction(kSignals[i], &saved[i], nullptr);
    DB_SetCommandHandler(DBCMD_StopDatabase, StopAnswered);
#ifndef NDEBUG
    DB_AfterRequestHook = CheckAfterRequest;
#endif
}

// Both while loops take the last entry each time and end only because a removal lowers the count.
// The two buffers are reset as well, so that no bytes of the previous input remain in them.
void ResetEngine() {
    for (int i = 0; i < DB_DbCount; i++) DB_FreeTables(DB_Get(i));
    while (DB_DbCount > 0) DB_Remove(DB_DbCount - 1);
    while (DB_ConnCount > 0) CONN_Remove(DB_ConnCount - 1);
    DB_MaxResultsDefault = DB_DEFAULT_MAXRESULTS;
    DBquery_reset();
    DBresult_reset();
    ClearDataRoot();
}

// The handler is registered once however many inputs follow. When DataRoot has run before, as in
// BeginEngineInput, InputAtExit runs ahead of RemoveRootAtExit.
void BeginInput() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit(InputAtExit);
    }
    g_in_input = 1;
}

// A target must call this before it returns; otherwise the ordinary exit of a regression run would
// be reported as a finding.
void EndInput() { g_in_input = 0; }

void TouchResult(DBRESULT* res) {
    const int rows = DBrescount(res);
    const int cols = DBrescolumns(res);
    if (DBresstatus(res) != DB_TUPLES_OK && DBresstatus(res) != DB_TUPLES_PARTIAL) return;
    // A program variable of a column's size; columns beyond this (which a
    // reply may claim) are read as text only.
    constexpr int kVariableMax = 1 << 20;
    std::vector<char> dest;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            (void)DBresvalue(res, r, c);
            const int size = DBrescolsize(res, c);
            // A negative size would become a wrong length when cast to size_t, and a huge claimed
            // one would make the harness itself run out of memory.
            if (size < 0 || size > kVariableMax) continue;
            dest.assign(static_cast<size_t>(size) + 16, '\0');
            DBfillbinary(res, dest.data(), r, c);
        }
    }
    for (int c = 0; c < cols; c++) {
        (void)DBrescolname(res, c);
        (void)DBrescoltype(res, c);
    }
}

int ExecAll(DBCONNECTION* conn, const char* sql) {
    DBRESULT* res = DBexec(conn, sql);
    // Everything wanted from the result is read before DBresfree.
    const int status = DBresstatus(res);
    TouchResult(res);
    (void)DBreserror(res);
    DBresfree(res);
    return status;
}

ChildEnd RunInChild(void (*fn)(void* ctx), void* ctx) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(__start___sancov_cntrs);
    const uintptr_t last = reinterpret_cast<uintptr_t>(__stop___sancov_cntrs);
    if (g_shared_counters == nullptr && first != 0 && last > first) {
        g_counter_bytes = static_cast<size_t>(last - first);
        void* p = mmap(nullptr, g_counter_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) g_shared_counters = static_cast<uint8_t*>(p);
    }
    // A child killed by a signal never copies its counters; the zeros left here then add nothing
    // in the merge below.
    if (g_shared_counters != nullptr) memset(g_shared_counters, 0, g_counter_bytes);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        abort();
    }
    if (pid == 0) {
        g_in_child = 1;
        g_messages = 0;
        g_child_allows_exit = 1;
        g_child_exit_normal = 0;
        atexit(ChildAtExit);
        if (!g_verbose) {
            // The engine's banner and other stdio chatter of the child go
            // nowhere; sanitizer reports write to descriptor 2 and still show.
            FILE* null = fopen("/dev/null", "w");
            if (null != nullptr) stderr = null;
        }
        fn(ctx);
        // _exit runs no exit handlers, so the counters are copied and stdout is flushed by hand on
        // this path.
        CopyCountersOut();
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("waitpid");
            abort();
        }
    }
    // The child's counters started from the parent's values, so adding them would count those
    // twice. The larger value wins: 3 here and 5 in the child gives 5, 7 and 2 stays 7.
    if (g_shared_counters != nullptr) {
        for (size_t i = 0; i < g_counter_bytes; i++)
            if (g_shared_counters[i] > __start___sancov_cntrs[i])
                __start___sancov_cntrs[i] = g_shared_counters[i];
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // Zero comes from work that returned and also from an exit() after ChildExitIsNormal.
        if (code == 0) return ChildEnd::Finished;
        if (code == kChildExited) return ChildEnd::Exited;
        const char* why = code == kChildExitedLate   ? "exit() after start-up"
                          : code == kChildSilentExit ? "exit() without any message"
                                                     : "an immediate exit or a sanitizer report";
        fprintf(stderr, "==FUZZ== child ended with status %d (%s)\n", code, why);
        return ChildEnd::Failed;
    }
    if (WIFSIGNALED(status)) fprintf(stderr, "==FUZZ== child ended by signal %d\n", WTERMSIG(status));
    return ChildEnd::Failed;
}

void ChildExitIsRefusal(bool allowed) { g_child_allows_exit = allowed ? 1 : 0; }
// Takes precedence over ChildExitIsRefusal, because ChildAtExit tests this switch first and then
// asks for no message.
void ChildExitIsNormal() { g_child_exit_normal = 1; }

}  // namespace fuzz

#ifdef TARVEL_LIBFUZZER
// An immediate exit (_Exit, as the engine's fatal path takes) while an input
// runs would end libFuzzer without keeping the input: report it as a crash.
extern "C" __attribute__((__noreturn__)) void _Exit(int status) noexcept {
    if (fuzz::g_in_input && !fuzz::g_in_child) {
        fuzz::g_in_input = 0;
        static const char text[] =
            "==FUZZ== finding: the host process ended at once (_Exit) while an input ran\n";
        (void)!write(2, text, sizeof text - 1);
        abort();
    }
    // This definition stands in for the library's _Exit, so the process is ended by the system
    // call itself, which stops all its threads.
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}
#endif

namespace fuzz {

DBCONNECTION* Handle(int conn_id) {
    static DBCONNECTION* handles[16] = {};
    // The low four bits pick the slot, so ids in use must differ in them; the four in kConnIds
    // take slots 1, 2, 3 and 9.
    const int slot = conn_id & 15;
    if (handles[slot] == nullptr) {
        DBCONNECTION* c = static_cast<DBCONNECTION*>(MEM_Malloc(sizeof(DBCONNECTION)));
        c->status = DBCONN_OK;
        c->Conn_Id = conn_id;
        c->dbname = MEM_StrDup("FZ");
        c->message[0] = '\0';
        handles[slot] = c;
    }
    return handles[slot];
}

const char* const kPrologue[] = {
    "CREATE TABLE T1 (CC CHARACTER(12), SS SMALLINT, II INTEGER NOT NULL, FF FLOAT, DD DATE, TM TIME, "
    "TS TIMESTAMP, BB BINARY(10));",
    "CREATE UNIQUE INDEX T1_I ON T1 (II);",
    "CREATE INDEX T1_CD ON T1 (CC, DD);",
    "CREATE INDEX T1_F ON T1 (FF);",
    "CREATE TABLE T2 (KK INTEGER, VV CHARACTER(5));",
    "CREATE INDEX T2_K ON T2 (KK);",
    "BEGIN;",
    "INSERT INTO T1 VALUES ('alpha', 1, 10, 1.5, '2001-02-03', '04:05:06', '2001-02-03-04.05.06.000007', "
    "'ab$$c');",
    "INSERT INTO T1 VALUES ('beta', -2, 20, -0.25, '1999-12-31', '23:59:59', '1999-12-31-23.59.59.999999', "
    "'$00$FF');",
    "INSERT INTO T1 (CC, II) VALUES ('gamma', 30);",
    "INSERT INTO T2 VALUES (10, 'x');",
    "INSERT INTO T2 VALUES (30, 'y');",
    "END;",
    nullptr,
};

// Connection 1 creates the database by a raw request and then runs the statements through the
// client; connections 2 and 3 are attached last. Each raw request starts from a reset query
// buffer.
void Prologue() {
    DBquery_reset();
    DBquery_addcmd(DBCMD_CreateDatabase);
    DBquery_addtokname(DBTK_Name, "FZ");
    process_sql(1, DB_QueryBuffer.data, DB_QueryBuffer.used);
    // The length is tested first so that the status byte is not read from an empty reply.
    if (DB_ResultBuffer.used < 1 || DB_ResultBuffer.data[0] != DBRS_Ok)
        Fail("the prologue's database was not created",
             std::string(DB_ResultBuffer.data,
                         static_cast<size_t>(DB_ResultBuffer.used > 0 ? DB_ResultBuffer.used : 0)));
    for (int i = 0; kPrologue[i] != nullptr; i++) {
        DBRESULT* res = DBexec(Handle(1), kPrologue[i]);
        const int status = DBresstatus(res);
        // Copied because the message is needed after the result has been freed.
        const std::string message = res->message;
        DBresfree(res);
        if (status != DB_COMMAND_OK)
            Fail("a prologue statement failed", std::string(kPrologue[i]) + ": " + message);
    }
    DBquery_reset();
    DBquery_addcmd(DBCMD_Connect);
    DBquery_addtokname(DBTK_Name, "FZ");
    process_sql(2, DB_QueryBuffer.data, DB_QueryBuffer.used);
    DBquery_reset();
    DBquery_addcmd(DBCMD_Connect);
    DBquery_addtokname(DBTK_Name, "");
    process_sql(3, DB_QueryBuffer.data, DB_QueryBuffer.used);
    DBquery_reset();
    DBresult_reset();
}

// The engine starts outside the bracket, while the reset and the prologue run inside it, so an
// exit during those two counts as a finding. The caller ends the bracket with EndInput.
void BeginEngineInput() {
    StartEngineOnce("FUZZ");
    BeginInput();
    ResetEngine();
    Prologue();
}

}  // namespace fuzz
