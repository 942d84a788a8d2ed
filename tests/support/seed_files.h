// The body of a fuzz target's seed program: writes each seed (a .name and an
// .input of bytes) into the directory given as the one argument, as
// seed-<name>. A file that cannot be opened is skipped.
#pragma once
#include <cstdio>
#include <string>

namespace ry_test {

template <class Seeds>
int write_seed_files(int argc, char** argv, const Seeds& seeds)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto& seed : seeds) {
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

}  // namespace ry_test
