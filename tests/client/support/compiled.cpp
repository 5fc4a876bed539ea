// The client tests' SQL compiling helper (see compiled.h).
#include "client/support/compiled.h"

#include <vector>

#include "client/compile.h"
#include "engine/codec.h"

namespace tarvel_test {

// Compiles a writable, NUL-ended copy, since the text is changed in place. The shared query buffer
// is emptied first, and its bytes are copied out before another call can overwrite them.
Compiled Compile(const std::string& sql) {
    std::vector<char> buf(sql.begin(), sql.end());
    buf.push_back('\0');
    std::vector<char> err(SQL_ERRTEXT, '\0');
    DBquery_reset();
    Compiled c;
    c.ok = SQL_ParseCommand(buf.data(), err.data());
    c.bytes.assign(DB_QueryBuffer.data, static_cast<size_t>(DB_QueryBuffer.used));
    c.error = err.data();
    c.text = buf.data();
    return c;
}

}  // namespace tarvel_test
