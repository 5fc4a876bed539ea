// SQL text compiled by the client into the request bytes it would send: for
// the compiler's own tests and for tests that hand its requests straight to
// the engine.
#pragma once

#include <string>

namespace tarvel_test {

struct Compiled {
    int ok = 0;         // what SQL_ParseCommand answered
    std::string bytes;  // the query buffer after it: the request
    std::string error;  // its error text ("" when it took the text)
    std::string text;   // the SQL text after compiling (upper-cased in place)
};

// SQL_ParseCommand on a copy of sql, from an emptied query buffer.
Compiled Compile(const std::string& sql);

}  // namespace tarvel_test
