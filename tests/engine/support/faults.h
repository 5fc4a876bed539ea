// Fault injection for durability tests: a hook in the platform file layer
// that counts every write, fsync, rename, unlink and truncate (what changes
// files; opens, reads, status calls and listings pass), and at the
// chosen one kills the process, tears the write, makes it fail, or cuts the
// power (powercut.h: what was not synced is lost) and kills; and a
// side file through which a child process tells its parent what it has
// seen (how many operations, which statements were acknowledged) however
// it ends. The side file is written with plain system calls, outside the
// hooked layer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/support/powercut.h"
#include "foundation/testhooks.h"

namespace tarvel_test {

// kCut: a power cut (powercut.h) before the operation, then the kill.
enum class Fault { kNone, kKill, kTear, kFail, kCut };

// The faults of the durability matrices, each a test case of its own for
// every scenario: a kill before a file operation of the part under test, a
// failure of it with ENOSPC or with EIO, and a power cut before it (both
// cuts of powercut.h).
struct FaultKind {
    const char* name;
    const char* tag;  // in the test's name
    Fault action;
    int err;
    bool keep_part;
};
inline constexpr FaultKind kFaultKinds[] = {
    {"kill before", "KillBefore", Fault::kKill, 0, false},
    {"ENOSPC at", "EnospcAt", Fault::kFail, ENOSPC, false},
    {"EIO at", "EioAt", Fault::kFail, EIO, false},
    {"power cut before", "PowerCutBefore", Fault::kCut, 0, false},
    {"power cut (part kept) before", "PowerCutPartKeptBefore", Fault::kCut, 0, true}};
// A case of a matrix run without a fault.
inline constexpr int kNoFault = -1;

// What to do at the at-th operation (from 1) after FaultArm; at 0 only counts.
struct FaultPlan {
    long at = 0;
    Fault action = Fault::kNone;
    int err = 0;             // kFail: the errno the operation fails with
    size_t keep = 0;         // kTear: bytes of the write that go out before the kill
    bool keep_part = false;  // kCut: the harsher cut (powercut.h)
};

// The plan that puts the fault k at operation at.
inline FaultPlan PlanOf(const FaultKind& k, long at) {
    FaultPlan plan;
    plan.at = at;
    plan.action = k.action;
    plan.err = k.err;
    plan.keep_part = k.keep_part;
    return plan;
}

// What a matrix case does, for its trace: "<scenario>: <fault> operation N
// (<what the counting run saw there>, or "the end" past the last)".
inline std::string FaultCaseName(const char* scenario, const FaultKind& k, long at,
                                 const std::vector<std::string>& ops) {
    return std::string(scenario) + ": " + k.name + " operation " + std::to_string(at) + " (" +
           (at <= long(ops.size()) ? ops[size_t(at - 1)] : "the end") + ")";
}

inline FaultPlan g_fault_plan;
inline long g_fault_seen = 0;
inline std::string g_fault_side;  // side file of the running child, if any
inline std::string g_cut_scope;   // the tree a power cut rebuilds (the data root)

inline const char* FaultOpName(PlatFsOp op) {
    switch (op) {
        case PLAT_OP_WRITE: return "write";
        case PLAT_OP_FSYNC: return "fsync";
        case PLAT_OP_RENAME: return "rename";
        case PLAT_OP_UNLINK: return "unlink";
        case PLAT_OP_TRUNCATE: return "truncate";
        case PLAT_OP_OPEN: return "open";
        case PLAT_OP_READ: return "read";
        case PLAT_OP_STAT: return "stat";
        case PLAT_OP_LIST: return "list";
    }
    return "?";
}

// Appends one line to the side file (created when missing).
inline void SideNote(const std::string& line) {
    if (g_fault_side.empty()) return;
    int fd = open(g_fault_side.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string l = line + "\n";
    (void)!write(fd, l.data(), l.size());
    close(fd);
}

// The side file's lines.
inline std::vector<std::string> SideLines(const std::string& path) {
    std::vector<std::string> out;
    std::string text = ReadFile(path);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The operations that change files: the ones a durability plan counts and
// faults (opens, reads, status calls and listings change nothing).
inline bool ChangesFiles(PlatFsOp op) {
    return op == PLAT_OP_WRITE || op == PLAT_OP_FSYNC || op == PLAT_OP_RENAME || op == PLAT_OP_UNLINK ||
           op == PLAT_OP_TRUNCATE;
}

inline int FaultHook(PlatFsOp op, const char* path, const char* to, size_t* n) {
    if (!ChangesFiles(op)) return 0;
    ++g_fault_seen;
    // The operations seen, for naming the case that fails (counting run only).
    if (g_fault_plan.at == 0) {
        const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
        SideNote(std::string("op ") + FaultOpName(op) + " " +
                 (slash != nullptr ? slash + 1
                  : path           ? path
                                   : "") +
                 " " + std::to_string(*n));
    }
    if (g_fault_seen == g_fault_plan.at) {
        switch (g_fault_plan.action) {
            case Fault::kKill: *n = 0; return PLAT_FAULT_KILL;
            case Fault::kCut:
                g_power.Cut(g_fault_plan.keep_part);
                *n = 0;
                return PLAT_FAULT_KILL;
            case Fault::kTear:
                if (op != PLAT_OP_WRITE) break;
                if (g_fault_plan.keep < *n) *n = g_fault_plan.keep;
                return PLAT_FAULT_KILL;
            case Fault::kFail: return g_fault_plan.err;
            case Fault::kNone: break;
        }
    }
    // The operation runs (a sync only in the model of a power cut).
    g_power.Note(op, path, to);
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

// Between faults, syncs are skipped: the tests kill processes, and a killed
// process loses nothing a sync would have kept.
inline int SkipSyncs(PlatFsOp op, const char*, const char*, size_t*) {
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

// Starts injecting; a power cut's model starts from the files as they are.
inline void FaultArm(const FaultPlan& plan) {
    g_fault_plan = plan;
    g_fault_seen = 0;
    if (plan.action == Fault::kCut) g_power.Start(g_cut_scope);
    PLAT_SetFsHook(FaultHook);
}

// Stops injecting; a counting run notes how many operations it saw. A power
// cut planned one past the last operation happens here: what the part under
// test acknowledged must be durable once it is over.
inline void FaultDisarm() {
    if (g_fault_plan.action == Fault::kCut && g_fault_plan.at == g_fault_seen + 1 && g_power.active()) {
        g_power.Cut(g_fault_plan.keep_part);
        raise(SIGKILL);
    }
    PLAT_SetFsHook(SkipSyncs);
    g_power.Stop();
    if (g_fault_plan.at == 0) SideNote("count " + std::to_string(g_fault_seen));
}

// The number of operations a counting run noted, and what they were.
inline long SideCount(const std::vector<std::string>& lines, std::vector<std::string>* ops = nullptr) {
    long count = -1;
    for (const std::string& l : lines) {
        if (l.compare(0, 6, "count ") == 0) count = std::atol(l.c_str() + 6);
        if (ops != nullptr && l.compare(0, 3, "op ") == 0) ops->push_back(l.substr(3));
    }
    return count;
}

}  // namespace tarvel_test
