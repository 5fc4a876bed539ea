// Helpers shared by the test programs: a fresh data root per test and small
// file utilities. Tests never touch $HOME: TempRoot points TARVEL_PATH at a
// new temporary directory and removes it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel_test {

// Where the tests make their data roots: $TARVEL_TEST_TMPDIR when set; else
// /dev/shm, which the system holds in memory, when it is a writable folder
// with 256 MiB free; else the system's temporary folder. No test checks what
// a disk does with a sync (power cuts are simulated through the file hook),
// and on a disk every sync and every write the tests leave unsynced waits
// behind the other programs' syncs: on a busy machine that made the tests
// that sync or remove many files many times slower.
std::string TestTempDir();

// A new directory under TestTempDir(), named in TARVEL_PATH while it lives.
class TempRoot {
   public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
    std::string old_;
    bool had_old_ = false;
};

// Whole file as bytes; empty and *ok = false when it cannot be read.
std::string ReadFile(const std::string& path, bool* ok = nullptr);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Lower-case hex of the bytes, no separators.
std::string Hex(const std::string& bytes);
std::string Hex(const void* bytes, size_t n);
// The four little-endian bytes of v, as rows, files and redo records hold an INTEGER.
std::string Le32(int32_t v);

// In a child process: after the seconds, "HUNG" on standard output and
// _exit(124), so that a step that waits for ever (an open of a fifo) fails
// its case at once instead of running into the suite's time limit. Set it
// before the engine starts, which then leaves the alarm's action alone.
void HangWatchdog(unsigned seconds);

// Runs a shell command; returns its exit status (or 128+signal) and puts its
// standard output and standard error into *out / *err when given.
int RunCommand(const std::string& cmd, std::string* out = nullptr, std::string* err = nullptr);

// Builds a locale whose decimal sign is a comma (de_DE, ISO-8859-1) into
// the folder with localedef and points LOCPATH at it, so setlocale can take
// it by the name returned. "" with the reason in *why where localedef or
// the locale's sources are missing (the caller skips).
std::string MakeCommaLocale(const std::string& folder, std::string* why);

// Bytes the process's heap holds now (handed out and not given back), from
// the allocator's own counters: the sanitizer's under AddressSanitizer,
// glibc's mallinfo2 otherwise (which also counts what its caches hold);
// -1 where neither is there.
int64_t HeapInUse();

}  // namespace tarvel_test
