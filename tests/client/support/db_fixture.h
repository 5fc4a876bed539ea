// The fixture of the client tests that run SQL text on one database: the
// engine started afresh in a temporary data root, and a connection on a new
// database.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "common/testutil.h"

namespace tarvel_test {

// Runs a statement on conn that must succeed, with or without a table.
void ExecOk(DBCONNECTION* conn, const std::string& sql);

class ClientDatabase : public ::testing::Test {
   protected:
    // Starts the engine as system `sysname`, creates database `dbname` and
    // connects conn_ to it. A failure is fatal: call it through
    // ASSERT_NO_FATAL_FAILURE.
    void OpenDatabase(const char* sysname, const char* dbname);
    // Runs a statement that must succeed, with or without a table.
    void Ok(const std::string& sql);

    TempRoot root_;
    DBCONNECTION* conn_ = nullptr;
};

}  // namespace tarvel_test
