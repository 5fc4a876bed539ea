// Fuzz target: chunked binary values ("#01" and "#50" pieces). The input's
// first part holds one control byte (bit 0: the object reads "#50" pieces;
// bit 1: records load over defaults of a current record type); every further
// part is the data of one stored BINARY value (at most 4,000 bytes, as a
// table holds them). The pieces are appended, the object reset and its items
// read back until it is used up. DOZUR ends the program after a message on
// damaged data, so each input runs in a child process: an exit with a
// message is a refusal, a signal or a sanitizer report is a finding.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "dozur/chunks.h"
#include "dozur/records.h"
#include "fuzz/common/harness.h"

namespace {

constexpr int kRecordSize = 64;
constexpr int kItemsMax = 1000;

void Defaults(void* record) {
    memset(record, 0x11, kRecordSize);
    const int32_t size = kRecordSize;
    memcpy(record, &size, 4);
}

struct Input {
    const uint8_t* data;
    size_t size;
};

void ReadAll(void* ctx) {
    const Input* in = static_cast<const Input*>(ctx);
    std::vector<std::string_view> parts = fuzz::Split(in->data, in->size);
    const unsigned control = parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]);
    COMPR c;
    COMPR_Init(&c, -1, -1, -1, -1, -1);
    if (control & 1)
        COMPR_Use50(&c);
    else
        COMPR_Use01(&c);
    if (control & 2) COMPR_SetInitFunc(&c, Defaults);
    for (size_t i = 1; i < parts.size(); i++) {
        const size_t n = parts[i].size() > COMPR_MAXPIECE ? COMPR_MAXPIECE : parts[i].size();
        std::vector<unsigned char> value(2 + n);
        const uint16_t l = uint16_t(n);
        memcpy(value.data(), &l, 2);
        memcpy(value.data() + 2, parts[i].data(), n);
        COMPR_AddBin(&c, value.data());
    }
    COMPR_Reset(&c);
    for (int items = 0; items < kItemsMax && c.pos >= 0 && c.pos < c.len; items++) {
        (void)peek_tableid(&c);
        int32_t first = 0;
        if (int64_t(c.pos) + 4 <= c.len) memcpy(&first, c.data + c.pos, 4);
        if (first == ARRAY_MARKER) {
            ARRAY a;
            get_item(&c, &a);
            ARRAY_Free(&a);
        } else {
            alignas(8) unsigned char record[kRecordSize];
            Defaults(record);
            get_item(&c, record);
        }
    }
    COMPR_Free(&c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietMessages();
    fuzz::BeginInput();
    Input in{data, size};
    if (fuzz::RunInChild(ReadAll, &in) == fuzz::ChildEnd::Failed)
        fuzz::Fail("reading chunked values ended abnormally");
    fuzz::EndInput();
    return 0;
}
