// Writes the starting corpus of fuzz_serialize_array into the directory
// given: streams of every class made by the library's own writer.
#include <cstdio>
#include <string>

#include "support/array_check.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto& seed : ry_test::array_check::seed_inputs()) {
        const std::string path = dir + "/seed-" + seed.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            continue;
        }
        std::fwrite(seed.input.data(), 1, seed.input.size(), f);
        std::fclose(f);
    }
    return 0;
}
