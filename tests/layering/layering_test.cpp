// The folders under src/ are layers; a file may include headers of its own
// layer or of lower ones only. This reads every quoted #include of src/ and
// platform/ and fails on an edge that points up (or across, between the two
// layers that share a rank), and on an include it cannot place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bottom to top, as the build defines them (RY_LAYER_ORDER: names separated
// by spaces, "+" joining the layers of one rank). Layers of equal rank build
// on the ones below and not on each other.
const std::map<std::string, int>& layer_ranks()
{
    static const std::map<std::string, int> ranks = [] {
        std::map<std::string, int> out;
        std::istringstream order(RY_LAYER_ORDER);
        std::string rank;
        for (int r = 0; order >> rank; ++r) {
            std::istringstream names(rank);
            for (std::string name; std::getline(names, name, '+');) {
                out[name] = r;
            }
        }
        return out;
    }();
    return ranks;
}

// Sub-folders that are layers of their own (RY_NESTED_LAYER_FOLDERS), by
// their path from the top and named by their last folder.
const std::vector<std::string>& nested_layer_folders()
{
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> out;
        std::istringstream list(RY_NESTED_LAYER_FOLDERS);
        for (std::string f; list >> f;) {
            out.push_back(f);
        }
        return out;
    }();
    return folders;
}

const fs::path root{RY_SOURCE_DIR};

// The layer a file of the tree belongs to: its first folder under src/, or
// "platform" for platform/; "public" for the published headers in include/.
std::optional<std::string> layer_of(const fs::path& file)
{
    const fs::path rel = fs::relative(file, root);
    auto it = rel.begin();
    if (it == rel.end()) {
        return std::nullopt;
    }
    const std::string top = it->string();
    const std::string path = rel.generic_string();
    for (const std::string& folder : nested_layer_folders()) {
        if (path.rfind(folder + "/", 0) == 0) {
            return fs::path(folder).filename().string();
        }
    }
    if (top == "platform") {
        return "platform";
    }
    if (top == "include") {
        return "public";
    }
    if (top == "src" && ++it != rel.end() && layer_ranks().count(it->string()) != 0) {
        return it->string();
    }
    return std::nullopt;
}

// Where a quoted include resolves, in the compiler's order: beside the
// including file, then the include roots src/, platform/ and include/.
std::optional<fs::path> resolve(const fs::path& from, const std::string& name)
{
    for (const fs::path& base : {from.parent_path(), root / "src", root / "platform", root / "include"}) {
        const fs::path p = base / name;
        if (fs::exists(p)) {
            return fs::weakly_canonical(p);
        }
    }
    return std::nullopt;
}

// The quoted name of an #include line, or nothing. (Not std::regex: GCC 12
// warns inside its automaton under -O2 with sanitizers.)
std::optional<std::string> quoted_include(const std::string& line)
{
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') {
        return std::nullopt;
    }
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) {
        return std::nullopt;
    }
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || line[i] != '"') {
        return std::nullopt;
    }
    const std::size_t end = line.find('"', i + 1);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return line.substr(i + 1, end - i - 1);
}

struct Edge {
    fs::path from;
    std::string name;
};

std::vector<Edge> include_edges()
{
    std::vector<Edge> edges;
    for (const char* top : {"src", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp" && ext != ".def" && ext != ".inc") {
                continue;
            }
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                if (auto name = quoted_include(line)) {
                    edges.push_back({fs::weakly_canonical(entry.path()), *name});
                }
            }
        }
    }
    return edges;
}

// "" when the edge keeps to the layer order, else what is wrong with it.
std::string check_edge(const Edge& e)
{
    const auto from_layer = layer_of(e.from);
    if (!from_layer) {
        return "";
    }
    const auto target = resolve(e.from, e.name);
    if (!target) {
        return "cannot find the included file";
    }
    const auto to_layer = layer_of(*target);
    if (!to_layer) {
        return "includes a file outside src/, platform/ and include/";
    }
    if (*to_layer == "public" || *to_layer == *from_layer) {
        return "";
    }
    const int from_rank = layer_ranks().at(*from_layer);
    const int to_rank = layer_ranks().at(*to_layer);
    if (to_rank > from_rank) {
        return "points up from " + *from_layer + " to " + *to_layer;
    }
    if (to_rank == from_rank) {
        return "points across from " + *from_layer + " to " + *to_layer;
    }
    return "";
}

TEST(Layering, IncludeLinesAreRead)
{
    EXPECT_EQ(quoted_include("#include \"core/array.h\""), "core/array.h");
    EXPECT_EQ(quoted_include("  #  include \"a/b.def\"  // x"), "a/b.def");
    EXPECT_EQ(quoted_include("#include <vector>"), std::nullopt);
    EXPECT_EQ(quoted_include("// #include \"core/array.h\""), std::nullopt);
    EXPECT_EQ(quoted_include("#define X \"core/array.h\""), std::nullopt);
}

TEST(Layering, RanksFollowTheFolderOrder)
{
    // The checker itself: a few edges with known verdicts.
    const fs::path core_file = root / "src/core/array.cpp";
    EXPECT_EQ(check_edge({core_file, "core/array.h"}), "");
    EXPECT_EQ(check_edge({core_file, "errors/raise.h"}), "");
    EXPECT_EQ(check_edge({core_file, "ry.h"}), "");
    EXPECT_EQ(check_edge({core_file, "diag/diag.h"}), "");
    EXPECT_EQ(check_edge({core_file, "memory/destroy.h"}), "points up from core to memory");
    EXPECT_EQ(check_edge({root / "src/equality/identity.cpp", "serialize/stream.h"}),
              "points across from equality to serialize");
    EXPECT_EQ(check_edge({root / "platform/diag/diag.cpp", "errors/raise.h"}), "points up from platform to errors");
    EXPECT_EQ(check_edge({core_file, "no/such/header.h"}), "cannot find the included file");
    // The record graph is a layer of its own above the rest of memory.
    EXPECT_EQ(check_edge({root / "src/memory/destroy.cpp", "memory/roots/root_record.h"}),
              "points up from memory to roots");
    EXPECT_EQ(check_edge({root / "src/memory/roots/rings.cpp", "memory/destroy.h"}), "");
    EXPECT_EQ(check_edge({root / "src/data/convert/convert.cpp", "memory/roots/root_record.h"}), "");
}

TEST(Layering, NoIncludePointsUp)
{
    const std::vector<Edge> edges = include_edges();
    ASSERT_FALSE(edges.empty());
    std::vector<std::string> faults;
    for (const Edge& e : edges) {
        const std::string verdict = check_edge(e);
        if (!verdict.empty()) {
            faults.push_back(fs::relative(e.from, root).string() + ": \"" + e.name + "\" " + verdict);
        }
    }
    std::sort(faults.begin(), faults.end());
    std::string report;
    for (const auto& f : faults) {
        report += f + "\n";
    }
    EXPECT_TRUE(faults.empty()) << report;
}

}  // namespace
