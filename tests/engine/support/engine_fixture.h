// Test fixture shared by the engine tests that drive statements against a
// fresh engine in a fresh data root, with the messages the engine prints
// collected for checks, and catalogue look-ups by name.
//
//   struct Redo : EngineTest {
//       void SetUp() override {
//           EngineTest::SetUp();
//           ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
//       }
//   };
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/requests.h"

namespace tarvel_test {

// The messages the engine printed since the fixture's SetUp.
inline std::string g_msgs;

inline int CollectMsgs(const char* text) {
    g_msgs += text;
    return 1;
}

// Catalogue look-ups by name; nullptr when there is no such entry.
inline TABLE* FindTable(DATABASE* db, const char* name) {
    IDXARRAY_ENTRY* e = IDXARRAY_Find(&db->tables, name, nullptr);
    return e ? static_cast<TABLE*>(e->data) : nullptr;
}
inline ATTRIB* FindAttrib(TABLE* t, const char* name) {
    IDXARRAY_ENTRY* e = IDXARRAY_Find(&t->attribs, name, nullptr);
    return e ? static_cast<ATTRIB*>(e->data) : nullptr;
}

// The text a reply is checked by: an error reply's message, else its status
// byte ("1", "3", ...).
inline std::string Msg(const Reply& r) { return r.error() ? r.message : std::string(1, r.status); }

// While it lives, files the process writes may grow to `bytes` only, and a
// write past that fails (SIGXFSZ is ignored) instead of ending the process:
// the way to make a file write stop part way.
class FileSizeLimit {
   public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old_limit_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

   private:
    struct rlimit old_limit_;
    sighandler_t old_handler_;
};

// The engine as start-up leaves it with nothing stored (SysName TSYS, no
// database, no connection) in a data root of its own; messages go to g_msgs.
struct EngineTest : ::testing::Test {
    TempRoot root;

    void SetUp() override {
        g_msgs.clear();
        MSG_SetOutputFunc(CollectMsgs);
        EngineFresh("TSYS");
    }
    void TearDown() override {
        MSG_SetOutputFunc(nullptr);
        ExpectEngineSound();
    }

    DATABASE* Db(const char* name = "DB1") { return DB_Get(DB_Find(name)); }
    CONNECTION* Conn(int id = 1) { return CONN_Get(CONN_Find(id)); }
};

}  // namespace tarvel_test
