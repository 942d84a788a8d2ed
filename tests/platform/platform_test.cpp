// The small platform layers: what the library relies on, and the controls
// the other suites steer them with.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "diag/diag.h"
#include "except/except.h"
#include "feature/feature.h"
#include "i18n/i18n.h"
#include "log/log.h"
#include "mem/mem.h"
#include "usm/usm.h"
#include "ut/ut.h"

namespace {

namespace heap = foundation::core::mem::aligned_heap;
namespace mem_test = foundation::core::mem::test;

TEST(AlignedHeap, FailureInjectionAndCounting)
{
    const long before = mem_test::outstanding_blocks();
    // The count starts at the next allocation: a is the first and succeeds, b is the second and
    // fails, and c is the third and succeeds because the injection is used up.
    mem_test::fail_nth_allocation(2);
    void* a = heap::allocate(16);
    void* b = heap::allocate_zeroed(4, 4);
    void* c = heap::allocate(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr) << "the second allocation fails";
    EXPECT_NE(c, nullptr) << "and only that one";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    // Only a and c count, since a failed allocation adds nothing to the outstanding blocks.
    EXPECT_EQ(mem_test::outstanding_blocks(), before + 2);
    heap::free(a);
    heap::vector_free(c);
    heap::vector_free(nullptr);
    EXPECT_EQ(mem_test::outstanding_blocks(), before);
    // The element count is the largest size_t, so doubling it cannot be represented. The call has
    // to notice this before it allocates.
    EXPECT_EQ(heap::allocate_zeroed(~std::size_t{0}, 2), nullptr) << "a size that overflows";
}

// Whether the mapping that holds p carries the huge-page advice, from
// /proc/self/smaps; -1 when that cannot be told.
int advised_huge(const void* p)
{
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (f == nullptr) {
        return -1;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    char line[512];
    bool inside = false;
    // Stays -1 if the file ends without a VmFlags line for the mapping, so callers can tell
    // "unknown" from "not advised" (0).
    int answer = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long lo = 0, hi = 0;
        // Tells a mapping's header line, such as "7f00-7fff rw-p", from the field lines below it.
        // "Size:" fails at the first character, and "AnonHugePages:" yields only the hex digit A
        // before the missing dash. The sscanf test must come first, because its success guarantees
        // that strchr finds a dash.
        if (std::sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
            // The end address is exclusive. Every header line sets this anew, so the flag falls
            // back to false once the next mapping begins.
            inside = lo <= at && at < hi;
        } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            // The leading space makes the search match hg as a flag of its own in the
            // space-separated list.
            answer = std::strstr(line, " hg") != nullptr ? 1 : 0;
            break;
        }
    }
    std::fclose(f);
    return answer;
}

// Large blocks are advised for huge pages on their aligned interior; the
// advice changes nothing a caller sees (contents, zeroing, growth, release,
// failure injection), and small blocks are left alone.
TEST(AlignedHeap, LargeBlocksGetHugePagesAndBehaveAsBefore)
{
    const std::size_t big = std::size_t{64} << 20;
    const long before = mem_test::outstanding_blocks();
    auto* z = static_cast<unsigned char*>(heap::allocate_zeroed(big / 8, 8));
    ASSERT_NE(z, nullptr);
    bool zero = true;
    // The step is just under 4096, so every 4 KiB page is probed at least once, and the offset
    // within the page shifts by 3 bytes each time instead of always hitting the same spot.
    for (std::size_t i = 0; i < big; i += 4093) {
        zero &= z[i] == 0;
    }
    EXPECT_TRUE(zero);
    auto* p = static_cast<unsigned char*>(heap::allocate(big));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5a, big);
    // Grows the block from 64 MiB to 128 MiB. The two checks below read the first and last byte of
    // the old 64 MiB, the part that has to survive the move.
    p = static_cast<unsigned char*>(heap::reallocate(p, 2 * big));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0x5a);
    EXPECT_EQ(p[big - 1], 0x5a);
    // The kernel lists all modes here and puts the active one in brackets, so only "[never]" rules
    // the advice out.
    std::FILE* mode = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    char modes[128] = {};
    if (mode != nullptr) {
        // An unreadable mode leaves an empty text, which does not contain "[never]", so the advice
        // is still checked.
        if (std::fgets(modes, sizeof modes, mode) == nullptr) {
            modes[0] = '\0';
        }
        std::fclose(mode);
    }
    if (mode != nullptr && std::strstr(modes, "[never]") == nullptr) {
        // p + big is the middle of the 128 MiB block, far from the unaligned edges that the advice
        // may leave out. An answer of -1 skips the check.
        const int advised = advised_huge(p + big);
        if (advised >= 0) {
            EXPECT_EQ(advised, 1);
        }
    }
    // Two blocks, z and p: growing p replaced its block and did not add one.
    EXPECT_EQ(mem_test::outstanding_blocks(), before + 2);
    heap::free(p);
    heap::free(z);
    mem_test::fail_nth_allocation(1);
    EXPECT_EQ(heap::allocate(big), nullptr);
    EXPECT_EQ(mem_test::outstanding_blocks(), before);
}

// The last large block freed is handed to the next uninitialised allocation
// it fits (wasting at most half of it), once; zeroed, small, larger and
// failing allocations never get it, and switching the keeping off frees it.
TEST(AlignedHeap, LastLargeFreedBlockServesTheNextLargeAllocation)
{
    // The call returns the previous setting, kept here to be restored at the end. The second call
    // therefore reports whether the first took effect; false means retention cannot be switched on
    // in this build.
    const bool was = mem_test::set_large_block_retention(true);
    if (!mem_test::set_large_block_retention(true)) {
        GTEST_SKIP() << "large blocks are not kept under AddressSanitizer";
    }
    const std::size_t big = std::size_t{80} << 20;
    const long before = mem_test::outstanding_blocks();
    auto* p = static_cast<unsigned char*>(heap::allocate(big));
    ASSERT_NE(p, nullptr);
    heap::free(p);
    // A kept block is no longer outstanding, although its memory has not been handed back.
    EXPECT_EQ(mem_test::outstanding_blocks(), before);

    // With 80 MiB kept, none of these four may receive it: 240 MiB does not fit, 20 MiB is far too
    // small, and 39 MiB would waste 41 MiB, just over half. The zeroed request has the right size
    // but must not see old contents.
    void* larger = heap::allocate(3 * big);
    void* smaller = heap::allocate(big / 4);
    void* fitting_badly = heap::allocate(big / 2 - (std::size_t{1} << 20));
    auto* zeroed = static_cast<unsigned char*>(heap::allocate_zeroed(big, 1));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_TRUE(larger != p && smaller != p && fitting_badly != p && zeroed != p);
    EXPECT_EQ(zeroed[0] | zeroed[big / 2] | zeroed[big - 1], 0);
    // The kept block would fit this request, so a NULL result shows that the injected failure is
    // tested before the kept block is looked at. The block must remain kept for the allocation
    // that follows.
    mem_test::fail_all_allocations(true);
    EXPECT_EQ(heap::allocate(big), nullptr) << "failure injection comes first";
    mem_test::fail_all_allocations(false);

    // 4096 bytes less than the kept size, so the block fits with little waste and comes back at
    // the same address.
    auto* again = static_cast<unsigned char*>(heap::allocate(big - 4096));
    EXPECT_EQ(again, p);
    void* next = heap::allocate(big);
    EXPECT_NE(next, p) << "a kept block is handed out once";
    std::memset(again, 0x33, big - 4096);
    EXPECT_EQ(again[big - 4097], 0x33);
    // Six are live: larger, smaller, fitting_badly, zeroed, again and next. The reused block
    // counts again like any other.
    EXPECT_EQ(mem_test::outstanding_blocks(), before + 6);
    for (void* q : {larger, smaller, fitting_badly, static_cast<void*>(zeroed), static_cast<void*>(again), next}) {
        heap::free(q);
    }
    EXPECT_EQ(mem_test::outstanding_blocks(), before);
    // True is the previous setting, not a sign of success. Switching off here also releases
    // whatever the frees above left in the keep, before the original setting is restored.
    EXPECT_TRUE(mem_test::set_large_block_retention(false));
    mem_test::set_large_block_retention(was);
}

TEST(AlignedHeapThreads, LargeBlocksMadeAndFreedOnManyThreads)
{
    // Retention makes the threads compete for the kept block. The test does not skip if it cannot
    // be switched on, because its checks hold either way.
    const bool was = mem_test::set_large_block_retention(true);
    const std::size_t big = std::size_t{33} << 20;
    const long before = mem_test::outstanding_blocks();
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto* p = static_cast<unsigned char*>(heap::allocate(big));
                if (p == nullptr) {
                    ++bad;
                    continue;
                }
                // Each thread marks both ends of its block with its own number. If one block were
                // handed to two threads at once, one of them could read back the other's number.
                p[0] = p[big - 1] = static_cast<unsigned char>(t);
                // The comparison yields 0 or 1, which is added to the atomic. Failures are only
                // counted in the threads and checked once after the join.
                bad += p[0] != t || p[big - 1] != t;
                heap::free(p);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(mem_test::outstanding_blocks(), before);
    mem_test::set_large_block_retention(was);
}

TEST(MemorySettings, NumberedSettings)
{
    using foundation::core::mem::manager::set_setting;
    using foundation::core::mem::manager::setting;
    EXPECT_FALSE(setting(4));
    set_setting(4, true);
    EXPECT_TRUE(setting(4));
    // Setting 4 is on at this point, so this shows that numbers do not affect each other.
    EXPECT_FALSE(setting(3));
    set_setting(4, false);
    EXPECT_FALSE(setting(4));
    // Numbers 0 and 99 simply read as off.
    EXPECT_FALSE(setting(0));
    EXPECT_FALSE(setting(99));
}

class Catalog : public ::testing::Test {
protected:
    // Initialisation outlives a single test, so it is undone after each one. The tests that expect
    // fallback text or a failing first initialisation would otherwise depend on the order they run
    // in.
    void TearDown() override { fl::i18n::test::reset_initialization(); }
};

TEST_F(Catalog, FallbackTextIsTheIdentifierWithItsArguments)
{
    resource_core::BaseMsgID id("NUMORA:test", "fallbackOnly", 4);
    id.set_argument(0, resource_core::MsgArg(std::int64_t{-5}));
    // The index names the variant alternative outright: 1 holds narrow text and 2 holds UTF-16
    // text. Both come out unquoted in the fallback.
    id.set_argument(1, resource_core::MsgArg(std::in_place_index<1>, "text"));
    id.set_argument(2, resource_core::MsgArg(std::in_place_index<2>, u"wide"));
    id.set_argument(3, resource_core::MsgArg(0.5));
    EXPECT_EQ(fl::i18n::MessageCatalog::get_message(id), u"NUMORA:test:fallbackOnly(-5, text, wide, 0.5)");
    // Without arguments the parentheses are left out as well.
    EXPECT_EQ(fl::i18n::MessageCatalog::get_message(resource_core::BaseMsgID("NUMORA:test", "none", 0)),
              u"NUMORA:test:none");
}

TEST_F(Catalog, TextsAreUsedOnlyOnceInitialised)
{
    // The key is the catalog and the identifier joined by a colon. Registering alone changes
    // nothing: the first lookup below still gives the fallback form.
    fl::i18n::MessageCatalog::register_text("NUMORA:test:filled", "{1} before {0}; {7} and {x} stay");
    resource_core::BaseMsgID id("NUMORA:test", "filled", 2);
    id.set_argument(0, resource_core::MsgArg(std::in_place_index<1>, "first"));
    id.set_argument(1, resource_core::MsgArg(std::int64_t{2}));
    EXPECT_EQ(fl::i18n::MessageCatalog::get_message(id), u"NUMORA:test:filled(first, 2)");
    fl::i18n::MessageCatalog::MessageCatalogInit(fl::filesystem::get_install_path());
    // Placeholders go by argument number, not by position, so {1} becomes 2 and {0} becomes first.
    // {7} is beyond the two arguments and {x} is not a number, so both are copied as they stand.
    EXPECT_EQ(fl::i18n::MessageCatalog::get_message(id), u"2 before first; {7} and {x} stay");
}

TEST_F(Catalog, InjectedInitialisationFailures)
{
    const int calls = fl::i18n::test::init_calls();
    fl::i18n::test::fail_next_inits(1);
    EXPECT_THROW(fl::i18n::MessageCatalog::MessageCatalogInit(u"."), std::runtime_error);
    // A failed attempt must leave the catalog uninitialised, so that the next call tries again.
    EXPECT_FALSE(fl::i18n::MessageCatalog::is_initialized());
    EXPECT_NO_THROW(fl::i18n::MessageCatalog::MessageCatalogInit(u"."));
    EXPECT_TRUE(fl::i18n::MessageCatalog::is_initialized());
    // The failed attempt counts too: one that throws and one that succeeds make two.
    EXPECT_EQ(fl::i18n::test::init_calls(), calls + 2);
}

TEST(TextConversion, RoundTripAndIllFormedInput)
{
    // Covers a one-byte, a two-byte and a four-byte UTF-8 sequence; the last becomes a surrogate
    // pair in UTF-16.
    EXPECT_EQ(fl::i18n::utf8_to_ustring("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00e9\U0001F600");
    EXPECT_EQ(fl::i18n::ustring_to_utf8(u"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // The byte FF cannot occur in UTF-8. It turns into one replacement character and its
    // neighbours are kept.
    EXPECT_EQ(fl::i18n::utf8_to_ustring("x\xFFy"), u"x\uFFFDy");
    // A high surrogate with no partner. It is built from a number because a universal character
    // name may not denote a surrogate; the result is U+FFFD in UTF-8.
    EXPECT_EQ(fl::i18n::ustring_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(InstanceStore, EntriesRefusalAndTheEndOfAnInstance)
{
    using Store = foundation::usm::Detail<foundation::usm::scope::Wyn>;
    // Static, so the lambda below needs no capture and can convert to a plain function pointer. It
    // is reset on the next line because its value would survive a repeated run of the test.
    static int destroyed = 0;
    destroyed = 0;
    auto deleter = [](void* p) {
        ++destroyed;
        delete static_cast<int*>(p);
    };
    const std::size_t id = Store::getNextID();
    EXPECT_NE(Store::getNextID(), id);
    EXPECT_EQ(Store::find(id), nullptr);
    EXPECT_THROW(Store::findOrThrow(id), foundation::usm::DoesNotExistTypeError);
    EXPECT_THROW(Store::findOrInsert(id, []() -> int* { throw std::bad_alloc(); }, deleter), std::bad_alloc);
    EXPECT_EQ(Store::find(id), nullptr) << "a throwing maker stores nothing";
    void* v = Store::findOrInsert(id, [] { return new int(5); }, deleter);
    // The entry exists, so the stored 5 is returned. Had a 6 been made and then released, the
    // deleter count of 1 checked further down would be too high.
    EXPECT_EQ(Store::findOrInsert(id, [] { return new int(6); }, deleter), v);
    EXPECT_EQ(*static_cast<int*>(Store::findOrThrow(id)), 5);

    foundation::usm::test::refuse_lookups(true);
    EXPECT_THROW(Store::find(id), foundation::usm::TypeError);
    EXPECT_THROW(Store::insert(id, nullptr, nullptr), foundation::usm::TypeError);
    foundation::usm::test::refuse_lookups(false);

    // A value made but refused by the store is released, not lost.
    const std::size_t other = Store::getNextID();
    // The maker itself turns refusal on, so the first lookup still passes and only the storing of
    // the new value fails. That is the one moment when the value exists but the store does not own
    // it yet.
    EXPECT_THROW(Store::findOrInsert(other,
                                     [] {
                                         foundation::usm::test::refuse_lookups(true);
                                         return new int(8);
                                     },
                                     deleter),
                 foundation::usm::TypeError);
    foundation::usm::test::refuse_lookups(false);
    // This one call is for the refused 8. Replacing the 5 makes it two, and ending the instance
    // releases the 7 as the third.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Store::find(other), nullptr);

    Store::insert(id, new int(7), deleter);
    EXPECT_EQ(destroyed, 2) << "the replaced entry";
    foundation::usm::test::end_instance();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(Store::find(id), nullptr);
}

std::string format(std::size_t size, const char* fmt, ...)
{
    char buf[64];
    // The filler makes a missing terminator visible, since the buffer would otherwise happen to
    // contain zeros. Callers must keep size at 64 or below, the length of buf.
    std::memset(buf, 'Z', sizeof buf);
    std::va_list ap;
    va_start(ap, fmt);
    const int n = utVSNprintf(buf, size, fmt, ap);
    va_end(ap);
    // The result is the length actually stored, unlike vsnprintf, which returns the length the
    // full text would need. For "12-ab" cut to a size of 4 that is 3, not 5.
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buf));
    return buf;
}

TEST(Ut, VSNprintfCutsAndTerminates)
{
    EXPECT_EQ(format(64, "%d-%s", 12, "ab"), "12-ab");
    // The size includes the terminator: 4 leaves room for three characters, and 1 leaves room for
    // none.
    EXPECT_EQ(format(4, "%d-%s", 12, "ab"), "12-");
    EXPECT_EQ(format(1, "%s", "abc"), "");
    EXPECT_EQ(format(64, nullptr), "");
    // Compares the pointers, not the characters: equal text from two different buffers must give
    // the same address.
    EXPECT_EQ(ut_symtab_add("name"), ut_symtab_add(std::string("name").c_str()));
    EXPECT_STREQ(ut_symtab_add(nullptr), "");
}

TEST(Diagnostics, SwitchDemangleAndStackTrace)
{
    foundation::core::diag::set_fl_diag_terminate(true);
    EXPECT_TRUE(foundation::core::diag::fl_diag_terminate());
    foundation::core::diag::set_fl_diag_terminate(false);
    EXPECT_FALSE(foundation::core::diag::fl_diag_terminate());
    namespace d = foundation::core::diag::detail;
    // The leading asterisk is dropped before demangling. Text that is not a mangled name is
    // returned unchanged, as the third case shows.
    EXPECT_EQ(d::demangle_typeid_name("*N3foo3BarE"), "foo::Bar");
    // The expected spelling is that of libstdc++ with its __cxx11 namespace, so this line depends
    // on the standard library in use.
    EXPECT_EQ(d::demangle_typeid_name(typeid(std::string)), "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >");
    EXPECT_EQ(d::demangle_typeid_name("not mangled"), "not mangled");
    foundation::core::diag::stacktrace_base trace;
    trace.capture();
    EXPECT_GT(trace.size(), 0u);
    EXPECT_LE(trace.size(), foundation::core::diag::stacktrace_base::max_frames);
    EXPECT_NE(trace.format().find("#0"), std::string::npos);
}

TEST(DiagnosticsDeathTest, TerminatePrintsWhereAndAborts)
{
    // The statement runs in a child process, so the abort does not end the test program. The
    // pattern is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(foundation::core::diag::terminate("bad state", "somefile", 12, "void f()"),
                 "bad state \\(somefile:12, void f\\(\\)\\)");
}

TEST(Features, TestValuesOverrideTheEnvironment)
{
    namespace ft = foundation::feature::test;
    // Clears overrides and read counts left by other tests; the count of 2 below depends on
    // starting from zero.
    ft::clear();
    ::setenv("FL_FEATURE_PlatformTestFlag", "3", 1);
    foundation::feature::Feature f("PlatformTestFlag");
    EXPECT_EQ(f.get(), 3);
    ft::set("PlatformTestFlag", 9);
    // The same object now gives 9, so the value is looked up on each get and not fixed at
    // construction. The override wins although the environment still says 3.
    EXPECT_EQ(f.get(), 9);
    // One read for each get, the one answered by the environment and the one answered by the
    // override; set does not count.
    EXPECT_EQ(ft::reads("PlatformTestFlag"), 2);
    EXPECT_EQ(foundation::feature::Feature("NeverSetFlag").get(), 0);
    ::unsetenv("FL_FEATURE_PlatformTestFlag");
    ft::clear();
}

TEST(Logging, CaptureByChannel)
{
    foundation::log::basic_diagnostic_logger a("test::a");
    foundation::log::basic_diagnostic_logger b("test::b");
    foundation::log::test::start_capture();
    a.log(8, "one");
    b.log(16, "two");
    foundation::log::test::stop_capture();
    a.log(8, "not captured");
    // A channel name selects that logger's records only. Without a name both captured records come
    // back, and the message logged after the stop is in neither result.
    const auto records = foundation::log::test::captured("test::b");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, 16);
    EXPECT_EQ(records[0].message, "two");
    EXPECT_EQ(foundation::log::test::captured().size(), 2u);
}

TEST(Exceptions, OutOfMemoryForms)
{
    EXPECT_THROW(throw foundation::core::except::bad_alloc(), std::bad_alloc);
    try {
        // The wrapped exception must be catchable as the util type. Any other type would escape
        // the handler and fail the test.
        throw foundation::core::except::detail::legacy(foundation::core::except::bad_alloc());
    } catch (const util::detail::legacy_bad_alloc_impl& e) {
        EXPECT_NE(std::string(e.what()).find("Out of memory"), std::string::npos);
    }
    Tarnwheel::System::SimpleException s("a:b", "caf\xC3\xA9");
    EXPECT_EQ(s.GetUnicodeMessageTxt(), u"caf\u00e9");
    EXPECT_STREQ(s.what(), "caf\xC3\xA9");
    // Clones through the interface, where the concrete type is no longer visible. The rethrow
    // below must still throw SimpleException, so the clone keeps its full type; the unique_ptr
    // owns it.
    const foundation::core::except::IUserException& u = s;
    std::unique_ptr<foundation::core::except::IException> clone(u.clone());
    EXPECT_THROW(clone->rethrow(), Tarnwheel::System::SimpleException);
}

}  // namespace
