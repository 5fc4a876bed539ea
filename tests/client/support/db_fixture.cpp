// The client tests' database fixture (see db_fixture.h).
#include "client/support/db_fixture.h"

#include "engine/support/requests.h"

namespace tarvel_test {

// Restarts the engine, creates the database and keeps the connection in conn_, which Ok passes on
// to ExecOk, so OpenDatabase has to come first.
void ClientDatabase::OpenDatabase(const char* sysname, const char* dbname) {
    EngineFresh(sysname);
    std::string name = dbname;
    conn_ = DBcreatedb(nullptr, nullptr, nullptr, name.data());
    ASSERT_EQ(DBconnstatus(conn_), DBCONN_OK) << conn_->message;
}

void ExecOk(DBCONNECTION* conn, const std::string& sql) {
    DBRESULT* r = DBexec(conn, sql.c_str());
    const int status = DBresstatus(r);
    // A failure is recorded without ending the test, so the result is still freed.
    EXPECT_TRUE(status == DB_COMMAND_OK || status == DB_TUPLES_OK) << sql << ": " << r->message;
    DBresfree(r);
}

void ClientDatabase::Ok(const std::string& sql) { ExecOk(conn_, sql); }

}  // namespace tarvel_test
