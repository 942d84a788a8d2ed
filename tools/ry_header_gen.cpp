// Writes the generated parts of include/ry.h from the entry table
// (src/api/entries.def): the declaration of every exported C name, and the
// lists that map the plain names onto one interface variant. The rest of
// ry.h is written by hand; the generated parts sit between BEGIN and END
// marker comments.
//
//   ry_header_gen --write ry.h   rewrite the generated parts in place
//   ry_header_gen --check ry.h   exit 1 (and say so) when they are not current
//
// The table is read through the preprocessor, as every other consumer reads
// it: each row macro turns its name, result type and parameter lists into
// strings, so rows written through helper macros come out expanded.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Kind { Versioned, Shared, Separate, Only800, Plain, Doc };

struct Row {
    Kind kind;
    std::string name;
    std::string result;
    std::string result700;
    std::string params700;
    std::string params;
};

std::vector<Row>& rows()
{
    static std::vector<Row> r;
    return r;
}

void add(Kind k, const char* name, const char* result, const char* params700, const char* params,
         const char* result700 = nullptr)
{
    rows().push_back({k, name, result, result700 != nullptr ? result700 : result, params700, params});
}

void collect()
{
#define RY_DOC(text) add(Kind::Doc, text, "", "", "");
#define RY_ENTRY_VERSIONED(S, R, P7, A7, I7, P, ...) add(Kind::Versioned, #S, #R, #P7, #P);
#define RY_ENTRY_VERSIONED_R(S, R7, P7, A7, I7, R, P, ...) add(Kind::Versioned, #S, #R, #P7, #P, #R7);
#define RY_ENTRY_SHARED(S, R, P, ...) add(Kind::Shared, #S, #R, "", #P);
#define RY_ENTRY_SEPARATE(S, R, P, ...) add(Kind::Separate, #S, #R, "", #P);
#define RY_ENTRY_800(S, R, P, ...) add(Kind::Only800, #S, #R, "", #P);
#define RY_ENTRY_PLAIN(S, R, P, ...) add(Kind::Plain, #S, #R, "", #P);
#include "api/entries.def"
#undef RY_DOC
#undef RY_ENTRY_VERSIONED
#undef RY_ENTRY_VERSIONED_R
#undef RY_ENTRY_SHARED
#undef RY_ENTRY_SEPARATE
#undef RY_ENTRY_800
#undef RY_ENTRY_PLAIN
}

// The Fortran table: stem and result type of every family.
struct FortranRow {
    Kind kind;
    std::string stem;
    std::string result;
    std::string result700;
    std::string result800;
};

std::vector<FortranRow>& fortran_rows()
{
    static std::vector<FortranRow> r;
    return r;
}

void collect_fortran()
{
#define RY_F_VERSIONED_3(S, R7, P7, B7, R, P, B73, R8, ...) \
    fortran_rows().push_back({Kind::Versioned, #S, #R, #R7, #R8});
#define RY_F_SHARED(S, R, ...) fortran_rows().push_back({Kind::Shared, #S, #R, #R, #R});
#define RY_F_SEPARATE(S, R, ...) fortran_rows().push_back({Kind::Separate, #S, #R, #R, #R});
#define RY_F_800(S, R, ...) fortran_rows().push_back({Kind::Only800, #S, #R, #R, #R});
#define RY_F_PLAIN(S, R, ...) fortran_rows().push_back({Kind::Plain, #S, #R, #R, #R});
#include "api/fortran/entries.def"
#undef RY_F_VERSIONED_3
#undef RY_F_SHARED
#undef RY_F_SEPARATE
#undef RY_F_800
#undef RY_F_PLAIN
}

// The Fortran type of a result; empty for a subroutine.
std::string fortran_type(const std::string& result)
{
    if (result == "F8" || result == "U8") return "integer*8";
    if (result == "F4") return "integer*4";
    if (result == "double") return "real*8";
    return "";
}

// The character functions: a result buffer and its length come first.
bool character_function(const std::string& stem)
{
    return stem == "rygetclassname" || stem == "rygetfieldnamebynumber";
}

// include/ry.fi: the type and external declaration of every Fortran name,
// fixed and free form alike. A plain name binds to the default version.
std::string fortran_include()
{
    std::string out =
        "! libry: the Fortran interface (generated from src/api/fortran/entries.def by\n"
        "! tools/ry_header_gen; do not edit). Include it in every routine that calls\n"
        "! the library. Arrays and data blocks are integer*8 addresses; sizes and\n"
        "! indices are integer*8 for the plain, 730 and 800 names and integer*4 for the\n"
        "! 700 names; class ids, complexity flags and field numbers are integer*4;\n"
        "! indices and field numbers are 1-based. rygetclassname and\n"
        "! rygetfieldnamebynumber are character functions (declared here as\n"
        "! character*256; a routine may declare another length). Routines without a\n"
        "! type below are subroutines.\n";
    auto declare = [&](const std::string& result, const std::string& name, const std::string& stem) {
        std::string t = fortran_type(result);
        if (character_function(stem)) t = "character*256";
        if (!t.empty()) out += "      " + t + " " + name + "\n";
        out += "      external " + name + "\n";
    };
    for (const FortranRow& r : fortran_rows()) {
        switch (r.kind) {
        case Kind::Versioned:
            declare(r.result, r.stem, r.stem);
            declare(r.result700, r.stem + "700", r.stem);
            declare(r.result, r.stem + "730", r.stem);
            declare(r.result800, r.stem + "800", r.stem);
            break;
        case Kind::Shared:
        case Kind::Separate:
            declare(r.result, r.stem, r.stem);
            declare(r.result, r.stem + "800", r.stem);
            break;
        case Kind::Only800:
            declare(r.result, r.stem + "800", r.stem);
            break;
        case Kind::Plain:
            declare(r.result, r.stem, r.stem);
            break;
        default:
            break;
        }
    }
    return out;
}

constexpr std::size_t width = 120;

// "RY_EXPORT R name(params);", the parameters broken after a comma and
// aligned under the first one when the line would pass the width.
std::string declaration(const std::string& result, const std::string& name, const std::string& params)
{
    std::string head = "RY_EXPORT " + result + " " + name;
    std::string line = head + params + ";";
    if (line.size() <= width) {
        return line + "\n";
    }
    const std::string indent(head.size() + 1, ' ');
    std::vector<std::string> pieces;
    std::string rest = params.substr(1, params.size() - 2);  // inside the parentheses
    for (std::size_t comma; (comma = rest.find(", ")) != std::string::npos; rest = rest.substr(comma + 2)) {
        pieces.push_back(rest.substr(0, comma + 1));
    }
    pieces.push_back(rest + ");");
    std::string out;
    std::string cur = head + "(" + pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (cur.size() + 1 + pieces[i].size() > width) {
            out += cur + "\n";
            cur = indent + pieces[i];
        } else {
            cur += " " + pieces[i];
        }
    }
    return out + cur + "\n";
}

// A note as a C comment wrapped at the width.
std::string comment(const std::string& text)
{
    std::istringstream words(text);
    std::string w, out, cur = "/*";
    while (words >> w) {
        if (cur.size() + 1 + w.size() > 77) {
            out += cur + "\n";
            cur = " *";
        }
        cur += " " + w;
    }
    return out + cur + " */\n";
}

std::string declarations()
{
    std::string out;
    bool first = true;
    for (const Row& r : rows()) {
        switch (r.kind) {
        case Kind::Doc:
            if (r.name.rfind("---- ", 0) == 0 && !first) {
                out += "\n";
            }
            out += comment(r.name);
            break;
        case Kind::Versioned:
            out += declaration(r.result, r.name, r.params);
            out += declaration(r.result700, r.name + "_700", r.params700);
            out += declaration(r.result, r.name + "_730", r.params);
            out += declaration(r.result, r.name + "_800", r.params);
            break;
        case Kind::Shared:
        case Kind::Separate:
            out += declaration(r.result, r.name, r.params);
            out += declaration(r.result, r.name + "_800", r.params);
            break;
        case Kind::Only800:
            out += declaration(r.result, r.name + "_800", r.params);
            break;
        case Kind::Plain:
            out += declaration(r.result, r.name, r.params);
            break;
        }
        first = false;
    }
    return out;
}

std::string version_names()
{
    std::string out =
        "#if defined(RY_API_800) || defined(RY_API_700)\n"
        "#if defined(RY_API_800) && defined(RY_API_700)\n"
        "#error \"define at most one of RY_API_800, RY_API_730 and RY_API_700\"\n"
        "#endif\n"
        "#if defined(RY_API_800)\n"
        "#define RY_VERSIONED_NAME(name) name##_800\n"
        "#else\n"
        "#define RY_VERSIONED_NAME(name) name##_700\n"
        "#endif\n";
    for (const Row& r : rows()) {
        if (r.kind == Kind::Versioned) {
            out += "#define " + r.name + " RY_VERSIONED_NAME(" + r.name + ")\n";
        }
    }
    out += "#endif\n\n#if defined(RY_API_800)\n";
    for (const Row& r : rows()) {
        if (r.kind == Kind::Shared || r.kind == Kind::Separate || r.kind == Kind::Only800) {
            out += "#define " + r.name + " " + r.name + "_800\n";
        }
    }
    out += "#endif\n";
    return out;
}

// Replaces the text between the line holding "BEGIN <what>" and the line
// holding "END <what>". False when the markers are missing.
bool replace_region(std::string& text, const std::string& what, const std::string& body)
{
    const std::size_t b = text.find("BEGIN " + what);
    const std::size_t e = text.find("END " + what);
    if (b == std::string::npos || e == std::string::npos || e < b) {
        std::cerr << "ry_header_gen: no BEGIN/END " << what << " markers\n";
        return false;
    }
    const std::size_t body_start = text.find('\n', b) + 1;
    const std::size_t body_end = text.rfind('\n', e) + 1;
    text.replace(body_start, body_end - body_start, body);
    return true;
}

}  // namespace

// Writes (or checks) the whole of a generated file.
int whole_file(bool write, const char* path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    const std::string old_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old_text == text) {
        return 0;
    }
    if (!write) {
        std::cerr << path << " does not match the Fortran entry table: build the target ry_header to rewrite it\n";
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::cerr << "ry_header_gen: cannot write " << path << "\n";
        return 2;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if ((argc != 3 && argc != 4) || (std::string(argv[1]) != "--write" && std::string(argv[1]) != "--check")) {
        std::cerr << "usage: ry_header_gen --write|--check path/to/ry.h [path/to/ry.fi]\n";
        return 2;
    }
    if (argc == 4) {
        collect_fortran();
        if (const int rc = whole_file(std::string(argv[1]) == "--write", argv[3], fortran_include()); rc != 0) {
            return rc;
        }
    }
    const bool write = std::string(argv[1]) == "--write";
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "ry_header_gen: cannot read " << argv[2] << "\n";
        return 2;
    }
    const std::string old_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    collect();
    std::string text = old_text;
    if (!replace_region(text, "entry declarations", declarations()) ||
        !replace_region(text, "interface version names", version_names())) {
        return 2;
    }
    if (!write) {
        if (text != old_text) {
            std::cerr << argv[2] << " does not match the entry table: build the target ry_header to rewrite it\n";
            return 1;
        }
        return 0;
    }
    if (text != old_text) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            std::cerr << "ry_header_gen: cannot write " << argv[2] << "\n";
            return 2;
        }
    }
    return 0;
}
