// Deleting database files and directory trees: DROP DATABASE's delete, the
// table files of DROP TABLE, and the guards of DIR_Delete (symbolic links,
// the data root and paths outside it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"
#include "foundation/platform.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

struct DelFiles : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
    }
};

TEST_F(DelFiles, DropDatabaseRemovesTreeButNotLinkTargets) {
    const std::string dir = DbDirPath("DB1");
    // Outside the database: a directory and a file that links point at.
    const std::string outside = root.path() + "/keep";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/precious", "data");
    WriteFile(dir + "/T1.dat", "##");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub/deeper").c_str(), 0755), 0);
    WriteFile(dir + "/sub/deeper/f", "x");
    WriteFile(dir + "/no_dot_name", "x");
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (dir + "/filelink").c_str()), 0);
    ASSERT_EQ(symlink((root.path() + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);

    Reply r = Send(1, ReqDropDatabase());
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(FileExists(DefPath("DB1")));
    EXPECT_FALSE(FileExists(dir));
    EXPECT_EQ(ReadFile(outside + "/precious"), "data");
    EXPECT_TRUE(DIR_Exists(DataRootPath().c_str()));
    EXPECT_EQ(g_msgs, "");
}

// The failure the hook gives the listing of a directory and the status
// call of a file (by the path's end), and nothing else.
int FailWalk(PlatFsOp op, const char* path, const char*, size_t*) {
    const std::string p = path;
    auto ends = [&](const std::string& e) {
        return p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
    };
    if (op == PLAT_OP_LIST && ends("/closed")) return EACCES;
    if (op == PLAT_OP_STAT && ends("/unseen")) return EIO;
    return 0;
}

// DROP DATABASE's walk says every entry it leaves, with the reason: one
// that is not a kind it removes (a fifo), one it cannot examine, a
// directory it cannot list, and each directory that stays not empty
// because of them. What it can remove goes.
TEST_F(DelFiles, DropDatabaseSaysEveryEntryItLeaves) {
    const std::string dir = DbDirPath("DB1");
    WriteFile(dir + "/T1.dat", "##");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    WriteFile(dir + "/unseen", "x");
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0755), 0);
    WriteFile(dir + "/closed/f", "x");
    PLAT_SetFsHook(FailWalk);
    Reply r = Send(1, ReqDropDatabase());
    PLAT_SetFsHook(nullptr);
    ASSERT_TRUE(r.ok()) << r.message;  // a failure to delete is no error of the statement
    EXPECT_FALSE(FileExists(DefPath("DB1")));
    EXPECT_FALSE(FileExists(dir + "/T1.dat"));
    EXPECT_EQ(g_msgs, "(TARVEL) Error listing directory '" + dir +
                          "/closed'!\n  (Permission denied)\n"
                          "(TARVEL) Error deleting directory '" +
                          dir +
                          "/closed'!\n  (Directory not empty)\n"
                          "(TARVEL) Error deleting file '" +
                          dir +
                          "/fifo'!\n  (Not a regular file)\n"
                          "(TARVEL) Error deleting file '" +
                          dir +
                          "/unseen'!\n  (Input/output error)\n"
                          "(TARVEL) Error deleting directory '" +
                          dir + "'!\n  (Directory not empty)\n");
    EXPECT_TRUE(FileExists(dir + "/closed/f"));
}

TEST_F(DelFiles, DatabaseDirectoryThatIsALinkLosesOnlyTheLink) {
    const std::string dir = DbDirPath("DB1");
    const std::string elsewhere = root.path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    WriteFile(elsewhere + "/T1.dat", "rows");
    DIR_DeleteTree(dir.c_str());
    ASSERT_FALSE(FileExists(dir));
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
    DB_DeleteFiles(Db());
    EXPECT_FALSE(FileExists(dir));
    EXPECT_EQ(ReadFile(elsewhere + "/T1.dat"), "rows");
}

TEST_F(DelFiles, DropDatabaseBelowEachKindOfRoot) {
    // The root from HOME when TARVEL_PATH is unset, and "." when neither is set.
    const char* old_home = getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string home = root.path() + "/home";
    const std::string work = root.path() + "/work";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    struct Case {
        const char* home;  // nullptr: unset
        std::string data_root;
    };
    const Case cases[] = {{home.c_str(), home + "/TSYS.dat"}, {nullptr, work + "/TSYS.dat"}};
    unsetenv("TARVEL_PATH");
    ASSERT_EQ(chdir(work.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_root);
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        Reply made = CreateDatabase(2, "DB2");
        ASSERT_TRUE(made.ok()) << int(made.status) << made.message << g_msgs;
        ASSERT_TRUE(FileExists(c.data_root + "/DB2.def"));
        WriteFile(c.data_root + "/DB2/T1.dat", "##");
        ASSERT_EQ(mkdir((c.data_root + "/DB2/sub").c_str(), 0755), 0);
        WriteFile(c.data_root + "/DB2/sub/f", "x");
        ASSERT_TRUE(Send(2, ReqDropDatabase()).ok());
        Send(2, ReqBare(DBCMD_Disconnect));  // a connection may stay without a database
        EXPECT_FALSE(FileExists(c.data_root + "/DB2.def"));
        EXPECT_FALSE(FileExists(c.data_root + "/DB2"));
        EXPECT_TRUE(DIR_Exists(c.data_root.c_str()));
    }
    EXPECT_EQ(chdir(cwd), 0);
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(g_msgs, "");
}

TEST_F(DelFiles, WithoutDefinitionFileNothingIsDeleted) {
    const std::string dir = DbDirPath("DB1");
    WriteFile(dir + "/T1.dat", "##");
    unlink(DefPath("DB1").c_str());
    DB_DeleteFiles(Db());
    EXPECT_TRUE(FileExists(dir + "/T1.dat"));
    // A directory named like the definition file is no definition file either.
    mkdir(DefPath("DB1").c_str(), 0755);
    DB_DeleteFiles(Db());
    EXPECT_TRUE(FileExists(dir + "/T1.dat"));
    rmdir(DefPath("DB1").c_str());
}

TEST_F(DelFiles, DirDeleteGuards) {
    const std::string dr = DataRootPath();
    const std::string outside = root.path() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/f", "x");
    WriteFile(DbDirPath("DB1") + "/f", "x");
    const std::string not_deleted[] = {
        "/",
        "\\",
        "",
        dr,
        dr + "/",
        dr + "//",
        outside,
        DbDirPath("DB1") + "/../../outside",
        dr + "/../outside",
    };
    for (const std::string& p : not_deleted) {
        SCOPED_TRACE(p);
        DIR_DeleteTree(p.c_str());
        EXPECT_TRUE(FileExists(outside + "/f"));
        EXPECT_TRUE(FileExists(DbDirPath("DB1") + "/f"));
        EXPECT_TRUE(FileExists(DefPath("DB1")));
    }
    // Backslashes and doubled separators are taken apart and joined again;
    // an absolute path stays absolute.
    std::string messy = DbDirPath("DB1");
    for (char& ch : messy)
        if (ch == '/') ch = '\\';
    messy.insert(messy.rfind('\\'), "\\");
    DIR_DeleteTree(messy.c_str());
    EXPECT_FALSE(FileExists(DbDirPath("DB1")));
    EXPECT_TRUE(FileExists(outside + "/f"));
    DIR_DeleteTree((dr + "/missing").c_str());  // a missing path: nothing
}

TEST_F(DelFiles, NonRecursiveDeleteKeepsSubdirectories) {
    const std::string dir = DbDirPath("DB1");
    WriteFile(dir + "/f", "x");
    mkdir((dir + "/sub").c_str(), 0755);
    WriteFile(dir + "/sub/g", "x");
    DIR_Delete(dir.c_str(), 0);
    EXPECT_FALSE(FileExists(dir + "/f"));
    EXPECT_TRUE(FileExists(dir + "/sub/g"));
    EXPECT_TRUE(FileExists(dir));
}

TEST_F(DelFiles, DropTableDeletesStaticTableFiles) {
    ASSERT_TRUE(Send(1, ReqCreateTable("T1", {{"AA", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("XA", "T1", {"AA"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    const std::string dat = DbFilePath("DB1", "T1.dat"), idx = DbFilePath("DB1", "T1.idx");
    ASSERT_TRUE(FileExists(dat));
    ASSERT_TRUE(FileExists(idx));
    ASSERT_TRUE(Send(1, ReqDropTable("T1")).ok());
    EXPECT_FALSE(FileExists(dat));
    EXPECT_FALSE(FileExists(idx));
    EXPECT_EQ(g_msgs, "");
}

TEST_F(DelFiles, TableDeleteDataConditions) {
    ASSERT_TRUE(Send(1, ReqCreateTable("T1", {{"AA", DBTK_INTEGER}})).ok());
    TABLE* t = FindTable(Db(), "T1");
    const std::string dat = DbFilePath("DB1", "T1.dat"), idx = DbFilePath("DB1", "T1.idx");
    WriteFile(dat, "##");
    mkdir(idx.c_str(), 0755);   // not a regular file: stays
    TABLE_DeleteData(Db(), t);  // not static: nothing
    EXPECT_TRUE(FileExists(dat));
    t->is_static = '1';
    unlink(DefPath("DB1").c_str());
    TABLE_DeleteData(Db(), t);  // no definition file: nothing
    EXPECT_TRUE(FileExists(dat));
    WriteFile(DefPath("DB1"), "");
    TABLE_DeleteData(Db(), t);
    EXPECT_FALSE(FileExists(dat));
    EXPECT_TRUE(FileExists(idx));
    EXPECT_EQ(g_msgs, "");
    rmdir(idx.c_str());
}

TEST_F(DelFiles, FileDeleteReportsFailure) {
    const std::string missing = DbFilePath("DB1", "nothing");
    FILE_Delete(missing.c_str());
    EXPECT_EQ(g_msgs, "(TARVEL) Error deleting file '" + missing + "'!\n");
}

TEST(PlatformFs, ListingIsSortedAndSkipsDotEntries) {
    TempRoot root;
    for (const char* n : {"b", "B", "a.def", "_x", "aa"}) WriteFile(root.path() + "/" + n, "");
    std::string seen;
    ASSERT_EQ(
        PLAT_ListDir(
            root.path().c_str(),
            [](const char* name, void* ctx) { *static_cast<std::string*>(ctx) += std::string(name) + "|"; },
            &seen),
        1);
    EXPECT_EQ(seen, "B|_x|a.def|aa|b|");
    EXPECT_EQ(PLAT_ListDir((root.path() + "/none").c_str(), [](const char*, void*) {}, nullptr), 0);
}

}  // namespace
