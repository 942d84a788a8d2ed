// The exported C names of the entry table with their symbol versions, and
// the version script they give. Used by the tests that check libry.map and
// the library's dynamic symbol table against the table.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace matrix::detail::api_table {

enum class Kind { Versioned, Shared, Separate, Only800, Plain };

struct Family {
    const char* name;
    Kind kind;
};

// Every family of the published C interface (implemented or not).
inline const std::vector<Family>& catalogue()
{
    static const std::vector<Family> rows = {
#define RY_FAMILY(S, K) {#S, Kind::K},
#define VERSIONED Versioned
#define SHARED Shared
#define SEPARATE Separate
#define ONLY_800 Only800
#define PLAIN Plain
#include "api/families.def"
#undef RY_FAMILY
#undef VERSIONED
#undef SHARED
#undef SEPARATE
#undef ONLY_800
#undef PLAIN
    };
    return rows;
}

// The families the entry table implements.
inline const std::vector<Family>& implemented()
{
    static const std::vector<Family> rows = {
#define RY_ENTRY_VERSIONED(S, ...) {#S, Kind::Versioned},
#define RY_ENTRY_SHARED(S, ...) {#S, Kind::Shared},
#define RY_ENTRY_SEPARATE(S, ...) {#S, Kind::Separate},
#define RY_ENTRY_800(S, ...) {#S, Kind::Only800},
#define RY_ENTRY_PLAIN(S, ...) {#S, Kind::Plain},
#include "api/entries.def"
#undef RY_ENTRY_VERSIONED
#undef RY_ENTRY_SHARED
#undef RY_ENTRY_SEPARATE
#undef RY_ENTRY_800
#undef RY_ENTRY_PLAIN
    };
    return rows;
}

struct ExportedName {
    std::string name;
    std::string version;  // "v7.0" or "v7.3"
    bool is_default;      // @@ (default version) rather than @
    std::string entry;    // the function that carries the name
};

// Every exported name of the implemented families.
inline std::vector<ExportedName> exported_names()
{
    std::vector<ExportedName> out;
    for (const Family& f : implemented()) {
        const std::string s = f.name;
        switch (f.kind) {
        case Kind::Versioned:
            out.push_back({s, "v7.0", false, s + "_700"});
            out.push_back({s + "_700", "v7.3", true, s + "_700"});
            out.push_back({s, "v7.3", true, s + "_730"});
            out.push_back({s + "_730", "v7.3", true, s + "_730"});
            out.push_back({s + "_800", "v7.3", true, s + "_800"});
            break;
        case Kind::Shared:
            out.push_back({s, "v7.3", true, s});
            out.push_back({s + "_800", "v7.3", true, s});
            break;
        case Kind::Separate:
            out.push_back({s, "v7.3", true, s});
            out.push_back({s + "_800", "v7.3", true, s + "_800"});
            break;
        case Kind::Only800:
            out.push_back({s + "_800", "v7.3", true, s + "_800"});
            break;
        case Kind::Plain:
            out.push_back({s, "v7.3", true, s});
            break;
        }
    }
    return out;
}

// The version script: the C names from the table, the host's C++ interface
// by pattern, nothing else.
inline std::string version_script()
{
    std::set<std::string> v70, v73;
    for (const ExportedName& e : exported_names()) {
        (e.version == "v7.0" ? v70 : v73).insert(e.name);
    }
    std::string s =
        "/* Symbol versions of libry.so, written from the entry table src/api/entries.def\n"
        "   (test_api checks this file against it; RY_WRITE_VERSION_SCRIPT=1 test_api\n"
        "   rewrites it). The published C names carry v7.0 (the 32-bit interface, never\n"
        "   the default) or v7.3 (the default); the host's C++ interface is exported\n"
        "   under v7.3. */\n"
        "libry.INTERNAL {\n};\n"
        "v7.0 {\n  global:\n";
    for (const auto& n : v70) {
        s += "    " + n + ";\n";
    }
    s += "};\nv7.3 {\n  global:\n";
    for (const auto& n : v73) {
        s += "    " + n + ";\n";
    }
    s +=
        "    extern \"C++\" {\n"
        "      \"matrix::*\";\n"
        "      matrix::*;\n"
        "      ryErrMsgId*;\n"
        "      ryReThrowException*;\n"
        "      ryReleaseInternalReference*;\n"
        "      intrusive_ptr_add_ref*;\n"
        "      intrusive_ptr_release*;\n"
        "    };\n"
        "  local:\n"
        "    *;\n"
        "} v7.0;\n";
    return s;
}

}  // namespace matrix::detail::api_table
