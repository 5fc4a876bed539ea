// The engine's own checkers run over every table the catalogue holds: the
// row-version store, each sorted attribute index and the unique hash
// indexes. Every test program that can reach the engine (engine, client,
// DOZUR) runs them after each request of a Debug build, through
// DB_AfterRequestHook (support/main.cpp installs it), and once more when the
// test ends; a broken invariant fails the running test with the checker's
// message.
#pragma once

#include <string>

namespace tarvel_test {

// The first broken invariant of any table of any database (DB_CheckAll);
// "" when all hold.
std::string EngineFault();

// The after-request hook: checks the tables, reports the first fault as a
// test failure naming the request (its start, escaped), and stops checking
// until ResetChecks (one broken invariant would otherwise repeat after every
// request). In a forked child the fault also goes to stderr and ends the
// child with abort(), as its parent sees only how it ended. Each table is
// checked at once while small; a large one only once the requests since its
// last check would have cost as much as checking it, so that a test filling
// a big table row by row stays linear.
void CheckAfterRequest(int conn_id, const char* squery, int length);

// Forgets what earlier checks saw (tables checked, fault reported) and takes
// the calling process as the test's own.
void ResetChecks();

// Every table checked now, whatever its size: a failure of the running test
// when an invariant is broken. Test fixtures call it from their TearDown.
void ExpectEngineSound();

// Whether the checks run after each request: in Debug builds of the tests.
bool ChecksEnabled();

}  // namespace tarvel_test
