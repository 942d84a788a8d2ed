// Char arrays from and to text in a standalone program (the local code page
// is whatever the machine has; the page-dependent cases run in text/env).
#include "support/text_support.h"

#include <unicode/ustring.h>

#include <cstdlib>
#include <string>

#include "memory/create.h"
#include "access/last_error.h"
#include "access/published_text.h"
#include "data/text/from_text.h"
#include "data/text/to_text.h"
#include "memory/alloc_list.h"
#include "support/error_id.h"
#include "except/except.h"
#include "mem/mem.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
using text_test::Arr;
using text_test::dims_of;
using text_test::units_of;

// One creator call and its expected array. The count n rules, not a terminator, because bytes may
// hold NULs of its own.
struct CreateCase {
    const char* name;
    const char* bytes;
    std::size_t n;
    std::vector<std::uint64_t> dims;
    std::u16string units;
};

TEST(StringFromText, Utf8CreatorsTable)
{
    // Byte count and width differ as soon as text is not ASCII: five bytes give four units for the
    // two-byte row, and four bytes give two units for the astral one. A zero count gives 0x0 even
    // though the pointer has text behind it.
    const CreateCase cases[] = {
        {"empty count", "abc", 0, {0, 0}, u""},
        {"ascii", "abc", 3, {1, 3}, u"abc"},
        {"two-byte", "caf\xc3\xa9", 5, {1, 4}, u"caf\u00e9"},
        {"astral becomes a pair", "\xf0\x9f\x98\x80", 4, {1, 2}, u"\U0001F600"},
        {"embedded NUL kept with a count", "a\0b", 3, {1, 3}, std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Arr a(api::ryCreateStringFromNChars(c.bytes, c.n));
        // Stops the test here, since the checks below dereference the array.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->class_id_, ryCHAR_CLASS);
        EXPECT_EQ(dims_of(a.get()), c.dims);
        EXPECT_EQ(units_of(a.get()), c.units);
    }
    // A null pointer is accepted as empty text by the terminated form and gives 0x0.
    Arr null_text(api::ryCreateString(nullptr));
    EXPECT_EQ(dims_of(null_text.get()), (std::vector<std::uint64_t>{0, 0}));
    Arr utf8(api::ryCreateString_UTF8(u8"\u03bcm"));
    EXPECT_EQ(units_of(utf8.get()), u"\u03bcm");
}

TEST(StringFromText, InvalidStrictUtf8IsItsOwnError)
{
    // The unary plus turns both lambdas into plain function pointers, which gives the braced list
    // a single element type. The inputs cover a byte that cannot occur in UTF-8 and a two-byte
    // sequence cut short.
    for (auto make : {+[] { return api::ryCreateString("ab\xff"); },
                      +[] { return api::ryCreateString_UTF8(reinterpret_cast<const char8_t*>("\xc3")); }}) {
        try {
            // Owns the array should a creator wrongly succeed, so the failing test does not leak
            // it.
            Arr a(make());
            FAIL() << "no error";
        } catch (const foundation::core::except::IUserException& e) {
            EXPECT_EQ(e.GetID(), "NUMORA:matrix:invalidUTF8");
            const std::string what = e.what();
            // rfind with start 0 can match at the front alone, which makes this a prefix test. The
            // prefix names ryCreateString for both entry points.
            EXPECT_EQ(what.rfind("ryCreateString called with non-UTF-8 input: ", 0), 0u) << what;
        }
    }
}

TEST(StringFromText, ByteLimit)
{
    // Checked before anything is read: the text pointer is never touched.
    const char* never_read = reinterpret_cast<const char*>(16);
    // One byte past the limit is the smallest refused count. Address 16 is not readable, so a
    // creator that looked at the text before the count would crash here.
    EXPECT_THROW(api::ryCreateStringFromNChars(never_read, matrix::detail::text::max_text_bytes + 1),
                 foundation::core::except::IMsgIDException);
    // The shared creator checks the limit itself, so it also holds for calls that do not come
    // through the entry point above.
    EXPECT_THROW(matrix::detail::text::create_string_n(nullptr, never_read, std::size_t{1} << 40),
                 foundation::core::except::IMsgIDException);
}

TEST(StringFromText, FirstPassBoundary)
{
    // 1,024 units fit the stack pass; 1,025 take the second decoding.
    for (std::size_t units : {1023u, 1024u, 1025u, 5000u}) {
        std::string s;
        for (std::size_t i = 0; i < units; ++i) {
            // Every third unit is a two-byte letter, so bytes and units drift apart: 1,024 units
            // take 1,366 bytes. The boundary is thus tested in units, and a creator that compared
            // bytes with it would switch at another length.
            s += (i % 3 == 0) ? "\xce\xbc" : "x";
        }
        Arr a(api::ryCreateStringFromNChars(s.data(), s.size()));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->numel(), units);
        const std::u16string u = units_of(a.get());
        EXPECT_EQ(u[0], u'\u03bc');
        // The last unit is the one lost by an off-by-one at the boundary. With 1,024 units index
        // 1023 is a multiple of 3 and holds the letter; with 1,025 index 1024 is not and holds
        // 'x'.
        EXPECT_EQ(u[units - 1], (units - 1) % 3 == 0 ? u'\u03bc' : u'x');
    }
}

// ASCII of any length, and long multi-byte text, each decoded into the
// array directly: the same units as the piece-by-piece expectation, and a
// long invalid text refused (strict) or read in the local page ("auto").
TEST(StringFromText, AsciiAndLongTextsKeepTheirUnits)
{
    // A character in both encodings, so the expected units are assembled without the decoder under
    // test.
    struct Piece {
        const char* bytes;
        const char16_t* units;
    };
    const Piece ascii[] = {{"x", u"x"}};
    // The pieces take one, two, three and four bytes and give one, one, one and two units. None of
    // them lets a double-byte local page claim the text under "auto", so the result does not hang
    // on the machine's page.
    const Piece mixed[] = {{"x", u"x"}, {"\xce\xbc", u"\u03bc"}, {"\xe4\xb8\xad", u"\u4e2d"}, {"\xf0\x9f\x98\x80", u"\U0001F600"}};
    // Cycles through the pieces: 16 repeats of the mixed set give 40 bytes and 20 units. It
    // appends, so both strings must start empty.
    auto build = [](const Piece* pieces, std::size_t count, std::size_t repeat, std::string& bytes,
                    std::u16string& units) {
        for (std::size_t i = 0; i < repeat; ++i) {
            bytes += pieces[i % count].bytes;
            units += pieces[i % count].units;
        }
    };
    for (std::size_t repeat : {1u, 16u, 1025u, 100000u}) {
        for (bool multi : {false, true}) {
            std::string bytes;
            std::u16string units;
            build(multi ? mixed : ascii, multi ? 4 : 1, repeat, bytes, units);
            Arr a(api::ryCreateStringFromNChars(bytes.data(), bytes.size()));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(dims_of(a.get()), (std::vector<std::uint64_t>{1, units.size()})) << repeat << multi;
            EXPECT_EQ(units_of(a.get()), units) << repeat << multi;
            // For valid text of these letters "auto" has to agree with the strict creator at each
            // length.
            Arr automatic(matrix::detail::text::create_string_n("auto", bytes.data(), bytes.size()));
            EXPECT_EQ(units_of(automatic.get()), units) << repeat << multi;
        }
    }
    // The bad byte lies far behind the first 1,024 units, so a check of the beginning alone would
    // let it pass.
    std::string bad(5000, 'a');
    bad[4000] = '\xff';
    EXPECT_THROW(Arr(api::ryCreateStringFromNChars(bad.data(), bad.size())),
                 foundation::core::except::IMsgIDException);
    // What the bad byte becomes depends on the local page, so the checks stay with what holds for
    // any: an array comes back, its length fits its units and the ASCII start is kept.
    Arr local(matrix::detail::text::create_string_n("auto", bad.data(), bad.size()));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->numel(), text_test::units_of(local.get()).size());
    EXPECT_EQ(units_of(local.get())[0], u'a');
}

// Every length around the 8- and 16-byte steps of the ASCII scan, all ASCII
// and with one two-byte letter at every position: the scan must see the high
// byte wherever it falls (a missed one would give one unit per byte), and
// every unit of an ASCII text must be widened, the overlapping last step too.
TEST(StringFromText, AsciiScanSeesEveryByte)
{
    for (std::size_t n = 1; n <= 40; ++n) {
        std::string bytes;
        std::u16string units;
        for (std::size_t i = 0; i < n; ++i) {
            // The values run from '!' to '~', all printable ASCII. As 7 and 94 share no factor,
            // the up to 40 bytes are all different, and a unit copied from the wrong place cannot
            // go unnoticed.
            bytes += static_cast<char>('!' + (i * 7) % 94);
            units += static_cast<char16_t>('!' + (i * 7) % 94);
        }
        Arr ascii(api::ryCreateStringFromNChars(bytes.data(), n));
        EXPECT_EQ(units_of(ascii.get()), units) << n;
        // The bound leaves room for both bytes of the letter; for n = 1 the loop does not run.
        for (std::size_t at = 0; at + 1 < n; ++at) {
            std::string with = bytes;
            with[at] = '\xc3';
            with[at + 1] = '\xa9';
            // Two bytes turn into one unit, so the tail resumes at at + 2. With n = 5 and at = 1
            // that is unit 0, the letter, then units 3 and 4: four units in all. At the last
            // position substr starts at the end, which is allowed and gives an empty tail.
            const std::u16string want = units.substr(0, at) + u"\u00e9" + units.substr(at + 2);
            Arr a(api::ryCreateStringFromNChars(with.data(), n));
            EXPECT_EQ(units_of(a.get()), want) << n << " at " << at;
        }
    }
}

TEST(StringFromText, Utf16CopiedUnchecked)
{
    // The final 0 ends the text, so three units are expected, with the unpaired surrogate
    // unchanged.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    Arr a(api::ryCreateString_UTF16(lone));
    EXPECT_EQ(units_of(a.get()), std::u16string(lone, 3));
    // A null pointer is fine as long as the count is zero; the result is the usual 0x0.
    Arr e(api::ryCreateStringFromNChars_UTF16(nullptr, 0));
    EXPECT_EQ(dims_of(e.get()), (std::vector<std::uint64_t>{0, 0}));
    // A count without text is refused, in standalone mode as NULL.
    EXPECT_EQ(api::ryCreateStringFromNChars_UTF16(nullptr, 3), nullptr);
}

// Outside library mode the published creators give NULL only for exhausted
// memory; their other errors reach the caller.
TEST(StringFromText, PublishedCreatorsPassTheirErrors)
{
    // The text has a single byte, so the count must be refused before any of it is read.
    EXPECT_EQ(test_support::error_id([] {
                  api::published::ryCreateStringFromNChars("x", matrix::detail::text::max_text_bytes + 1);
              }),
              "NUMORA:p64bitsize");
    EXPECT_THROW(api::published::ryCreateStringFromNChars(nullptr, 2), std::exception);
    // Built before allocations are made to fail, because the string needs memory too. Its 3,000
    // units also exceed the stack pass.
    std::string big(3000, 'a');
    foundation::core::mem::test::fail_all_allocations(true);
    ryArray_tag* none = api::published::ryCreateStringFromNChars(big.data(), big.size());
    // The switch is turned off before any assertion runs, since reporting a failure may itself
    // allocate.
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_EQ(none, nullptr);
    // Creation works again afterwards, so the failed call left nothing behind that blocks the next
    // one.
    Arr ok(api::published::ryCreateString("plain"));
    EXPECT_EQ(units_of(ok.get()), u"plain");
}

TEST(StringFromText, OutOfMemoryGivesNull)
{
    std::string big(3000, 'a');
    foundation::core::mem::test::fail_all_allocations(true);
    // The unpublished creator reports exhausted memory the same way, as NULL and not as an
    // exception.
    Arr a(api::ryCreateStringFromNChars(big.data(), big.size()));
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_EQ(a, nullptr);
}

TEST(StringFromText, ColonIndexIsAOneUnitString)
{
    Arr a(api::ryCreateColonIndex());
    EXPECT_EQ(units_of(a.get()), u":");
    EXPECT_EQ(dims_of(a.get()), (std::vector<std::uint64_t>{1, 1}));
}

// Builds a char array from units already in column-major order. The product of dims must be at
// least the length of u, as the copy does not check it.
Arr chars(const std::u16string& u, std::vector<std::uint64_t> dims)
{
    Arr a(api::ryCreateCharArray(dims.size(), dims.data()));
    // An empty array may have no data block, so nothing is copied then.
    if (!u.empty()) {
        std::memcpy(a->pdata_, u.data(), u.size() * 2);
    }
    return a;
}

TEST(StringToText, WholeArrayForms)
{
    Arr a = chars(std::u16string(u"ab\0cd", 5), {1, 5});
    // The returned text belongs to the caller and goes back through ryFreeEx, hence the custom
    // deleter.
    std::unique_ptr<char, void (*)(void*)> c(api::ryArrayToString(a.get()), &api::ryFreeEx);
    // The array is converted whole, but a C string ends for its reader at the embedded NUL. Only
    // the std::string form below can show all five characters.
    EXPECT_STREQ(c.get(), "ab");
    std::unique_ptr<char16_t, void (*)(void*)> u(api::ryArrayToString_UTF16(a.get()), &api::ryFreeEx);
    EXPECT_EQ(std::u16string(u.get()), u"ab");
    EXPECT_EQ(api::ryArrayToStdString(a.get()), std::string("ab\0cd", 5));

    Arr e = chars(u"", {0, 0});
    // An empty char array gives an allocated empty string that must be freed. NULL is kept for
    // arguments that are not char arrays.
    std::unique_ptr<char, void (*)(void*)> ec(api::ryArrayToString(e.get()), &api::ryFreeEx);
    EXPECT_STREQ(ec.get(), "");
    std::unique_ptr<char16_t, void (*)(void*)> eu(api::ryArrayToString_UTF16(e.get()), &api::ryFreeEx);
    EXPECT_EQ(eu.get()[0], 0);

    Arr d(api::ryCreateDoubleMatrix(1, 1, ryREAL));
    EXPECT_EQ(api::ryArrayToString(d.get()), nullptr);
    EXPECT_EQ(api::ryArrayToString(nullptr), nullptr);
    // A std::string cannot be NULL, so here a wrong class looks the same as empty text.
    EXPECT_EQ(api::ryArrayToStdString(d.get()), "");
    EXPECT_EQ(api::ryCharMatrixToStrings_UTF8(d.get()), nullptr);
    EXPECT_EQ(api::ryCharMatrixToStrings_UTF16(nullptr), nullptr);

    Arr e9 = chars(u"\u00e9", {1, 1});
    std::unique_ptr<char, void (*)(void*)> u8s(api::ryArrayToString(e9.get()), &api::ryFreeEx);
    EXPECT_STREQ(u8s.get(), "\xc3\xa9");
}

// Frees the rows first and the list last, as the list holds the pointers to them. The walk ends at
// the first NULL, so the list must be complete: with a gap in the middle, the rows behind it would
// leak.
template <class T>
void free_rows(T** rows)
{
    for (T** p = rows; *p != nullptr; ++p) {
        api::ryFreeEx(*p);
    }
    api::ryFreeEx(rows);
}

TEST(StringToText, RowForms)
{
    // 3 by 4, column-major: rows "ab  ", "cd e", "fxxx" (trailing blanks kept).
    Arr a = chars(u"acfbdx  x ex", {3, 4});
    // Row r takes the units at r, r + 3, r + 6 and r + 9: row 1 reads 'c', 'd', a blank and 'e'.
    char** rows = api::ryCharMatrixToStrings_UTF8(a.get());
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows[0], "ab  ");
    EXPECT_STREQ(rows[1], "cd e");
    EXPECT_STREQ(rows[2], "fxxx");
    EXPECT_EQ(rows[3], nullptr);
    free_rows(rows);

    Arr nd = chars(u"abcdefghijkl", {2, 3, 2});
    char16_t** urows = api::ryCharMatrixToStrings_UTF16(nd.get());
    ASSERT_NE(urows, nullptr);
    // Further dimensions are laid side by side, so 2x3x2 reads as 2 rows of 6. Row 0 takes every
    // second unit from index 0, across both pages.
    EXPECT_EQ(std::u16string(urows[0]), u"acegik");
    EXPECT_EQ(std::u16string(urows[1]), u"bdfhjl");
    EXPECT_EQ(urows[2], nullptr);
    free_rows(urows);

    Arr e = chars(u"", {0, 0});
    char** none = api::ryCharMatrixToStrings_UTF8(e.get());
    // No rows still means a list, holding just its NULL terminator, and the caller has to free it.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
    api::ryFreeEx(none);
}

// An allocator that fails its k-th call and records what is outstanding.
struct CountingAllocator {
    // Zero-based index of the call to fail; -1 matches none, because calls counts up from 0.
    static inline int fail_at = -1;
    static inline int calls = 0;
    static inline int live = 0;
    static void* alloc(std::size_t n)
    {
        // The failing call is counted too, but live stays as it is since no block was handed out.
        if (calls++ == fail_at) {
            return nullptr;
        }
        ++live;
        return std::malloc(n);
    }
    static void release(void* p)
    {
        // Must not be called with NULL: live would drop although no block was returned.
        --live;
        std::free(p);
    }
};

// A row that cannot be allocated: the UTF-8 form leaves that row NULL and
// keeps the others, the UTF-16 form releases everything. A list that
// cannot be allocated gives NULL in both.
TEST(StringToText, RowFormsWhenARowFails)
{
    Arr a = chars(u"abcdef", {3, 2});
    const char* const want[] = {"ad", "be", "cf"};
    // Call 0 asks for the list and calls 1 to 3 for the rows, so k = 2 fails row 1, "be".
    for (int k = 0; k < 4; ++k) {
        CountingAllocator::fail_at = k;
        CountingAllocator::calls = 0;
        CountingAllocator::live = 0;
        char** rows =
            api::ryCreateUTF8CStrArrayFromMatrix(a.get(), &CountingAllocator::alloc, &CountingAllocator::release);
        if (k == 0) {
            EXPECT_EQ(rows, nullptr);
            EXPECT_EQ(CountingAllocator::live, 0);
        } else {
            ASSERT_NE(rows, nullptr) << k;
            for (int r = 0; r < 3; ++r) {
                if (r == k - 1) {
                    EXPECT_EQ(rows[r], nullptr) << k;
                } else {
                    ASSERT_NE(rows[r], nullptr) << k;
                    EXPECT_STREQ(rows[r], want[r]) << k;
                }
            }
            EXPECT_EQ(rows[3], nullptr);
            EXPECT_EQ(CountingAllocator::live, 3) << k;  // the list and two rows
            // free_rows cannot be used here: it would stop at the missing row, and it frees
            // through another allocator than the one passed in.
            for (int r = 0; r < 3; ++r) {
                if (rows[r] != nullptr) {
                    CountingAllocator::release(rows[r]);
                }
            }
            CountingAllocator::release(rows);
        }
        // Counting starts over, so k means the same request for the UTF-16 form.
        CountingAllocator::calls = 0;
        CountingAllocator::live = 0;
        EXPECT_EQ(api::ryCreateUTF16CStrArrayFromMatrix(a.get(), &CountingAllocator::alloc,
                                                        &CountingAllocator::release),
                  nullptr)
            << k;
        // Rows made before the failing one and the list itself must all have been given back.
        EXPECT_EQ(CountingAllocator::live, 0) << k;
    }
}

TEST(StringToText, GetNCharsReturnsTheFullLength)
{
    Arr a = chars(u"abcdef", {1, 6});
    char buf[3] = {'x', 'x', 'x'};
    // The result is the array's length, not the number of characters stored: 6 for a buffer of 3.
    EXPECT_EQ(api::deprecated::ryGetNChars(a.get(), buf, 3), 6);
    // The three places all go to text, and the string is built with a length because no terminator
    // fits.
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(api::deprecated::ryGetNChars(nullptr, buf, 3), 0);
    // A buffer size the converter cannot count is refused, not cut down.
    for (const std::size_t n : {std::size_t{1} << 31, ~std::size_t{0}}) {
        // The buffer really has 3 bytes, so the size must be refused before anything is written.
        // 2^31 is the first value beyond a signed 32-bit count.
        EXPECT_EQ(test_support::error_id([&] { api::deprecated::ryGetNChars(a.get(), buf, n); }), "NUMORA:p64bitsize");
    }
}

TEST(StringToText, PublishedFormsUseTheTrackedHeap)
{
    Arr a = chars(u"hi", {1, 2});
    char* s = api::published::ryArrayToUTF8String(a.get());
    EXPECT_STREQ(s, "hi");
    // The published form is paired with ryFree, unlike the forms above, which are released with
    // ryFreeEx.
    api::ryFree(s);
}

}  // namespace
