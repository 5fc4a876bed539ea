/*
 * Gives test programs a scratch data root, byte-exact file access, shell commands with captured
 * output, a hang alarm, a heap reading and a comma-decimal locale. The scratch location is chosen
 * once per process and then reused by each data root made under it. A data root swaps TARVEL_PATH
 * on construction and puts the former value back on destruction, so nested roots must end in
 * reverse order. The environment is shared by the whole process, as is the single SIGALRM timer.
 */
#include "common/testutil.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested rather than joined with &&, since a preprocessor that lacks __has_feature
// cannot parse the call even after a false defined().
#define TARVEL_TEST_ASAN 1
#endif
#endif
#ifdef TARVEL_TEST_ASAN
// The sanitizer's allocator counts what it has handed out (its runtime
// provides this; not every compiler ships the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace tarvel_test {

std::string TestTempDir() {
    // The static keeps the first answer, so changing TARVEL_TEST_TMPDIR after the first call has
    // no effect.
    static const std::string dir = [] {
        const char* set = std::getenv("TARVEL_TEST_TMPDIR");
        if (set != nullptr && set[0] != '\0') return std::string(set);
        const char* shm = "/dev/shm";
        struct stat st;
        struct statvfs fs;
        // The cast widens the product to 64 bits before it is compared with 256 << 20 = 268435456
        // bytes; with 4096-byte fragments that takes 65536 free ones.
        if (stat(shm, &st) == 0 && S_ISDIR(st.st_mode) && access(shm, W_OK | X_OK) == 0 &&
            statvfs(shm, &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize >= (uint64_t(256) << 20))
            return std::string(shm);
        return std::filesystem::temp_directory_path().string();
    }();
    return dir;
}

TempRoot::TempRoot() {
    std::string tmpl = TestTempDir() + "/tarvel-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy. If it
    // fails, the throw comes before the environment is touched.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    path_ = buf.data();
    if (const char* o = std::getenv("TARVEL_PATH")) {
        had_old_ = true;
        old_ = o;
    }
    setenv("TARVEL_PATH", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are excluded to keep the chmod from reaching a
        // folder outside the root. The mode is widened before the iterator advances, which is when
        // it opens the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
    if (had_old_)
        setenv("TARVEL_PATH", old_.c_str(), 1);
    else
        unsetenv("TARVEL_PATH");
}

std::string ReadFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    // Taken after the open and before the read, so an empty file still reports true.
    if (ok) *ok = bool(in);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string Hex(const void* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string Le32(int32_t v) {
    std::string s(4, '\0');
    // Going through uint32_t makes the shifts well defined for negatives: 258 gives 02 01 00 00,
    // -2 gives fe ff ff ff.
    for (int i = 0; i < 4; i++) s[size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    return s;
}

static std::string Slurp(const std::string& path) {
    std::string s = ReadFile(path);
    std::remove(path.c_str());
    return s;
}

namespace {

// Runs as a signal handler, hence write and _exit, which are async-signal-safe, instead of stdio
// and exit.
void OnHangAlarm(int) {
    const char m[] = "HUNG\n";
    (void)!write(STDOUT_FILENO, m, sizeof m - 1);
    _exit(124);
}

}  // namespace

void HangWatchdog(unsigned seconds) {
    struct sigaction sa {};
    sa.sa_handler = OnHangAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(seconds);
}

int RunCommand(const std::string& cmd, std::string* out, std::string* err) {
    char o[] = "/tmp/tarvel-run-out-XXXXXX";
    char e[] = "/tmp/tarvel-run-err-XXXXXX";
    int fo = mkstemp(o), fe = mkstemp(e);
    if (fo < 0 || fe < 0) return -1;
    close(fo);
    close(fe);
    // The parentheses make the redirections cover a whole compound command, and /dev/null keeps it
    // from waiting for input.
    std::string full = "( " + cmd + " ) >" + o + " 2>" + e + " </dev/null";
    int st = std::system(full.c_str());
    std::string so = Slurp(o), se = Slurp(e);
    if (out) *out = so;
    if (err) *err = se;
    if (st == -1) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // Reached when the shell itself dies of a signal: SIGKILL, 9, gives 137.
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

int64_t HeapInUse() {
#if defined(TARVEL_TEST_ASAN)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
    struct mallinfo2 m = mallinfo2();
    // Blocks that malloc maps separately are counted in hblkhd, not in uordblks, so both are
    // needed.
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

std::string MakeCommaLocale(const std::string& folder, std::string* why) {
    const std::string name = "de_DE.ISO-8859-1";
    std::string out;
    if (RunCommand("command -v localedef", &out) != 0) {
        *why = "localedef is not installed";
        return "";
    }
    if (!FileExists("/usr/share/i18n/locales/de_DE") ||
        !FileExists("/usr/share/i18n/charmaps/ISO-8859-1.gz")) {
        *why = "the locale sources (de_DE, ISO-8859-1) are not installed";
        return "";
    }
    std::string err;
    // The slash in the output path makes localedef write a folder there instead of adding to the
    // system's archive.
    const int st = RunCommand("localedef -i de_DE -f ISO-8859-1 '" + folder + "/" + name + "'", &out, &err);
    // localedef answers 1 for warnings it still built the locale after.
    if (!FileExists(folder + "/" + name + "/LC_NUMERIC")) {
        *why = "localedef failed (" + std::to_string(st) + "): " + out + err;
        return "";
    }
    // Set only once the locale is built, and left set for the rest of the process.
    setenv("LOCPATH", folder.c_str(), 1);
    return name;
}

}  // namespace tarvel_test
