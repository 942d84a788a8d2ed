// The exported names of libry.so against the entry table: read the library's
// dynamic symbol table and version definitions and check every name, its
// version and which entry carries it; check the version script against the
// table.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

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

struct DynSymbol {
    std::string name;
    std::string version;
    bool is_default;  // not hidden
    std::uint64_t value;
    bool defined;
    unsigned type;
};

struct DynamicTable {
    std::vector<DynSymbol> symbols;
    std::vector<std::string> version_names;  // by index
    std::map<std::string, std::string> parents;
};

DynamicTable read_dynamic_table(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicTable t;
    if (bytes.size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << "cannot read " << path;
        return t;
    }
    const char* base = bytes.data();
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    const Elf64_Shdr *dynsym = nullptr, *versym = nullptr, *verdef = nullptr;
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type == SHT_DYNSYM) dynsym = &sh[i];
        if (sh[i].sh_type == SHT_GNU_versym) versym = &sh[i];
        if (sh[i].sh_type == SHT_GNU_verdef) verdef = &sh[i];
    }
    if (dynsym == nullptr || versym == nullptr || verdef == nullptr) {
        ADD_FAILURE() << "no dynamic symbol or version sections";
        return t;
    }
    const char* dynstr = base + sh[dynsym->sh_link].sh_offset;
    const char* verstr = base + sh[verdef->sh_link].sh_offset;
    // Version definitions: index -> name, and each one's parent.
    const char* vd = base + verdef->sh_offset;
    for (unsigned n = 0; n < verdef->sh_info; ++n) {
        const auto* d = reinterpret_cast<const Elf64_Verdef*>(vd);
        const auto* aux = reinterpret_cast<const Elf64_Verdaux*>(vd + d->vd_aux);
        if (t.version_names.size() <= d->vd_ndx) t.version_names.resize(d->vd_ndx + 1);
        t.version_names[d->vd_ndx] = verstr + aux->vda_name;
        if (d->vd_cnt > 1) {
            const auto* parent = reinterpret_cast<const Elf64_Verdaux*>(reinterpret_cast<const char*>(aux) + aux->vda_next);
            t.parents[verstr + aux->vda_name] = verstr + parent->vda_name;
        }
        vd += d->vd_next;
    }
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + dynsym->sh_offset);
    const auto* vers = reinterpret_cast<const Elf64_Half*>(base + versym->sh_offset);
    const std::size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    for (std::size_t i = 1; i < count; ++i) {
        DynSymbol s;
        s.name = dynstr + syms[i].st_name;
        const unsigned idx = vers[i] & 0x7fff;
        s.version = idx < t.version_names.size() ? t.version_names[idx] : (idx == 1 ? "*global*" : "?");
        s.is_default = (vers[i] & 0x8000) == 0;
        s.value = syms[i].st_value;
        s.defined = syms[i].st_shndx != SHN_UNDEF;
        s.type = ELF64_ST_TYPE(syms[i].st_info);
        t.symbols.push_back(s);
    }
    return t;
}

const DynamicTable& library_table()
{
    static const DynamicTable t = read_dynamic_table(RY_LIBRY_PATH);
    return t;
}

TEST(Symbols, VersionDefinitions)
{
    const auto& t = library_table();
    std::set<std::string> names(t.version_names.begin(), t.version_names.end());
    names.erase("");
    EXPECT_EQ(names, (std::set<std::string>{"libry.so", "libry.INTERNAL", "v7.0", "v7.3"}));
    EXPECT_EQ(t.parents.at("v7.3"), "v7.0");
}

TEST(Symbols, EveryTableNameIsExportedWithItsVersionOnItsEntry)
{
    const auto& t = library_table();
    std::map<std::pair<std::string, std::string>, const DynSymbol*> by_name_version;
    std::map<std::string, std::uint64_t> default_address;
    for (const auto& s : t.symbols) {
        if (!s.defined) continue;
        by_name_version[{s.name, s.version}] = &s;
        if (s.is_default) default_address[s.name] = s.value;
    }
    const auto names = exported_names();
    ASSERT_FALSE(names.empty());
    for (const ExportedName& e : names) {
        auto it = by_name_version.find({e.name, e.version});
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
        if (e.version == "v7.0") versioned_plain.insert(e.name);
    }
    for (const auto& s : library_table().symbols) {
        if (!s.defined || s.name.rfind("ry", 0) != 0) continue;
        // C++ names are mangled; a defined name starting with "ry" is a C name.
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
    std::map<std::string, int> per_version;
    for (const auto& s : library_table().symbols) {
        // The version definitions have symbols of their own names.
        if (!s.defined || s.name == s.version || s.version == base_version) continue;
        ++per_version[s.version];
        EXPECT_TRUE(versioned_plain.count(s.name)) << s.name << " carries " << s.version;
    }
    EXPECT_EQ(per_version["v7.0"], static_cast<int>(versioned_plain.size()));
    EXPECT_EQ(per_version["v7.3"], static_cast<int>(versioned_plain.size()));
    // What the tests of the C programs rely on: the base version is the
    // library's own name, and an unsuffixed-only name such as ryFastZeros is in it.
    bool fast_zeros = false;
    for (const auto& s : library_table().symbols) {
        if (s.defined && s.name == "ryFastZeros") {
            fast_zeros = true;
            EXPECT_EQ(s.version, base_version);
            EXPECT_TRUE(s.is_default);
        }
    }
    EXPECT_TRUE(fast_zeros);
}

std::string demangled(const std::string& name)
{
    int status = 0;
    char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && d != nullptr ? d : name;
    std::free(d);
    return out;
}

// The C++ names libry.so exports are those include/ry/ declares: the host
// interface in namespace matrix, the host's operations of the ry family, the
// host members of the header and the reference hooks. Nothing of the
// library's internals (matrix::detail, matrix::internal, the implementations
// of the C entries) and nothing of the libraries it uses.
TEST(Symbols, CppNamesAreTheHostInterfaceOnly)
{
    const std::set<std::string> host_operations = {
        "ryArrayClassIDName", "ryClassIDFromClassName", "ryGetElementSizeofClassID", "ryIsNumericArrayType",
        "rySetArrayScope", "ryGetArrayScope", "ryIsLocal", "ryIsGlobal", "ryIsTemp", "ryAreMatricesEqualNanOptional",
        "ryAreMatricesEqual", "ryIsIdentical", "ryIsSameSize", "ryMoveArrayOntoHeader", "ryMoveCopyOntoHeader",
        "ryCreateClaimedDataCopy", "ryPermuteFcn", "ryCheckOneArg", "ryGetReshapeDims", "ryResize",
        // root records, reachability and dumps
        "dumpRYArray", "dumpRootRecord", "ryAddParentRoot", "ryAddRootContainer", "ryCreateRootRecord",
        "ryDoesArrayContainObjects", "ryDoesHVRObjectHaveNUMORAObjectParent", "ryGetIsRootOnArray",
        "ryGetRootRecordForArray", "ryHasInternalRefs", "ryHasParents", "ryHasRootRecord", "ryInvalidateDeadPath",
        "ryIsParentRoot", "ryIsParentRootGeneralized", "ryIsRoot", "ryIsRootRecordMarkedForCycleDetection",
        "ryIsRooted", "ryIsThereAnUnmarkedParent", "ryMarkRootRecordForCycleDetection", "ryNumParents",
        "ryParentArrayToRoot", "ryParentRootToArray", "ryParentRootToPossiblySharedArray", "ryRegisterObjDumpFcn",
        "ryRegisterWSDumpFcn", "ryReleaseRootRecord", "ryRemoveParentRoot", "rySetCanContainCyclicReference",
        "rySetDeadPathEnabled", "rySetIsReferencedByOldSystem", "rySetIsRoot", "rySetIsRootOnArray",
        "rySetOwnerBeingDestroyed", "rySetParentRoot", "rySetRootRecordHasCycleDetectionContents",
        "rySetRootRecordHasVELTObjectContents", "ryUnmarkRootRecordForCycleDetection", "ryUnparentRootFromArray",
        "ryUnrootArray", "ryVisitRootRecordDirectParents", "ryVisitRootRecords",
        // serialization (ry/serialize.h)
        "rySerialize", "rySerializeEx", "rySerializeWithTag", "rySerializeWithTagEx", "ryDeserialize",
        "ryDeserializeWithTag", "qoGetSubsystemData", "qoSetSubsystemData", "qoGetSubsystemDataForRead",
        "qoSetSubclassDataForPkgMetaData", "qoGetMatrixHeader", "qoGetMatrixHeaderAtCurrentOffset"};
    // Host names that live in matrix::detail (ry/serialize.h).
    const std::set<std::string> host_detail = {"matrix::detail::registerUnknownClassSerializationHandler",
                                               "matrix::detail::getUnknownClassSerializationHandler"};
    const std::string ops = "matrix::detail::noninlined::ry_array_api::";
    std::set<std::string> members;
    int cpp = 0;
    for (const auto& s : library_table().symbols) {
        if (!s.defined || s.name.rfind("_Z", 0) != 0) continue;
        ++cpp;
        const std::string d = demangled(s.name);
        const std::string qualified = d.substr(0, d.find('('));
        if (qualified.rfind(ops, 0) == 0) {
            EXPECT_TRUE(host_operations.count(qualified.substr(ops.size()))) << d;
        } else if (qualified.rfind("matrix::detail::RootRecordPtr::", 0) == 0) {
            // the host's counting handle on a root record
        } else if (host_detail.count(qualified) != 0) {
            // the unknown-class handler's registration
        } else if (qualified.rfind("matrix::", 0) == 0) {
            EXPECT_NE(qualified.rfind("matrix::detail::", 0), 0u) << d;
            EXPECT_NE(qualified.rfind("matrix::internal::", 0), 0u) << d;
        } else if (qualified.rfind("ryArray_tag::", 0) == 0) {
            members.insert(qualified.substr(13));
        } else {
            EXPECT_TRUE(qualified == "ryReleaseInternalReference" || qualified == "qoGetBasicHeaderInfo" ||
                        qualified.rfind("rySavedStructToFunctionHandle", 0) == 0 ||
                        qualified.rfind("ryFunctionHandleToSavedStruct", 0) == 0 ||
                        qualified == "intrusive_ptr_add_ref" ||
                        qualified == "intrusive_ptr_release")
                << d << " is exported";
        }
    }
    EXPECT_GT(cpp, 0);
    // The header's members a host uses are callable from outside.
    for (const char* m : {"hasCustomDeleter", "hasSameCustomDeleter", "setCustomDeleter", "nullCustomDeleter",
                          "set_pdata_and_deleter", "set_pdata_untrusted", "reset_pdata_untrusted",
                          "get_number_of_elements", "get_number_of_struct_fields", "get_struct_field_names"}) {
        EXPECT_TRUE(members.count(m)) << "ryArray_tag::" << m << " is not exported";
    }
    // ... and its library-internal ones are not.
    for (const char* m : {"attach_sharer", "copy_header", "allocate_dims_block", "unshare_others"}) {
        EXPECT_FALSE(members.count(m)) << "ryArray_tag::" << m << " is exported";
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
    EXPECT_EQ(cat.size(), 158u);
    EXPECT_EQ(per_kind[Kind::Versioned], 36);
    EXPECT_EQ(per_kind[Kind::Shared], 59);
    EXPECT_EQ(per_kind[Kind::Separate], 8);
    EXPECT_EQ(per_kind[Kind::Only800], 42);
    EXPECT_EQ(per_kind[Kind::Plain], 13);
    std::set<std::string> seen;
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
    if (const char* w = std::getenv("RY_WRITE_VERSION_SCRIPT"); w != nullptr && std::string(w) == "1") {
        std::ofstream(RY_VERSION_SCRIPT_PATH, std::ios::binary) << expected;
    }
    std::ifstream in(RY_VERSION_SCRIPT_PATH, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected) << "src/api/libry.map is out of date: run RY_WRITE_VERSION_SCRIPT=1 test_api";
}

}  // namespace
