// Fuzz target: Vorla compressed streams. The input's first two bytes set
// the portion size of reading and the coder's settings; the rest is taken
// twice: decoded as a stream (damage must be refused, never read past),
// and compressed, whose stream must decode back to exactly those bytes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dozur/vorla.h"
#include "fuzz/common/harness.h"

namespace {

// Decoded bytes beyond this are not read: a stream of blocks of runs may
// stand for far more than its own size, which is its purpose.
constexpr size_t kDecodeMax = size_t(64) << 20;

// Reads the decoder dry in portions of n; false when it reported damage.
bool DrainInto(std::string* out, int n) {
    std::vector<char> portion(static_cast<size_t>(n));
    for (;;) {
        const int got = Uncompress_Read(portion.data(), n);
        if (got < 0) return false;
        if (got > n) fuzz::Fail("Uncompress_Read gave more than asked", std::to_string(got));
        if (got == 0) return true;
        out->append(portion.data(), size_t(got));
        if (out->size() > kDecodeMax) return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietMessages();
    if (size < 2) return 0;
    fuzz::BeginInput();
    const int portion = 1 + (data[0] * 613) % 20000;
    const int mode = data[1] & 1;
    const int comp_min = 5 + (data[1] >> 1) % 60;
    const std::vector<char> rest(data + 2, data + size);

    // The input as a stream.
    if (Uncompress_Init(rest.data(), int(rest.size()))) {
        std::string decoded;
        DrainInto(&decoded, portion);
    }
    Uncompress_Free();

    // The input as data to compress.
    if (!Compress_Init(mode, comp_min, 5 + data[0] % 200)) fuzz::Fail("Compress_Init");
    const size_t half = rest.size() / 2;
    if (!Compress_AddData(rest.data(), int(half)) ||
        !Compress_AddData(rest.data() + half, int(rest.size() - half)))
        fuzz::Fail("Compress_AddData");
    unsigned char* out = nullptr;
    int length = 0;
    if (!Compress_Finish(&out, &length)) fuzz::Fail("Compress_Finish");
    if (!Uncompress_Init(out, length)) fuzz::Fail("the coder's own stream is refused");
    std::string back;
    if (!DrainInto(&back, portion)) fuzz::Fail("the coder's own stream is damaged");
    if (back != std::string(rest.begin(), rest.end()))
        fuzz::Fail("the stream does not decode to what was compressed",
                   std::to_string(back.size()) + " vs " + std::to_string(rest.size()) + " bytes");
    Uncompress_Free();
    free(out);
    fuzz::EndInput();
    return 0;
}
