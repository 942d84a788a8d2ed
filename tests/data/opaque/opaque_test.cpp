/*
 * Registers opaque subsystems through function tables and checks how the registry and the arrays
 * use them. A registration gives a handle, arrays are created from that handle, and copying,
 * comparing or destroying such an array ends in the slots of its table. The tests see those calls
 * through the shared counts object, which they clear just before the step they measure. Registry
 * entries outlive a single test unless removed, so the tests use fresh names and mostly remove
 * their handles at the end. The last tests cover arrays of absent subsystems and running out of
 * memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/accessors.h"
#include "core/class_ops.h"
#include "data/convert/convert.h"
#include "data/opaque/opaque.h"
#include "data/opaque/registry.h"
#include "log/log.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "support/opaque_support.h"
#include "ry/operations.h"
#include "support/error_id.h"
#include "support/sweep.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::unique_ryarray_ptr;
using namespace opaque_test;

namespace {

// One table serves most tests. It has static storage because the registry goes on using the
// caller's table after registration.
const xxFcnTable plain = counting_table();

// Copies each name into a string during the walk, in walk order, so the result does not depend on
// the entries staying registered.
std::vector<std::string> walk_names()
{
    std::vector<std::string> names;
    matrix::detail::opaque::for_each([&](const xxInfo& info) { names.emplace_back(info.name); });
    return names;
}

}  // namespace

TEST(OpaqueRegistry, RefusesBadArgumentsAndDuplicatesInAnyCase)
{
    const std::string name = fresh_name("Dup");
    ASSERT_NE(api::rySubclassOpaqueArray(name.c_str(), &plain, 0), nullptr);
    // Same letters in upper case, to show that a name differing only in case counts as taken. The
    // cast to unsigned char is needed because std::toupper is undefined for negative char values.
    std::string upper = name;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The channel is opened to severity 256 for the capture and set back to 0 afterwards, so that
    // other tests are not affected.
    foundation::log::test::set_channel_severity("matrix::opaque", 256);
    foundation::log::test::start_capture();
    // The first three cases are refused for a null name, an empty name and a null table. Only the
    // last two are duplicates, so exactly two messages are expected, each quoting the name as this
    // caller spelled it.
    struct Case {
        const char* name;
        const xxFcnTable* table;
    } cases[] = {{nullptr, &plain}, {"", &plain}, {"NoTable", nullptr}, {name.c_str(), &plain}, {upper.c_str(), &plain}};
    for (const Case& c : cases) {
        // The fallback text is there because streaming a null char pointer is not allowed.
        EXPECT_EQ(api::rySubclassOpaqueArray(c.name, c.table, 3), nullptr) << (c.name ? c.name : "(null)");
    }
    foundation::log::test::stop_capture();
    foundation::log::test::set_channel_severity("matrix::opaque", 0);
    std::vector<std::string> duplicates;
    for (const auto& r : foundation::log::test::captured("matrix::opaque")) {
        if (r.severity == 256) {
            duplicates.push_back(r.message);
        }
    }
    EXPECT_EQ(duplicates, (std::vector<std::string>{name + " already registered", upper + " already registered"}));
}

TEST(OpaqueRegistry, WalksHighestPriorityFirstLaterAmongEquals)
{
    // Registered in the order 5000, 1000, 5000. The walk puts the third before the first, as the
    // later of two equals, and the 1000 last.
    const std::string first = fresh_name("P5a"), second = fresh_name("P1"), third = fresh_name("P5b");
    void* h1 = api::rySubclassOpaqueArray(first.c_str(), &plain, 5000);
    void* h2 = api::rySubclassOpaqueArray(second.c_str(), &plain, 1000);
    void* h3 = api::rySubclassOpaqueArray(third.c_str(), &plain, 5000);
    std::vector<std::string> mine;
    // Other entries may be registered in the same process, so the order is judged among these
    // three names only.
    for (const auto& n : walk_names()) {
        if (n == first || n == second || n == third) {
            mine.push_back(n);
        }
    }
    EXPECT_EQ(mine, (std::vector<std::string>{third, first, second}));
    for (void* h : {h1, h2, h3}) {
        api::ryRemoveOpaqueSubclass(h);
    }
}

TEST(OpaqueRegistry, RemovalKeepsArraysUsableAndUnknownHandlesChangeNothing)
{
    const std::string name = fresh_name("Gone");
    void* h = api::rySubclassOpaqueArray(name.c_str(), &plain, 0);
    unique_ryarray_ptr a(api::ryCreateOpaqueMatrix(1, 2, h));
    ASSERT_TRUE(a);
    // One of the two elements is set and the other stays null, which is why a single release is
    // expected at the end.
    static_cast<void**>(a->pdata_)[0] = new int(7);
    const auto before = walk_names();
    int not_a_handle = 0;
    // The address of a local was never handed out as a handle, and null is no handle either. Both
    // must leave the names and their order as they were.
    api::ryRemoveOpaqueSubclass(&not_a_handle);
    api::ryRemoveOpaqueSubclass(nullptr);
    EXPECT_EQ(walk_names(), before);

    api::ryRemoveOpaqueSubclass(h);
    // Once removed, the handle creates nothing more, although the array made earlier lives on.
    EXPECT_EQ(api::ryCreateOpaqueMatrix(1, 1, h), nullptr);
    // The array still reaches its record: its name and its release slot.
    EXPECT_STREQ(api::ryGetSubclass(a.get()), name.c_str());
    counts = {};
    a.reset();
    EXPECT_EQ(counts.release_element, 1);
}

TEST(OpaqueArrays, ElementFormCopiesAndReleasesEachElement)
{
    const std::string name = fresh_name("Elem");
    void* h = api::rySubclassOpaqueArray(name.c_str(), &plain, 0);
    int bogus = 0;
    // Both creation forms check the handle against the registry and answer null for an address it
    // does not know.
    EXPECT_EQ(api::ryCreateOpaqueMatrix(2, 3, &bogus), nullptr);
    const std::size_t dims[] = {2, 3};
    EXPECT_EQ(api::ryCreateOpaqueArray(2, dims, &bogus), nullptr);

    counts = {};
    {
        unique_ryarray_ptr empty(api::ryCreateOpaqueArray(2, dims, h));
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->class_id_, ryOPAQUE_CLASS);
        EXPECT_EQ(api::ryGetInfo(empty.get()), h);
        auto** e = static_cast<void**>(empty->pdata_);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(e[i], nullptr);
        }
    }
    // All six elements were null, and null elements are not passed to the release slot.
    EXPECT_EQ(counts.release_element, 0);

    unique_ryarray_ptr a(api::ryCreateOpaqueMatrix(2, 3, h));
    auto** e = static_cast<void**>(a->pdata_);
    // Three of the six elements are set. Copying calls its slot for every element, null ones
    // included, which gives 6. Releasing skips nulls, so the array and its copy give 3 + 3 = 6.
    e[0] = new int(1);
    e[2] = new int(3);
    e[5] = new int(6);
    counts = {};
    unique_ryarray_ptr copy(api::ryCreateDeepCopy(a.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(counts.copy_element, 6);
    EXPECT_EQ(*static_cast<int*>(static_cast<void**>(copy->pdata_)[5]), 6);
    a.reset();
    copy.reset();
    EXPECT_EQ(counts.release_element, 6);
    api::ryRemoveOpaqueSubclass(h);
}

TEST(OpaqueArrays, GibletDimensionsComeFromTheSubsystemAndCopiesShareIt)
{
    const std::string name = fresh_name("Giblet");
    void* h = api::rySubclassOpaqueArray(name.c_str(), &plain, 0);
    counts = {};
    unique_ryarray_ptr g(api::ryCreateOpaqueGiblet(h));
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->has_flag(matrix::flags::opaque_dims_incomplete));
    // Only the address matters here: it stands as the giblet and no value is read from it in this
    // test.
    static int payload = 0;
    api::rySetOpaqueGiblet(g.get(), &payload);
    // No dimensions were given at creation, so asking for the element count makes the subsystem's
    // complete slot supply them.
    EXPECT_EQ(g->get_number_of_elements(), 10u);
    EXPECT_GE(counts.complete, 1);
    unique_ryarray_ptr s(api::ryCreateSharedDataCopy(g.get()));
    ASSERT_TRUE(s);
    EXPECT_EQ(counts.add_giblet_ref, 1);
    g.reset();
    s.reset();
    // The shared copy took one more reference on the giblet instead of duplicating it, so the two
    // holders release it once each.
    EXPECT_EQ(counts.release_giblet, 2);
    api::ryRemoveOpaqueSubclass(h);
}

TEST(OpaqueArrays, MissingSlotsRaiseInsteadOfCallingNull)
{
    const std::string name = fresh_name("Sparse");
    // Value-initialized, so every slot is null.
    static const xxFcnTable empty{};
    void* h = api::rySubclassOpaqueArray(name.c_str(), &empty, 0);
    unique_ryarray_ptr a(api::ryCreateOpaqueMatrix(1, 1, h));
    unique_ryarray_ptr b(api::ryCreateOpaqueMatrix(1, 1, h));
    // Any non-null address will do, as there is no slot that could read the element. It is cleared
    // again before the array is destroyed.
    static_cast<void**>(a->pdata_)[0] = &a;
    const auto& row = matrix::detail::class_ops(ryOPAQUE_CLASS);
    const auto& seams = matrix::detail::opaque_seams();
    using test_support::raised;
    const std::string id = "NUMORA:opaque:missingSlot";
    EXPECT_EQ(raised([&] { row.arrays_equal(a.get(), b.get(), matrix::NanHandling::NansEqual); }), id);
    EXPECT_EQ(raised([&] { row.arrays_identical(a.get(), b.get()); }), id);
    EXPECT_EQ(raised([&] { seams.is_a(a.get(), "x"); }), id);
    EXPECT_EQ(raised([&] { seams.class_id(a.get()); }), id);
    EXPECT_EQ(raised([&] { matrix::create_converted_copy(a.get(), ryDOUBLE_CLASS); }), id);
    EXPECT_EQ(raised([&] { matrix::detail::do_deep_copy(a.get()); }), id);
    // Destruction without release slots releases nothing and never throws.
    static_cast<void**>(a->pdata_)[0] = nullptr;
    a.reset();
    b.reset();
    api::ryRemoveOpaqueSubclass(h);
}

TEST(OpaqueArrays, HeterogeneousMarkOnlyOnOpaqueArrays)
{
    const std::string name = fresh_name("Het");
    void* h = api::rySubclassOpaqueArray(name.c_str(), &plain, 0);
    unique_ryarray_ptr a(api::ryCreateOpaqueMatrix(1, 1, h));
    EXPECT_FALSE(api::ryIsHeterogeneousArray(a.get()));
    // The return value is the mark as it stands after the call, not a success flag: clearing it
    // returns false below, and so does trying to set it on a sparse array.
    EXPECT_TRUE(api::rySetHeterogeneous(a.get(), true));
    EXPECT_TRUE(api::ryIsHeterogeneousArray(a.get()));
    EXPECT_FALSE(api::rySetHeterogeneous(a.get(), false));
    EXPECT_FALSE(api::ryIsHeterogeneousArray(a.get()));

    // A sparse array's second class word is its column-start block.
    unique_ryarray_ptr s(api::ryCreateSparse(3, 3, 2, ryREAL));
    // Writing a mark into this word would overwrite the pointer and lose the column starts, so the
    // pointer is compared afterwards.
    void* jc = s->word2_;
    EXPECT_FALSE(api::rySetHeterogeneous(s.get(), true));
    EXPECT_EQ(s->word2_, jc);
    EXPECT_FALSE(api::ryIsHeterogeneousArray(s.get()));
    api::ryRemoveOpaqueSubclass(h);
}

namespace {

// Counts the calls of knows_shared, which shows how many subsystems a search asked.
int find_calls = 0;
// Answers with the subsystem's priority as the value, so the result tells which priority level
// replied.
ryArray* make_double(const char* cls, const xxInfo* info)
{
    if (std::strcmp(cls, "Shared") != 0) {
        return nullptr;
    }
    return api::ryCreateDoubleScalar(static_cast<double>(info->priority));
}
bool knows_shared(const char* cls, const xxInfo*)
{
    ++find_calls;
    return std::strcmp(cls, "Shared") == 0;
}
std::set<std::string> two_names(const ryArray*) { return {"A", "B"}; }

}  // namespace

TEST(ClassRegistry, FirstSubsystemInWalkOrderAnswers)
{
    xxFcnTable t = counting_table();
    t.create_class_array = make_double;
    t.find_class = knows_shared;
    t.class_list = two_names;
    // Each subsystem has its own copy of the table, so that one can be changed without the others.
    // They are static because the registry refers to them after registration.
    static xxFcnTable low, mid1, mid2;
    low = t;
    mid1 = t;
    mid2 = t;
    const std::string nl = fresh_name("Low"), n1 = fresh_name("MidA"), n2 = fresh_name("MidB");
    // These priorities place the three ahead of entries registered with lower ones, such as the 0
    // used by most tests here.
    void* hl = api::rySubclassOpaqueArray(nl.c_str(), &low, 100001);
    void* h1 = api::rySubclassOpaqueArray(n1.c_str(), &mid1, 100002);
    void* h2 = api::rySubclassOpaqueArray(n2.c_str(), &mid2, 100002);
    // Changed after registration and still effective, because the registry keeps a pointer to the
    // table and not a copy. Both middle subsystems would otherwise answer 100002, and the test
    // could not tell them apart.
    mid2.create_class_array = [](const char* c, const xxInfo*) -> ryArray* {
        return std::strcmp(c, "Shared") == 0 ? api::ryCreateDoubleScalar(-2.0) : nullptr;
    };

    unique_ryarray_ptr made(api::ryCreateClassArray("Shared"));
    ASSERT_TRUE(made);
    EXPECT_EQ(api::ryGetScalar(made.get()), -2.0);  // the later of the two equal priorities
    // Every subsystem here returns null for this name, so the search runs through them and ends
    // with null.
    EXPECT_EQ(api::ryCreateClassArray("Nobody"), nullptr);
    EXPECT_EQ(api::ryCreateClassArray(nullptr), nullptr);

    // Slot 1 empty: the search uses slot 0.
    unique_ryarray_ptr searched(api::rySearchClassArray("Shared"));
    ASSERT_TRUE(searched);
    EXPECT_EQ(api::ryGetScalar(searched.get()), -2.0);
    // No subsystem here brings slot 27.
    EXPECT_EQ(api::ryCreateStaticMethodArray("Shared"), nullptr);

    find_calls = 0;
    EXPECT_TRUE(api::ryFindClass("Shared"));
    // All three know the class, yet only one is asked: the search stops at the first yes.
    EXPECT_EQ(find_calls, 1);

    unique_ryarray_ptr a(api::ryCreateOpaqueMatrix(1, 1, hl));
    EXPECT_EQ(api::ryGetClassList(a.get(), nl.c_str()), (std::set<std::string>{"A", "B"}));
    // Unlike registration, this lookup takes the subsystem name exactly: a change of case in the
    // first letter gives an empty list.
    std::string other_case = nl;
    other_case[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(other_case[0])));
    EXPECT_TRUE(api::ryGetClassList(a.get(), other_case.c_str()).empty());
    a.reset();
    for (void* h : {hl, h1, h2}) {
        api::ryRemoveOpaqueSubclass(h);
    }
}

TEST(OpaqueUnknown, KeepsNamesAndSavedFormAcrossTheRoundTrip)
{
    // u and v agree in both names and in the saved form, while w differs in its class name alone,
    // which is enough to make it unequal.
    unique_ryarray_ptr saved(api::ryCreateDoubleScalar(4.5));
    unique_ryarray_ptr u(api::ryCreateOpaqueArrayClassUnknown("absent.system", "Widget", saved.get()));
    unique_ryarray_ptr v(api::ryCreateOpaqueArrayClassUnknown("absent.system", "Widget", saved.get()));
    unique_ryarray_ptr w(api::ryCreateOpaqueArrayClassUnknown("absent.system", "Gadget", saved.get()));
    ASSERT_TRUE(u && v && w);
    EXPECT_STREQ(api::ryGetClassName(u.get()), "Widget");
    EXPECT_STREQ(api::ryGetSubclass(u.get()), "absent.system");
    EXPECT_TRUE(api::ryIsClass(u.get(), "Widget"));
    const auto& row = matrix::detail::class_ops(ryOPAQUE_CLASS);
    EXPECT_TRUE(row.arrays_equal(u.get(), v.get(), matrix::NanHandling::NansEqual));
    EXPECT_FALSE(row.arrays_equal(u.get(), w.get(), matrix::NanHandling::NansEqual));

    // Saved form: a copy of what was read, written back unchanged.
    const xxInfo* info = matrix::detail::opaque::info_of(u.get());
    unique_ryarray_ptr back(info->fcns->saved_form(u.get(), nullptr, nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(api::ryGetScalar(back.get()), 4.5);
    // Load: a new "unknown" array with both names.
    unique_ryarray_ptr loaded(info->fcns->load(u.get(), back.get(), nullptr, nullptr));
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(api::ryGetClassName(loaded.get()), "Widget");
    EXPECT_TRUE(row.arrays_equal(u.get(), loaded.get(), matrix::NanHandling::NansEqual));

    // The giblet's count: copies share the record, which goes with the last.
    unique_ryarray_ptr shared(api::ryCreateSharedDataCopy(u.get()));
    // The original goes first, so the name read next can only come from the record that the copy
    // keeps alive.
    u.reset();
    EXPECT_STREQ(api::ryGetClassName(shared.get()), "Widget");

    // A missing name of either kind gives null through this interface, while the inner creation
    // function raises std::logic_error for a null subsystem name.
    EXPECT_EQ(api::ryCreateOpaqueArrayClassUnknown(nullptr, "Widget", nullptr), nullptr);
    EXPECT_EQ(api::ryCreateOpaqueArrayClassUnknown("s", nullptr, nullptr), nullptr);
    EXPECT_THROW(matrix::create_opaque_array_class_unknown(nullptr, "c", nullptr), std::logic_error);
}

TEST(OpaqueArrays, IndexingCopiesUseSlot18WhenPresentAndSlot17Otherwise)
{
    xxFcnTable with18 = counting_table();
    with18.copy_element_for_indexing = copy_for_indexing;
    static xxFcnTable kept;
    kept = with18;
    const std::string a_name = fresh_name("Idx18"), b_name = fresh_name("Idx17");
    void* h18 = api::rySubclassOpaqueArray(a_name.c_str(), &kept, 0);
    void* h17 = api::rySubclassOpaqueArray(b_name.c_str(), &plain, 0);
    // One function serves both subsystems and chooses the slot from the table of the array it is
    // given.
    const auto copy = matrix::detail::opaque_seams().copy_element_for_indexing;
    int value = 4;
    for (void* h : {h18, h17}) {
        unique_ryarray_ptr a(api::ryCreateOpaqueMatrix(1, 1, h));
        counts = {};
        void* out = nullptr;
        copy(a.get(), &value, &out);
        EXPECT_EQ(*static_cast<int*>(out), 4);
        // The copied element belongs to the caller, so the test deletes it itself.
        delete static_cast<int*>(out);
        EXPECT_EQ(counts.copy_for_indexing, h == h18 ? 1 : 0);
        EXPECT_EQ(counts.copy_element, h == h18 ? 0 : 1);
    }
    api::ryRemoveOpaqueSubclass(h18);
    api::ryRemoveOpaqueSubclass(h17);
}

// Out of memory at any step of a creation or copy: nothing is left behind,
// and the saved form an "unknown" array would keep is untouched.
TEST(OpaqueArrays, AllocationFailuresLeaveNothingBehind)
{
    const std::string name = fresh_name("Sweep");
    void* h = api::rySubclassOpaqueArray(name.c_str(), &plain, 0);
    unique_ryarray_ptr saved(api::ryCreateDoubleScalar(2.5));
    // A set element between two null ones, so the deep copy goes through the copy slot with both
    // kinds.
    unique_ryarray_ptr source(api::ryCreateOpaqueMatrix(1, 3, h));
    static_cast<void**>(source->pdata_)[1] = new int(1);
    const std::uint64_t dims[] = {2, 2};
    // The saved form is shared once first: the first share of an array gives
    // it a control block that it keeps, which is the sharing layer's and not
    // what the sweep is about.
    matrix::detail::do_shared_copy(saved.get()).reset();
    // Each operation reports whether it got an array, which tells the sweep whether the attempt
    // succeeded.
    const std::function<bool()> ops[] = {
        [&] { return matrix::create_opaque_array(dims, 2, h) != nullptr; },
        [&] { return matrix::create_opaque_giblet(h) != nullptr; },
        [&] { return matrix::create_opaque_array_class_unknown("s", "c", saved.get()) != nullptr; },
        [&] { return matrix::detail::do_deep_copy(source.get()) != nullptr; },
    };
    for (std::size_t k = 0; k < std::size(ops); ++k) {
        SCOPED_TRACE("operation " + std::to_string(k));
        ry_test::sweep_allocations(ops[k], [&] {
            EXPECT_EQ(api::ryGetScalar(saved.get()), 2.5);
            // A failed creation that had taken a share of the saved form without giving it back
            // would leave the count at 2.
            EXPECT_EQ(saved->refcount_, 1u);
        });
    }
    source.reset();
    api::ryRemoveOpaqueSubclass(h);
}
