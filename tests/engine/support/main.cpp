// The main of every test program that can reach the engine (engine, client
// and DOZUR tests): GoogleTest's own, plus the engine's checkers after each
// request of a Debug build and over every table once the tests have run.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/testhooks.h"

namespace {

class EngineChecks : public ::testing::Environment {
   public:
    void SetUp() override {
        if (!tarvel_test::ChecksEnabled()) return;
        tarvel_test::ResetChecks();
        DB_AfterRequestHook = tarvel_test::CheckAfterRequest;
    }
    // A failure here fails the program, and with it the test that ran in it.
    void TearDown() override {
        if (!tarvel_test::ChecksEnabled()) return;
        DB_AfterRequestHook = nullptr;
        EXPECT_EQ(tarvel_test::EngineFault(), "") << "an engine invariant is broken after the last test";
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EngineChecks);
    return RUN_ALL_TESTS();
}
