// Runs a fuzz target's harness as an ordinary program: every file named on
// the command line, and every file inside every folder named there (in
// name order), goes to LLVMFuzzerTestOneInput once. A finding aborts the
// program, so a test that runs the committed corpus fails on it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/common/harness.h"

namespace {

bool RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so reads past its end are caught.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    if (getenv("FUZZ_VERBOSE") != nullptr) fprintf(stderr, "-- %s\n", path.c_str());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; i++) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> inside;
            for (const auto& e : std::filesystem::directory_iterator(arg))
                if (e.is_regular_file()) inside.push_back(e.path());
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else {
            files.push_back(arg);
        }
    }
    int ran = 0;
    for (const auto& f : files) {
        if (!RunFile(f)) return 1;
        ran++;
    }
    printf("%d inputs ran\n", ran);
    if (ran == 0) {
        fprintf(stderr, "no inputs found\n");
        return 1;
    }
    return 0;
}
