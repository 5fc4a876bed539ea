// Runs a piece of a test in a child process and reports how the process
// ended and what it wrote, for tests of paths that end the process (exits,
// signals, fatal consistency checks).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvel_test {

struct ChildResult {
    int status = -1;     // exit status, or 128 + signal number when killed
    std::string output;  // standard output and standard error, interleaved
};

// Forks; the child sends both streams into one pipe and runs fn(). A child
// whose fn returns ends with status 99, so a path that should have ended the
// process but came back is seen.
template <class Fn>
ChildResult RunInChild(Fn fn) {
    ChildResult r;
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        fn();
        std::fflush(stdout);
        _exit(99);
    }
    close(fds[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        r.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return r;
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status = 128 + WTERMSIG(st);
    return r;
}

// Number of non-overlapping occurrences of needle in text.
inline int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

}  // namespace tarvel_test
