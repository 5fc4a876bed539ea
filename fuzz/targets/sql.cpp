// Fuzz target: SQL text through DBexec. An input is a sequence of
// statements separated by NUL bytes (a statement's text can hold no NUL);
// a statement that starts with byte 1, 2 or 3 runs on that connection
// (fuzz::kConnIds), any other on connection 1. Every input starts from the
// prologue's database. No text may end the host process (STOP DATABASE is
// answered without stopping, see harness); every result is read whole.
#include <string>

#include "client/client.h"
#include "engine/engine.h"
#include "fuzz/common/harness.h"

namespace {

constexpr size_t kMaxStatements = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BeginEngineInput();
    size_t ran = 0;
    for (std::string_view part : fuzz::Split(data, size, std::string_view("\0", 1))) {
        if (part.empty()) continue;
        if (++ran > kMaxStatements) break;
        int conn = fuzz::kConnIds[0];
        if (part[0] >= 1 && part[0] <= 3) {
            conn = fuzz::kConnIds[part[0] - 1];
            part.remove_prefix(1);
        }
        const std::string sql(part);
        const int status = fuzz::ExecAll(fuzz::Handle(conn), sql.c_str());
        if (status < DB_COMMAND_OK || status > DB_NONFATAL_ERROR)
            fuzz::Fail("DBexec gave a status outside its range", std::to_string(status));
    }
    fuzz::EndInput();
    return 0;
}
