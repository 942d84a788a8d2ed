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

// Every family of the published Fortran interface (stems without the
// trailing underscore).
inline const std::vector<Family>& fortran_catalogue()
{
    static const std::vector<Family> rows = {
#define RY_FORTRAN_FAMILY(S, K) {#S, Kind::K},
#define VERSIONED Versioned
#define SHARED Shared
#define SEPARATE Separate
#define ONLY_800 Only800
#define PLAIN Plain
#include "api/fortran/families.def"
#undef RY_FORTRAN_FAMILY
#undef VERSIONED
#undef SHARED
#undef SEPARATE
#undef ONLY_800
#undef PLAIN
    };
    return rows;
}

// The families the Fortran entry table implements.
inline const std::vector<Family>& fortran_implemented()
{
    static const std::vector<Family> rows = {
#define RY_F_VERSIONED_3(S, ...) {#S, Kind::Versioned},
#define RY_F_SHARED(S, ...) {#S, Kind::Shared},
#define RY_F_SEPARATE(S, ...) {#S, Kind::Separate},
#define RY_F_800(S, ...) {#S, Kind::Only800},
#define RY_F_PLAIN(S, ...) {#S, Kind::Plain},
#include "api/fortran/entries.def"
#undef RY_F_VERSIONED_3
#undef RY_F_SHARED
#undef RY_F_SEPARATE
#undef RY_F_800
#undef RY_F_PLAIN
    };
    return rows;
}

// The base version: the names that carry no symbol version of their own.
inline constexpr const char* base_version = "libry.so";

struct ExportedName {
    std::string name;
    std::string version;  // "v7.0", "v7.3" or the base version
    bool is_default;      // @@ (default version) rather than @
    std::string entry;    // the function that carries the name
};

// The exported names of the implemented Fortran families: the C scheme with
// the version before the trailing underscore (stem700_, stem_@v7.0, ...).
inline std::vector<ExportedName> fortran_exported_names()
{
    std::vector<ExportedName> out;
    for (const Family& f : fortran_implemented()) {
        const std::string s = f.name;
        switch (f.kind) {
        case Kind::Versioned:
            out.push_back({s + "_", "v7.0", false, s + "700_"});
            out.push_back({s + "700_", base_version, true, s + "700_"});
            out.push_back({s + "_", "v7.3", true, s + "730_"});
            out.push_back({s + "730_", base_version, true, s + "730_"});
            out.push_back({s + "800_", base_version, true, s + "800_"});
            break;
        case Kind::Shared:
            out.push_back({s + "_", base_version, true, s + "_"});
            out.push_back({s + "800_", base_version, true, s + "_"});
            break;
        case Kind::Separate:
            out.push_back({s + "_", base_version, true, s + "_"});
            out.push_back({s + "800_", base_version, true, s + "800_"});
            break;
        case Kind::Only800:
            out.push_back({s + "800_", base_version, true, s + "800_"});
            break;
        case Kind::Plain:
            out.push_back({s + "_", base_version, true, s + "_"});
            break;
        }
    }
    return out;
}

// Every exported name of the implemented C families, then of the Fortran
// ones. Only the plain names of the versioned families carry versions
// (S@v7.0 on the 700 entry, S@@v7.3 on the 730 entry); every other name is
// in the base version.
inline std::vector<ExportedName> exported_names()
{
    std::vector<ExportedName> out;
    for (const Family& f : implemented()) {
        const std::string s = f.name;
        switch (f.kind) {
        case Kind::Versioned:
            out.push_back({s, "v7.0", false, s + "_700"});
            out.push_back({s + "_700", base_version, true, s + "_700"});
            out.push_back({s, "v7.3", true, s + "_730"});
            out.push_back({s + "_730", base_version, true, s + "_730"});
            out.push_back({s + "_800", base_version, true, s + "_800"});
            break;
        case Kind::Shared:
            out.push_back({s, base_version, true, s});
            out.push_back({s + "_800", base_version, true, s});
            break;
        case Kind::Separate:
            out.push_back({s, base_version, true, s});
            out.push_back({s + "_800", base_version, true, s + "_800"});
            break;
        case Kind::Only800:
            out.push_back({s + "_800", base_version, true, s + "_800"});
            break;
        case Kind::Plain:
            out.push_back({s, base_version, true, s});
            break;
        }
    }
    for (ExportedName& e : fortran_exported_names()) {
        out.push_back(std::move(e));
    }
    return out;
}

// The version script: its nodes list the versioned names and nothing else.
// What else is exported is decided by visibility (the C entries and the
// host interface of include/ry/ are the library's own default-visibility
// symbols) and lands in the base version; the template instances that
// library headers give default visibility are kept local.
inline std::string version_script()
{
    std::set<std::string> v70, v73;
    for (const ExportedName& e : exported_names()) {
        if (e.version == "v7.0") {
            v70.insert(e.name);
        } else if (e.version == "v7.3") {
            v73.insert(e.name);
        }
    }
    std::string s =
        "/* Symbol versions of libry.so, written from the entry tables src/api/entries.def\n"
        "   and src/api/fortran/entries.def\n"
        "   (test_api checks this file against it; RY_WRITE_VERSION_SCRIPT=1 test_api\n"
        "   rewrites it). Only the plain names of the versioned families carry a version:\n"
        "   v7.0 (the 32-bit interface, never the default) or v7.3 (the default). Every\n"
        "   other exported name, C or C++, is exported by its visibility in the base\n"
        "   version. */\n"
        "libry.INTERNAL {\n"
        "  local:\n"
        "    /* Instances of the templates of the standard and third-party libraries\n"
        "       have default visibility from their headers; they stay inside. */\n"
        "    extern \"C++\" {\n"
        "      std::*;\n"
        "      __gnu_cxx::*;\n"
        "      boost::*;\n"
        "      tbb::*;\n"
        "    };\n"
        "    /* Their type information, virtual tables and guard variables (the\n"
        "       host interface has no polymorphic class of its own). */\n"
        "    _ZTI*;\n"
        "    _ZTS*;\n"
        "    _ZTV*;\n"
        "    _ZGV*;\n"
        "};\n"
        "v7.0 {\n  global:\n";
    for (const auto& n : v70) {
        s += "    " + n + ";\n";
    }
    s += "};\nv7.3 {\n  global:\n";
    for (const auto& n : v73) {
        s += "    " + n + ";\n";
    }
    s += "} v7.0;\n";
    return s;
}

}  // namespace matrix::detail::api_table
