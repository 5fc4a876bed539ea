// Fuzz target: requests handed to process_sql. An input is a sequence of
// parts (fuzz::kSep between them); each part's first byte picks the
// connection (fuzz::kConnIds), the rest is the request. Every input starts
// from the prologue's database. The engine must answer each request with
// exactly one reply that the client can decode, and must never end the
// host process (STOP DATABASE is answered without stopping, see harness).
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client/client_internal.h"
#include "engine/engine.h"
#include "fuzz/common/harness.h"

namespace {

// Requests beyond this many in one input are not run: they add time, not
// new shapes.
constexpr size_t kMaxParts = 64;

void CheckReply(const std::vector<char>& request) {
    const int used = DB_ResultBuffer.used;
    if (used <= 0) fuzz::Fail("a request left no reply", std::string(1, request[0]));
    // A copy of exactly the reply's size, so the decoder's reads are checked.
    std::vector<char> reply(DB_ResultBuffer.data, DB_ResultBuffer.data + used);
    DBRESULT* res = DBres_New();
    const char status = reply[0];
    const int end = DBres_Decode(res, 1, reply.data(), used);
    const bool known = strchr("01234-\\", status) != nullptr && status != '\0';
    if (!known) fuzz::Fail("reply with an unknown status byte", std::string(1, status));
    if (end < 0) fuzz::Fail("the engine wrote a reply the client cannot decode", res->message);
    // A table without rows may keep its column headers unread.
    const bool table = status == '2' || status == '4';
    if (!table && end != used)
        fuzz::Fail("the reply holds bytes behind its end",
                   std::to_string(end) + " of " + std::to_string(used));
    fuzz::TouchResult(res);
    DBresfree(res);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::BeginEngineInput();
    size_t ran = 0;
    for (std::string_view part : fuzz::Split(data, size)) {
        if (part.size() < 2) continue;
        if (++ran > kMaxParts) break;
        const int conn = fuzz::kConnIds[static_cast<unsigned char>(part[0]) & 3];
        std::vector<char> request(part.begin() + 1, part.end());
        process_sql(conn, request.data(), static_cast<int>(request.size()));
        CheckReply(request);
    }
    fuzz::EndInput();
    return 0;
}
