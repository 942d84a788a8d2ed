// The exported names of libry.so against the entry table and the host
// table: read the library's dynamic symbol table and version definitions and
// check every C name, its version and which entry carries it, every C++ name
// against src/api/host/host.def; check the version script against the
// entry table.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/entry_table.h"

namespace {

using namespace matrix::detail::api_table;

// One entry of the library's dynamic symbol table, joined with its version. The same name can
// occur more than once with different versions, so a name alone does not identify an entry.
struct DynSymbol {
    std::string name;
    std::string version;
    bool is_default;  // not hidden
    // The symbol's address. Two names are on the same entry exactly when these values are equal,
    // which is how the tests below tell aliases from separate functions.
    std::uint64_t value;
    bool defined;
    unsigned type;
};

// Holds copies of all strings, so it stays valid after the file's bytes are released. An index
// that no definition uses keeps an empty name, and a version without a parent has no key in the
// parents map.
struct DynamicTable {
    std::vector<DynSymbol> symbols;
    std::vector<std::string> version_names;  // by index
    std::map<std::string, std::string> parents;
};

// Loads the whole file and follows its section headers as 64-bit ELF. On failure it records a test
// failure and returns an empty table instead of throwing, so callers must expect a table without
// symbols.
DynamicTable read_dynamic_table(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicTable t;
    // A file that could not be opened gives no bytes, so it ends here as well, before the header
    // is read.
    if (bytes.size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << "cannot read " << path;
        return t;
    }
    const char* base = bytes.data();
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    const Elf64_Shdr *dynsym = nullptr, *versym = nullptr, *verdef = nullptr;
    // Sections are found by type, so their names and their order in the file do not matter.
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type == SHT_DYNSYM) dynsym = &sh[i];
        if (sh[i].sh_type == SHT_GNU_versym) versym = &sh[i];
        if (sh[i].sh_type == SHT_GNU_verdef) verdef = &sh[i];
    }
    if (dynsym == nullptr || versym == nullptr || verdef == nullptr) {
        ADD_FAILURE() << "no dynamic symbol or version sections";
        return t;
    }
    // For both sections sh_link is the index of the string table that their name offsets refer to.
    const char* dynstr = base + sh[dynsym->sh_link].sh_offset;
    const char* verstr = base + sh[verdef->sh_link].sh_offset;
    // Version definitions: index -> name, and each one's parent.
    const char* vd = base + verdef->sh_offset;
    // The records form a chain of byte offsets, each relative to its own record. The count in
    // sh_info ends the walk, because the last record's vd_next is 0 and following it would stay on
    // the same record.
    for (unsigned n = 0; n < verdef->sh_info; ++n) {
        const auto* d = reinterpret_cast<const Elf64_Verdef*>(vd);
        const auto* aux = reinterpret_cast<const Elf64_Verdaux*>(vd + d->vd_aux);
        // The index stored in the record decides the position, not the order in the file. Slot 0
        // belongs to no definition and stays empty.
        if (t.version_names.size() <= d->vd_ndx) t.version_names.resize(d->vd_ndx + 1);
        t.version_names[d->vd_ndx] = verstr + aux->vda_name;
        // The first auxiliary entry is the version's own name and the next one its parent, so a
        // count of 2 means one parent. Further parents would not be recorded.
        if (d->vd_cnt > 1) {
            const auto* parent = reinterpret_cast<const Elf64_Verdaux*>(reinterpret_cast<const char*>(aux) + aux->vda_next);
            t.parents[verstr + aux->vda_name] = verstr + parent->vda_name;
        }
        vd += d->vd_next;
    }
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + dynsym->sh_offset);
    const auto* vers = reinterpret_cast<const Elf64_Half*>(base + versym->sh_offset);
    const std::size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is a reserved null symbol. The version array runs parallel to
    // the symbols, so the same index serves both.
    for (std::size_t i = 1; i < count; ++i) {
        DynSymbol s;
        s.name = dynstr + syms[i].st_name;
        // The low 15 bits are the version index and the top bit marks a hidden symbol: 0x8003 is
        // index 3 and not the default, 0x0003 is index 3 and the default.
        const unsigned idx = vers[i] & 0x7fff;
        // Index 1 is the base version and normally takes its name from the definitions. An index
        // beyond the definitions gives "?", which can happen for imported symbols, as their
        // versions are described in another section that is not read here.
        s.version = idx < t.version_names.size() ? t.version_names[idx] : (idx == 1 ? "*global*" : "?");
        s.is_default = (vers[i] & 0x8000) == 0;
        s.value = syms[i].st_value;
        s.defined = syms[i].st_shndx != SHN_UNDEF;
        s.type = ELF64_ST_TYPE(syms[i].st_info);
        t.symbols.push_back(s);
    }
    return t;
}

// The file is parsed once, on the first call, and the reference stays valid for the rest of the
// run. A read failure is therefore recorded only in the test that calls first; later tests just
// see an empty table.
const DynamicTable& library_table()
{
    static const DynamicTable t = read_dynamic_table(RY_LIBRY_PATH);
    return t;
}

// Compares the complete set of version names, so an added version fails as well as a lost one. A
// v7.3 without a parent makes at() throw, which also fails the test.
TEST(Symbols, VersionDefinitions)
{
    const auto& t = library_table();
    std::set<std::string> names(t.version_names.begin(), t.version_names.end());
    // The unused index 0 leaves an empty name in the list, which is not a version.
    names.erase("");
    EXPECT_EQ(names, (std::set<std::string>{"libry.so", "libry.INTERNAL", "v7.0", "v7.3"}));
    EXPECT_EQ(t.parents.at("v7.3"), "v7.0");
}

// Goes from the entry table to the library; the next test goes the other way. Each name must be a
// function, have the stated default flag and share the address of the entry that is to carry it.
TEST(Symbols, EveryTableNameIsExportedWithItsVersionOnItsEntry)
{
    const auto& t = library_table();
    std::map<std::pair<std::string, std::string>, const DynSymbol*> by_name_version;
    std::map<std::string, std::uint64_t> default_address;
    for (const auto& s : t.symbols) {
        if (!s.defined) continue;
        by_name_version[{s.name, s.version}] = &s;
        // Only default symbols go in, so a name with a hidden v7.0 and a default v7.3 keeps the
        // v7.3 address and the hidden one cannot overwrite it.
        if (s.is_default) default_address[s.name] = s.value;
    }
    const auto names = exported_names();
    ASSERT_FALSE(names.empty());
    for (const ExportedName& e : names) {
        auto it = by_name_version.find({e.name, e.version});
        // Must be an ASSERT, because the iterator is dereferenced right after. The test thus stops
        // at the first name that is not exported.
        ASSERT_NE(it, by_name_version.end()) << e.name << "@" << e.version << " is not exported";
        EXPECT_EQ(it->second->is_default, e.is_default) << e.name << "@" << e.version;
        EXPECT_EQ(it->second->type, static_cast<unsigned>(STT_FUNC)) << e.name;
        ASSERT_TRUE(default_address.count(e.entry)) << e.entry;
        EXPECT_EQ(it->second->value, default_address[e.entry]) << e.name << "@" << e.version << " is not on " << e.entry;
    }
}

TEST(Symbols, NoCNameOutsideTheTableAndNoBareVersionedName)
{
    std::set<std::pair<std::string, std::string>> expected;
    std::set<std::string> versioned_plain;
    for (const ExportedName& e : exported_names()) {
        expected.insert({e.name, e.version});
        // A v7.0 row is what marks a plain name as versioned in this test.
        if (e.version == "v7.0") versioned_plain.insert(e.name);
    }
    for (const auto& s : library_table().symbols) {
        if (!s.defined || s.name.rfind("ry", 0) != 0) continue;
        // C++ names are mangled; a defined name starting with "ry" is a C or
        // Fortran name.
        EXPECT_TRUE(expected.count({s.name, s.version})) << s.name << "@" << s.version << " is not in the entry table";
        // The plain name of a versioned family exists only with its versions.
        if (versioned_plain.count(s.name)) {
            EXPECT_TRUE(s.version == "v7.0" || s.version == "v7.3") << s.name << " is exported without a version";
        }
    }
    // The 700 names are never the default of the plain name.
    for (const auto& s : library_table().symbols) {
        if (versioned_plain.count(s.name) && s.version == "v7.0") {
            EXPECT_FALSE(s.is_default) << s.name;
        }
    }
}

// Only the plain names of the 36 versioned families carry a version; the
// one-entry families, the _700, _730 and _800 names, the unsuffixed-only
// names and the C++ names are all in the base version.
TEST(Symbols, OnlyTheVersionedPlainNamesCarryAVersion)
{
    std::set<std::string> versioned_plain;
    for (const Family& f : implemented()) {
        if (f.kind == Kind::Versioned) versioned_plain.insert(f.name);
    }
    // Fortran names carry a trailing underscore in the symbol table but not in the family name, so
    // it is added before the comparison.
    for (const Family& f : fortran_implemented()) {
        if (f.kind == Kind::Versioned) versioned_plain.insert(std::string(f.name) + "_");
    }
    std::map<std::string, int> per_version;
    for (const auto& s : library_table().symbols) {
        // The version definitions have symbols of their own names.
        if (!s.defined || s.name == s.version || s.version == base_version) continue;
        ++per_version[s.version];
        EXPECT_TRUE(versioned_plain.count(s.name)) << s.name << " carries " << s.version;
    }
    // Together with the membership check above, equal counts mean that each versioned plain name
    // has one v7.0 and one v7.3 symbol. With the 36 C and 60 Fortran families counted further
    // down, that is 96 for each version.
    EXPECT_EQ(per_version["v7.0"], static_cast<int>(versioned_plain.size()));
    EXPECT_EQ(per_version["v7.3"], static_cast<int>(versioned_plain.size()));
    // What the tests of the C programs rely on: the base version is the
    // library's own name, and an unsuffixed-only name such as ryFastZeros is in it.
    bool fast_zeros = false;
    // The flag is needed because a loop that never meets the name would otherwise pass without
    // checking anything.
    for (const auto& s : library_table().symbols) {
        if (s.defined && s.name == "ryFastZeros") {
            fast_zeros = true;
            EXPECT_EQ(s.version, base_version);
            EXPECT_TRUE(s.is_default);
        }
    }
    EXPECT_TRUE(fast_zeros);
}

// Returns the name unchanged if it cannot be demangled. The demangler allocates its result with
// malloc, so it is copied and then released with free, which accepts the null pointer of a failed
// call.
std::string demangled(const std::string& name)
{
    int status = 0;
    char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && d != nullptr ? d : name;
    std::free(d);
    return out;
}

// The qualified name of a demangled function symbol: no parameters, no ABI
// tags ("matrix::get_string[abi:cxx11](...)"), and the call operator kept
// whole.
std::string qualified_name(std::string d)
{
    // Removes one tag per round, closing bracket included, until none is left, since a name can
    // carry several.
    for (std::size_t t; (t = d.find("[abi:")) != std::string::npos;) {
        d.erase(t, d.find(']', t) - t + 1);
    }
    // Cutting at the first parenthesis would turn "X::operator()(int)" into "X::operator". The 12
    // characters kept are "::operator()", without the parenthesis that opens the parameters.
    const std::size_t call = d.find("::operator()(");
    if (call != std::string::npos) {
        return d.substr(0, call + 12);
    }
    // Without a parenthesis find gives npos and the whole string is kept. Overloads differ only in
    // their parameters, so they all end up with the same qualified name.
    return d.substr(0, d.find('('));
}

// The rows of the host-interface table (src/api/host/host.def).
struct HostRow {
    // One of "function", "type" or "inline", set by the macro that expanded the row. The tests
    // below choose their check by it.
    std::string kind;
    std::string header;
    std::string name;
};

const std::vector<HostRow>& host_rows()
{
    // Literal rows first: a list of several hundred std::string triples in
    // one initializer is slow to compile under the sanitizers.
    struct Literal {
        const char* kind;
        const char* header;
        const char* name;
    };
    // The table file is included with each row macro defined to produce one initializer, so a row
    // added there reaches these tests without a change here. The header argument is turned into a
    // string by the preprocessor; the name is already one.
    static constexpr Literal literal[] = {
#define RY_HOST_FUNCTION(header, name) {"function", #header, name},
#define RY_HOST_TYPE(header, name) {"type", #header, name},
#define RY_HOST_INLINE(header, name) {"inline", #header, name},
#include "api/host/host.def"
#undef RY_HOST_FUNCTION
#undef RY_HOST_TYPE
#undef RY_HOST_INLINE
    };
    // Converted once, on the first call; later calls return the same vector.
    static const std::vector<HostRow> rows = [] {
        std::vector<HostRow> out;
        for (const Literal& l : literal) out.push_back({l.kind, l.header, l.name});
        return out;
    }();
    return rows;
}

// A file that cannot be opened gives an empty string, not an error. The header checks below use
// this: empty text means that the header was not found.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The defined C++ names of libry.so (mangled names), by qualified name.
std::map<std::string, std::vector<std::string>> exported_cpp_names()
{
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& s : library_table().symbols) {
        // C++ symbols start with "_Z" under the platform's mangling. Data such as a vtable passes
        // too and is listed as "vtable for X", so exporting one would show up in the check against
        // the function rows.
        if (s.defined && s.name.rfind("_Z", 0) == 0) {
            out[qualified_name(demangled(s.name))].push_back(s.name);
        }
    }
    return out;
}

TEST(HostTable, RowsAreUniqueAndNameInstalledHeaders)
{
    const auto& rows = host_rows();
    ASSERT_FALSE(rows.empty());
    std::set<std::string> names;
    for (const HostRow& r : rows) {
        // insert reports false for a name already present, so a duplicate is named in the failure
        // even if its two rows differ in kind or header.
        EXPECT_TRUE(names.insert(r.name).second) << "twice in the host table: " << r.name;
        EXPECT_FALSE(read_text(std::string(RY_PUBLIC_INCLUDE_DIR) + "/ry/" + r.header + ".h").empty())
            << r.name << ": no header include/ry/" << r.header << ".h";
    }
}

// Each row is declared in the installed header it names: its last name
// component (a destructor with its tilde, an operator with its symbol) stands
// there, a type as a class or struct.
TEST(HostTable, EveryRowIsDeclaredInItsHeader)
{
    std::map<std::string, std::string> texts;
    for (const HostRow& r : host_rows()) {
        // Many rows can name the same header, so each header is read only on its first appearance.
        auto [it, added] = texts.try_emplace(r.header);
        if (added) {
            it->second = read_text(std::string(RY_PUBLIC_INCLUDE_DIR) + "/ry/" + r.header + ".h");
        }
        const std::string& text = it->second;
        // For an operator the cut is made at the "::" in front of the word "operator", because its
        // own name may contain "::": "A::operator ns::T" gives "operator ns::T", not "T". Other
        // names are cut at the last "::", so "ns::A::~A" gives "~A".
        const std::size_t cut = r.name.rfind("::", r.name.find("::operator") != std::string::npos
                                                       ? r.name.find("::operator")
                                                       : std::string::npos);
        const std::string last = cut == std::string::npos ? r.name : r.name.substr(cut + 2);
        if (r.kind == "type") {
            // The forms with RY_HOST_API are needed because that macro stands between the keyword
            // and the type's name.
            EXPECT_TRUE(text.find("class " + last) != std::string::npos ||
                        text.find("struct " + last) != std::string::npos ||
                        text.find("class RY_HOST_API " + last) != std::string::npos ||
                        text.find("struct RY_HOST_API " + last) != std::string::npos)
                << r.name << " is not defined in ry/" << r.header << ".h";
            continue;
        }
        bool found = false;
        // A hit inside a longer identifier does not count: a search for "get(" must pass over
        // "budget(" and go on from the next character. The start of the text counts as a blank, so
        // nothing is read before it.
        for (std::size_t at = text.find(last + "("); at != std::string::npos; at = text.find(last + "(", at + 1)) {
            const char before = at == 0 ? ' ' : text[at - 1];
            // The cast is required, because isalnum is undefined for negative values and plain
            // char may be signed.
            if (!(std::isalnum(static_cast<unsigned char>(before)) || before == '_')) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << r.name << " is not declared in ry/" << r.header << ".h";
    }
}

// Checks from the table to the library. One exported overload is enough for a row, since the
// symbols are grouped by qualified name.
TEST(HostTable, EveryFunctionRowIsExported)
{
    const auto exported = exported_cpp_names();
    for (const HostRow& r : host_rows()) {
        if (r.kind == "function") {
            EXPECT_TRUE(exported.count(r.name)) << r.name << " is in the host table but not exported";
        } else {
            // Types and inline functions bring no symbol of their own.
            EXPECT_FALSE(r.kind == "inline" && exported.count(r.name)) << r.name << " is inline but exported";
        }
    }
}

// The C++ names libry.so exports are the function rows of the host table:
// nothing of the library's internals and nothing of the libraries it uses.
TEST(HostTable, EveryExportedCppNameIsAFunctionRow)
{
    // Type and inline rows are left out on purpose, so that a name listed under one of those kinds
    // does not excuse an exported symbol.
    std::set<std::string> functions;
    for (const HostRow& r : host_rows()) {
        if (r.kind == "function") {
            functions.insert(r.name);
        }
    }
    const auto exported = exported_cpp_names();
    EXPECT_FALSE(exported.empty());
    for (const auto& [name, symbols] : exported) {
        EXPECT_TRUE(functions.count(name)) << name << " (" << symbols.front() << ") is exported but not in the host table";
    }
}

TEST(EntryTable, ImplementedFamiliesAreCataloguedWithTheirKind)
{
    std::map<std::string, Kind> cat;
    std::map<Kind, int> per_kind;
    for (const Family& f : catalogue()) {
        EXPECT_TRUE(cat.emplace(f.name, f.kind).second) << "twice in the catalogue: " << f.name;
        ++per_kind[f.kind];
    }
    // The five counts below add up to this total: 36 + 59 + 8 + 42 + 13 = 158. Adding a family
    // means changing the total and the count of its kind.
    EXPECT_EQ(cat.size(), 158u);
    EXPECT_EQ(per_kind[Kind::Versioned], 36);
    EXPECT_EQ(per_kind[Kind::Shared], 59);
    EXPECT_EQ(per_kind[Kind::Separate], 8);
    EXPECT_EQ(per_kind[Kind::Only800], 42);
    EXPECT_EQ(per_kind[Kind::Plain], 13);
    std::set<std::string> seen;
    // Checks one direction only: what is implemented must be catalogued under the same kind. That
    // nothing in the catalogue is left unimplemented is checked by the CCatalogue test.
    for (const Family& f : implemented()) {
        EXPECT_TRUE(seen.insert(f.name).second) << "twice in the entry table: " << f.name;
        auto it = cat.find(f.name);
        ASSERT_NE(it, cat.end()) << f.name << " is not a published family";
        EXPECT_EQ(it->second, f.kind) << f.name;
    }
}

TEST(EntryTable, VersionScriptIsWrittenFromTheTable)
{
    const std::string expected = version_script();
    // Only the exact value "1" rewrites the file. The stream is a temporary that closes at the end
    // of its statement, so the comparison below already reads the new text.
    if (const char* w = std::getenv("RY_WRITE_VERSION_SCRIPT"); w != nullptr && std::string(w) == "1") {
        std::ofstream(RY_VERSION_SCRIPT_PATH, std::ios::binary) << expected;
    }
    // Binary mode on both sides keeps line endings as they are, so the comparison is byte for
    // byte.
    std::ifstream in(RY_VERSION_SCRIPT_PATH, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected) << "src/api/libry.map is out of date: run RY_WRITE_VERSION_SCRIPT=1 test_api";
}

// ---- The C catalogue as a whole: every family exported, with exactly the
// names of its kind.

// The names each defined "ry"/"qo" C symbol of the library exports, per
// stem (the family name the symbol belongs to).
std::map<std::string, std::set<std::string>> exported_per_stem(const std::set<std::string>& stems)
{
    std::map<std::string, std::set<std::string>> out;
    for (const auto& s : library_table().symbols) {
        if (!s.defined || s.name == s.version || s.type != STT_FUNC) continue;
        std::string stem = s.name;
        for (const char* suffix : {"_700", "_730", "_800"}) {
            const std::string x = suffix;
            if (stem.size() > x.size() && stem.compare(stem.size() - x.size(), x.size(), x) == 0) {
                stem.resize(stem.size() - x.size());
            }
        }
        // Symbols of no known family are dropped here. For names starting with "ry", the test
        // against the entry table reports them.
        if (!stems.count(stem)) continue;
        std::string shown = s.name;
        if (s.version != base_version) shown += (s.is_default ? "@@" : "@") + s.version;
        out[stem].insert(shown);
    }
    return out;
}

TEST(CCatalogue, EveryFamilyIsExportedWithExactlyTheNamesOfItsKind)
{
    std::set<std::string> stems, implemented_stems;
    for (const Family& f : catalogue()) stems.insert(f.name);
    for (const Family& f : implemented()) implemented_stems.insert(f.name);
    // The catalogue and the implemented list must hold the same families; the earlier kind check
    // alone would accept a missing one.
    EXPECT_EQ(implemented_stems, stems);
    const auto got = exported_per_stem(stems);
    std::size_t names = 0;
    for (const Family& f : catalogue()) {
        const std::string s = f.name;
        std::set<std::string> want;
        switch (f.kind) {
        case Kind::Versioned:
            want = {s + "@v7.0", s + "@@v7.3", s + "_700", s + "_730", s + "_800"};
            break;
        // These two kinds export the same names and differ only in whether the names share an
        // address, which the next test checks.
        case Kind::Shared:
        case Kind::Separate:
            want = {s, s + "_800"};
            break;
        case Kind::Only800:
            want = {s + "_800"};
            break;
        case Kind::Plain:
            want = {s};
            break;
        }
        const auto it = got.find(s);
        // A family without any exported symbol is compared as an empty set, so the failure lists
        // the names it should have.
        EXPECT_EQ(it == got.end() ? std::set<std::string>{} : it->second, want) << s;
        names += want.size();
    }
    // 157 published families with 368 names, and the library's own
    // qoCreateBufferStreamOfLength.
    EXPECT_EQ(names, 368u + 1u);
}

TEST(CCatalogue, OneEntryFamiliesShareTheirAddressAndTheOthersDoNot)
{
    std::map<std::string, std::uint64_t> at;
    for (const auto& s : library_table().symbols) {
        // Versioned plain names are not in the base version and so are absent from this map; their
        // families are compared through the suffixed names instead. A name that is not exported
        // reads as address 0, and its absence is reported by the test before this one.
        if (s.defined && s.is_default && s.version == base_version) at[s.name] = s.value;
    }
    int shared = 0;
    for (const Family& f : catalogue()) {
        const std::string s = f.name;
        if (f.kind == Kind::Shared) {
            ++shared;
            EXPECT_EQ(at[s], at[s + "_800"]) << s;
        } else if (f.kind == Kind::Separate) {
            EXPECT_NE(at[s], at[s + "_800"]) << s;
        } else if (f.kind == Kind::Versioned) {
            EXPECT_NE(at[s + "_700"], at[s + "_730"]) << s;
            EXPECT_NE(at[s + "_730"], at[s + "_800"]) << s;
        }
    }
    EXPECT_EQ(shared, 59);
}

// ---- The Fortran catalogue: every family exported with exactly the names of
// its kind, 435 in all.
TEST(FortranCatalogue, EveryFamilyIsExportedWithExactlyTheNamesOfItsKind)
{
    std::map<std::string, Kind> cat;
    std::map<Kind, int> per_kind;
    for (const Family& f : fortran_catalogue()) {
        EXPECT_TRUE(cat.emplace(f.name, f.kind).second) << "twice in the catalogue: " << f.name;
        ++per_kind[f.kind];
    }
    // The kinds add up to 60 + 37 + 7 + 42 + 5 = 151 families. With five, two, two, one and one
    // names each, that makes 300 + 74 + 14 + 42 + 5 = 435 names.
    EXPECT_EQ(cat.size(), 151u);
    EXPECT_EQ(per_kind[Kind::Versioned], 60);
    EXPECT_EQ(per_kind[Kind::Shared], 37);
    EXPECT_EQ(per_kind[Kind::Separate], 7);
    EXPECT_EQ(per_kind[Kind::Only800], 42);
    EXPECT_EQ(per_kind[Kind::Plain], 5);
    std::map<std::string, Kind> impl;
    for (const Family& f : fortran_implemented()) {
        EXPECT_TRUE(impl.emplace(f.name, f.kind).second) << "twice in the Fortran entry table: " << f.name;
    }
    // Map equality covers both the names and their kinds, in both directions.
    EXPECT_EQ(impl, cat);

    // Per stem, the exported names (with their versions) of the library.
    std::map<std::string, std::set<std::string>> got;
    std::map<std::string, std::uint64_t> at;
    std::size_t total = 0;
    for (const auto& s : library_table().symbols) {
        if (!s.defined || s.name.rfind("ry", 0) != 0 || s.name.back() != '_') continue;
        ++total;
        std::string stem = s.name.substr(0, s.name.size() - 1);
        for (const char* v : {"700", "730", "800"}) {
            const std::string x = v;
            // Here the digits stand before the underscore and have none of their own, so "ryX800_"
            // belongs to "ryX". The catalogue is asked first, so that a family whose own name ends
            // in these digits is not cut short.
            if (!cat.count(stem) && stem.size() > 3 && stem.compare(stem.size() - 3, 3, x) == 0) {
                stem.resize(stem.size() - 3);
            }
        }
        std::string shown = s.name;
        if (s.version != base_version) shown += (s.is_default ? "@@" : "@") + s.version;
        got[stem].insert(shown);
        if (s.is_default && s.version == base_version) at[s.name] = s.value;
    }
    // Counts each matching symbol, including one that belongs to no family, so a stray Fortran
    // name fails here although the loop below would not look at it.
    EXPECT_EQ(total, 435u);
    for (const auto& [stem, kind] : cat) {
        std::set<std::string> want;
        switch (kind) {
        case Kind::Versioned:
            want = {stem + "_@v7.0", stem + "_@@v7.3", stem + "700_", stem + "730_", stem + "800_"};
            break;
        case Kind::Shared:
            EXPECT_EQ(at[stem + "_"], at[stem + "800_"]) << stem;
            want = {stem + "_", stem + "800_"};
            break;
        case Kind::Separate:
            EXPECT_NE(at[stem + "_"], at[stem + "800_"]) << stem;
            want = {stem + "_", stem + "800_"};
            break;
        case Kind::Only800:
            want = {stem + "800_"};
            break;
        case Kind::Plain:
            want = {stem + "_"};
            break;
        }
        EXPECT_EQ(got[stem], want) << stem;
    }
}

}  // namespace
