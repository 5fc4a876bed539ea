// Fuzz target: DOZUR table dump files. The input's first byte chooses the
// reading program's definition and whether blocks are loaded or skipped;
// the rest is the file. Blocks are read until one is refused or the file
// ends; the records a block holds are inserted (copied) one by one. The
// work must stay bounded by the file's size, whatever its headers claim.
#include <cstdio>
#include <cstring>
#include <vector>

#include "dozur/dump.h"
#include "dozur/handle.h"
#include "dozur/session.h"
#include "fuzz/common/harness.h"

namespace fuzz_dump {

// Readers' definitions: the test table, and a table whose file forms of a
// timestamp, a time and a text convert on loading.
const char* const kDefinitions[] = {
    "1000,80|TEST_Id,11,9,20|Name,11,36,29|IVal,4,4,68|DVal,9,8,72",
    "1001,64|When,14,12,12|At,13,3,24|Raw,18,10,28|Count,3,4,40|Note,11,16,44",
};
constexpr int kBlocksMax = 64;

int g_size = 0;
std::vector<unsigned char> g_last;
int g_inserted = 0;

void Init(void* rec) {
    memset(rec, 0x5A, size_t(g_size));
    memcpy(rec, &g_size, 4);
}
int Insert(void* rec, DBHANDLE*) {
    g_last.assign(static_cast<unsigned char*>(rec), static_cast<unsigned char*>(rec) + g_size);
    g_inserted++;
    return 1;
}

}  // namespace fuzz_dump

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzz_dump;
    fuzz::QuietMessages();
    if (size < 2) return 0;
    fuzz::BeginInput();
    const unsigned choice = data[0];
    const char* def = kDefinitions[choice & 1];
    const bool skip = (choice & 2) != 0;
    int head[2] = {0, 0};
    sscanf(def, "%d,%d", &head[0], &head[1]);
    g_size = head[1];
    g_inserted = 0;
    // A copy of exactly the file's size: reads are checked by the sanitizers.
    std::vector<char> bytes(data + 1, data + size);
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (f == nullptr) fuzz::Fail("fmemopen");
    MYDB_CONN session{1, nullptr};
    DBHANDLE handle{};
    handle.session = &session;
    for (int block = 0; block < kBlocksMax; block++) {
        const int ok = skip ? TABLE_File_Skip(f, def) : TABLE_File_Load(&handle, f, def, Init, Insert);
        if (!ok || feof(f)) break;
        const int c = fgetc(f);
        if (c == EOF) break;
        ungetc(c, f);
    }
    fclose(f);
    // Every record loaded came from the file's bytes: at least one byte each.
    if (size_t(g_inserted) > size)
        fuzz::Fail("more records loaded than the file has bytes", std::to_string(g_inserted));
    fuzz::EndInput();
    return 0;
}
