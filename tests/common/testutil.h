// Helpers shared by the test programs: a fresh data root per test and small
// file utilities. Tests never touch $HOME: TempRoot points TARVEL_PATH at a
// new temporary directory and removes it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel_test {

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

// Runs a shell command; returns its exit status (or 128+signal) and puts its
// standard output and standard error into *out / *err when given.
int RunCommand(const std::string& cmd, std::string* out = nullptr, std::string* err = nullptr);

// Bytes the process's heap holds now (handed out and not given back), from
// the allocator's own counters: the sanitizer's under AddressSanitizer,
// glibc's mallinfo2 otherwise (which also counts what its caches hold);
// -1 where neither is there.
int64_t HeapInUse();

}  // namespace tarvel_test
