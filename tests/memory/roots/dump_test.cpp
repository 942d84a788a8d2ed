// The exact texts of the array and record dumps, the dump hooks and the
// object reference-count interface.
#include <set>
#include <sstream>

#include "access/accessors.h"
#include "roots_support.h"

using namespace roots_test;

using Dumps = RootsTest;

namespace {

// Each call starts with an empty seen set, so an "ALREADY SEEN" line can only come from an array
// met twice within one dump, not from an earlier one.
std::string dump(const ryArray_tag* a, const std::string& prefix = "p")
{
    std::set<const ryArray_tag*> seen;
    std::ostringstream o;
    api::dumpRYArray(a, prefix, seen, o);
    return o.str();
}

// Builds the opening lines from the array's live fields, because addresses and counts differ from
// run to run. The caller supplies the element count and the container flag, so those two are
// checked independently of the array. The text fixes "Has shared data 0", so it fits unshared
// arrays only.
std::string header(const ryArray_tag* a, const std::string& p, std::uint64_t n, int container)
{
    std::ostringstream o;
    o << "<" << p << "::>ryArray " << static_cast<const void*>(a) << ", type is " << a->class_id_
      << ", #totalRefcount:" << a->refcount_ + a->internal_refs_ << ", scope is " << a->scope_ << ", container is "
      << container << ", numel is " << n << "\n"
      << "Has shared data 0, RR is " << static_cast<const void*>(a->root_) << "\n";
    return o.str();
}

std::string end(const ryArray_tag* a)
{
    std::ostringstream o;
    o << "End dump for ryArray " << static_cast<const void*>(a) << "\n";
    return o.str();
}

std::string ptr(const void* p)
{
    std::ostringstream o;
    o << p;
    return o.str();
}

// Counts over the whole process and is not reset, so another dump made with ws_hook registered
// would upset the exact count expected below.
int hook_calls = 0;
// Writes its prefix into the dump, so the expected text shows both where the hook runs and which
// prefix it receives.
void ws_hook(const ryArray_tag*, const std::string& p, std::set<const ryArray_tag*>&, std::ostream& o)
{
    ++hook_calls;
    o << "hook " << p << "\n";
}

}  // namespace

TEST_F(Dumps, NullAndDouble)
{
    EXPECT_EQ(dump(nullptr), "NULL ryArray\n");
    ryArray_tag* d = make_numeric(2, 3);
    EXPECT_EQ(dump(d), header(d, "p", 6, 0) + end(d));
    matrix::destroyArray(d);
}

TEST_F(Dumps, CellWithAnElementSeenTwice)
{
    ryArray_tag* cell = make_cell(2);
    ryArray_tag* e = make_numeric(1, 1);
    put(cell, 0, e);
    put(cell, 1, e);
    const std::string pc = ptr(cell);
    // The element count follows the address with no space between them, and the literals must keep
    // that. Element 0 is dumped in full under "p.0"; element 1 is the same pointer, so only the
    // skip line appears.
    std::string want = header(cell, "p", 2, 1) + "Dump cell array contents for " + pc + "2 elements.\n" +
                       "Element 0:\n" + header(e, "p.0", 1, 0) + end(e) + "Element 1:\n" + "ALREADY SEEN: ryArray " +
                       ptr(e) + " . Skipping...\n" + "END Dump cell array contents for " + pc + ".\n" + end(cell);
    EXPECT_EQ(dump(cell), want);
    // Leaves e in one slot only, so that destroying the cell does not meet it twice.
    put(cell, 1, nullptr);
    matrix::destroyArray(cell);

    ryArray_tag* empty = make_cell(0);
    const std::string pe = ptr(empty);
    EXPECT_EQ(dump(empty, "q"), header(empty, "q", 0, 1) + "Dump cell array contents for " + pe + "0 elements.\n" +
                                    "END Dump cell array contents for " + pe + ".\n" + end(empty));
    matrix::destroyArray(empty);
}

TEST_F(Dumps, StructValuesInElementFieldOrder)
{
    const char* names[] = {"a", "b"};
    ryArray_tag* s = ry_test::make_struct(2, names, 2);
    ryArray_tag* v[4];
    for (int k = 0; k < 4; ++k) {
        v[k] = make_numeric(1, 1);
        put(s, static_cast<std::uint64_t>(k), v[k]);
    }
    std::string want = header(s, "x", 2, 1) + "Dump struct/obj contents for " + ptr(s) + ". 2 elements, 2 fields.\n";
    const char* prefixes[] = {"x.0.0", "x.0.1", "x.1.0", "x.1.1"};
    // Values lie element by element with the fields running fastest: k = 2 gives element 2 / 2 = 1
    // and field 2 % 2 = 0, thus name "a" and prefix "x.1.0".
    for (int k = 0; k < 4; ++k) {
        want += "Element " + std::to_string(k / 2) + ", Field " + std::to_string(k % 2) + " (name " + names[k % 2] +
                "):\n" + header(v[k], prefixes[k], 1, 0) + end(v[k]);
    }
    want += "END Dump struct/obj contents for " + ptr(s) + ".\n" + end(s);
    EXPECT_EQ(dump(s, "x"), want);
    matrix::destroyArray(s);
}

TEST_F(Dumps, FunctionHandleWithAndWithoutHook)
{
    ryArray_tag* fh = make_function_handle();
    const std::string pf = ptr(fh);
    // Taken once and compared with both dumps, so the test also fails if dumping changes the
    // handle's refcount, scope or root_ pointer.
    const std::string body_start = header(fh, "p", 1, 1);
    EXPECT_EQ(dump(fh), body_start + "Dump fcn ryArray " + pf + ".\nEnd fcn ryArray " + pf + ".\n" + end(fh));
    api::ryRegisterWSDumpFcn(&ws_hook);
    EXPECT_EQ(dump(fh), body_start + "Dump fcn ryArray " + pf + ".\nhook p\nEnd fcn ryArray " + pf + ".\n" + end(fh));
    EXPECT_EQ(hook_calls, 1);
    // The hook is global state; clearing it keeps ws_hook out of the dumps of later tests.
    api::ryRegisterWSDumpFcn(nullptr);
    matrix::destroyArray(fh);
}

TEST_F(Dumps, RecordDumpAndRecordInArrayDump)
{
    ryArray_tag* cell = make_cell(0);
    ryArray_tag* parent = make_cell(0);
    // Gives both cells the root records that are read from root_ just below, with the parent's
    // record as the cell's parent.
    api::ryAddRootContainer(cell, parent);
    RootRecord* r = cell->root_;
    RootRecord* p = parent->root_;
    std::ostringstream want;
    // Reads the parent's root bit and count when the line is built, so nothing may change them
    // between here and the dump.
    auto parent_line = [&](const RootRecord* q) {
        want << "      " << static_cast<const void*>(q) << " 0 1 " << (q->is_root() ? 1 : 0) << " 1 0 0 " << count(q)
             << " 0 0 " << static_cast<const void*>(q->fOwner) << " 0 -1\n";
    };
    want << "<r::>RootRecord " << static_cast<const void*>(r) << "\n"
         << "  isHVROwned ry rt vld mrk ld cnt 0 1 0 1 0 0 1\n"
         << "  fNext fPrev fOwner fPathToken pathlive: 0 0 " << static_cast<const void*>(cell) << " 0 -1\n"
         << " canContainCyclicReference 0  hasSingleParent 1\n"
         << "  Parents:\n";
    parent_line(p);
    std::ostringstream got;
    {
        // The inner scope drops this handle as soon as the dump is done, so the record does not
        // stay counted for the rest of the test.
        RootRecordPtr h(r);
        api::dumpRootRecord(h, "r", got);
    }
    std::string w = want.str();
    // The handle counted the record while the dump ran.
    w.replace(w.find("cnt 0 1 0 1 0 0 1"), 17, "cnt 0 1 0 1 0 0 2");
    EXPECT_EQ(got.str(), w);

    // A host record keeps its parents in a map, so its dump gives a use count for each parent,
    // here 1 after a single add. Only fragments are compared.
    RootRecordPtr host = api::ryCreateRootRecord();
    api::ryParentRootToArray(host, parent);
    std::ostringstream multi;
    api::dumpRootRecord(host, "h", multi);
    EXPECT_NE(multi.str().find("    UseCount: 1.        " + ptr(p)), std::string::npos);
    EXPECT_NE(multi.str().find("hasSingleParent 0\n  Parents:\n"), std::string::npos);
    api::ryReleaseRootRecord(host);

    const std::string d = dump(cell, "z");
    // The record dump must follow the "RR is" line directly and carry the array's own prefix.
    EXPECT_NE(d.find("RR is " + ptr(r) + "\n<z::>RootRecord " + ptr(r) + "\n"), std::string::npos);
    matrix::destroyArray(cell);
    matrix::destroyArray(parent);
}

namespace {
struct CountingInterface final : matrix::ObjectRefCountInterface {
    int added = 0;
    int removed = 0;
    void addReference(ryArray_tag*, bool) override { ++added; }
    void removeReference(ryArray_tag*) override { ++removed; }
};
}  // namespace

TEST_F(Dumps, ObjectReferenceCountInterface)
{
    matrix::ObjectRefCountInterface* def = matrix::ObjectRefCountInterface::get();
    ASSERT_NE(def, nullptr);
    // Lives on this test's stack while registered globally, so set(nullptr) has to run before the
    // test returns.
    CountingInterface mine;
    matrix::ObjectRefCountInterface::set(&mine);
    EXPECT_EQ(matrix::ObjectRefCountInterface::get(), &mine);

    // A function handle stored into a cell held by a host object: the
    // interface hears of it, and of its removal.
    RootRecordPtr host = api::ryCreateRootRecord();
    ryArray_tag* cell = make_cell(1);
    cell->scope_ = ryMEMBER_SCOPE;
    api::ryParentArrayToRoot(cell, host);
    ryArray_tag* fh = make_function_handle();
    api::ryReplaceCell(cell, 0, fh);
    EXPECT_EQ(mine.added, 1);
    // Looks at the element through the cell's slot: it must have the cell's member scope and, as
    // parent, the cell's own record.
    EXPECT_EQ(slot(cell, 0)->scope_, ryMEMBER_SCOPE);
    EXPECT_EQ(slot(cell, 0)->root_->parent(), cell->root_);
    api::ryReplaceCell(cell, 0, nullptr);
    EXPECT_EQ(mine.removed, 1);
    matrix::destroyArray(cell);
    api::ryReleaseRootRecord(host);

    // Passing null brings back the default instance saved in def rather than leaving no interface.
    matrix::ObjectRefCountInterface::set(nullptr);
    EXPECT_EQ(matrix::ObjectRefCountInterface::get(), def);
}
