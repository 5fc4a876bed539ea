// Fuzz target: replies through DBres_Decode. The input is a reply as the
// client receives it; whatever it holds, decoding must end in a result or
// a refusal, and every value the result then offers must be readable.
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client/client_internal.h"
#include "engine/engine.h"
#include "fuzz/common/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietMessages();
    fuzz::BeginInput();
    std::vector<char> reply(data, data + size);
    DBRESULT* res = DBres_New();
    const int end =
        DBres_Decode(res, 1, reply.empty() ? nullptr : reply.data(), static_cast<int>(reply.size()));
    if (end >= 0 && end > static_cast<int>(reply.size())) fuzz::Fail("decoding read past the reply");
    if (end < 0 && res->status != DB_BAD_RESPONSE)
        fuzz::Fail("a failed decode left a status other than error");
    (void)DBreserror(res);
    fuzz::TouchResult(res);
    DBresfree(res);
    fuzz::EndInput();
    return 0;
}
