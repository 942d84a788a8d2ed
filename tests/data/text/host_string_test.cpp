// The host string interface: rows, matrices and cells from strings, the
// readers, and the mapping of converter failures.
#include "support/text_support.h"

#include "access/accessors.h"
#include "memory/create.h"
#include "data/text/host_string.h"
#include "except/internal_exception.h"
#include "mem/mem.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
using text_test::Arr;
using text_test::dims_of;
using text_test::units_of;

// Widths are settled after all strings are known: the longest one sets the column count, and
// shorter rows are filled up with zero units, not blanks.
TEST(HostString, CharMatrixFromStrings)
{
    Arr m = matrix::create(std::vector<std::u16string>{u"ab", u"", u"cde"});
    EXPECT_EQ(dims_of(m.get()), (std::vector<std::uint64_t>{3, 3}));
    // column-major: a . c | b . d | 0 . e
    EXPECT_EQ(units_of(m.get()), std::u16string(u"a\0cb\0d\0\0e", 9));
    // An empty list has no row to take a width from, so the result is a 0x0 char array and not an
    // error.
    Arr e = matrix::create(std::vector<std::u16string>{});
    EXPECT_EQ(dims_of(e.get()), (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(e->class_id_, ryCHAR_CLASS);
    // The width counts decoded units, not bytes: the first string has five bytes but four units,
    // which gives 2x4.
    Arr bytes = matrix::create(std::vector<std::string>{"caf\xc3\xa9", "x"});
    EXPECT_EQ(dims_of(bytes.get()), (std::vector<std::uint64_t>{2, 4}));
    // Where wchar_t has 32 bits this is a single wide character, yet it has to come out as a
    // surrogate pair.
    Arr wide = matrix::create(std::vector<std::wstring>{L"\U0001F600"});
    EXPECT_EQ(units_of(wide.get()), u"\U0001F600");
}

TEST(HostString, Rows)
{
    Arr r = matrix::create(u"xyz", 3);
    EXPECT_EQ(units_of(r.get()), u"xyz");
    // The cast picks the char16_t overload. A null pointer wins over its count: the 4 is ignored
    // and nothing is read.
    EXPECT_EQ(dims_of(matrix::create(static_cast<const char16_t*>(nullptr), 4).get()),
              (std::vector<std::uint64_t>{0, 0}));
    // For narrow text the count is in bytes, so 5 covers both bytes of the last letter.
    Arr b = matrix::create("caf\xc3\xa9", 5);
    EXPECT_EQ(units_of(b.get()), u"caf\u00e9");
    Arr w = matrix::create(L"w\u00e9", 2);
    EXPECT_EQ(units_of(w.get()), u"w\u00e9");
    EXPECT_EQ(dims_of(matrix::create("", 0).get()), (std::vector<std::uint64_t>{0, 0}));
}

TEST(HostString, CellRows)
{
    Arr c = matrix::create_cell(std::vector<std::string>{"ab", ""});
    EXPECT_EQ(dims_of(c.get()), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(units_of(api::ryGetCell(c.get(), 0)), u"ab");
    // An empty string becomes a 0x0 char array in its slot, not a missing element.
    EXPECT_EQ(dims_of(api::ryGetCell(c.get(), 1)), (std::vector<std::uint64_t>{0, 0}));
    Arr e = matrix::create_cell(std::vector<std::u16string>{});
    // An empty list keeps the row shape, 1x0, where the char matrix form gives 0x0.
    EXPECT_EQ(dims_of(e.get()), (std::vector<std::uint64_t>{1, 0}));
    Arr w = matrix::create_cell(std::vector<std::wstring>{L"q"});
    EXPECT_EQ(units_of(api::ryGetCell(w.get(), 0)), u"q");
}

TEST(HostString, Readers)
{
    // The explicit count carries the embedded NUL into the array. The readers below go by the
    // array's length, so all three units come back.
    Arr a = matrix::create(std::u16string(u"a\0b", 3).data(), 3);
    EXPECT_EQ(matrix::get_ustring(a.get()), std::u16string(u"a\0b", 3));
    EXPECT_EQ(matrix::get_string(a.get()), std::string("a\0b", 3));
    EXPECT_EQ(matrix::get_wstring(a.get()), std::wstring(L"a\0b", 3));
    EXPECT_EQ(matrix::get_destination_string_size(a.get()), 3u);
    // Neither a non-char array nor a null pointer is an error for the readers; both read as empty
    // text.
    Arr d(api::ryCreateDoubleMatrix(1, 1, ryREAL));
    EXPECT_EQ(matrix::get_ustring(d.get()), u"");
    EXPECT_EQ(matrix::get_string(nullptr), "");
    EXPECT_EQ(matrix::get_destination_wstring_size(nullptr), 0u);

    // Text with more than two dimensions is not a list of rows, so the list reader returns an
    // empty vector.
    const std::uint64_t d232[] = {2, 3, 2};
    Arr nd(api::ryCreateCharArray(3, d232));
    EXPECT_TRUE(matrix::get_ustring_array(nd.get()).empty());
    Arr cell(api::ryCreateCellMatrix(1, 2));
    // release() gives up the Arr's hold, so the element is not freed here while the cell still
    // refers to it.
    api::rySetCell(cell.get(), 0, matrix::create(u"hi", 2).release());
    api::rySetCell(cell.get(), 1, api::ryCreateDoubleScalar(1));
    // The double yields an empty string and is not skipped, so list positions still match cell
    // positions.
    EXPECT_EQ(matrix::get_ustring_array(cell.get()), (std::vector<std::u16string>{u"hi", u""}));
    Arr m = matrix::create(std::vector<std::u16string>{u"ab", u"cd"});
    EXPECT_EQ(matrix::get_string_array(m.get()), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(matrix::get_wstring_array(m.get()), (std::vector<std::wstring>{L"ab", L"cd"}));

    char buf[8] = {'x'};
    // With size 0 the buffer must stay untouched, not even a terminator may be stored; the 'x'
    // proves it.
    EXPECT_EQ(matrix::copy_string(buf, 0, a.get()), 0u);
    EXPECT_EQ(buf[0], 'x');
    // The returned length counts the embedded NUL but no terminator: 3, although the buffer has 8
    // places.
    EXPECT_EQ(matrix::copy_string(buf, sizeof buf, a.get()), 3u);
    wchar_t wbuf[4];
    EXPECT_EQ(matrix::copy_wstring(wbuf, 4, a.get()), 3u);
    EXPECT_EQ(matrix::copy_string(buf, sizeof buf, d.get()), 0u);
}

TEST(HostString, ByteMatrixBothWays)
{
    Arr m = matrix::create(std::vector<std::u16string>{u"\u00e9", u"a"});
    const fl::i18n::codecvt_ustring_to_string out("UTF-8", true);
    Arr bytes = matrix::create(m.get(), out);
    EXPECT_EQ(bytes->class_id_, ryUINT8_CLASS);
    ASSERT_EQ(dims_of(bytes.get()), (std::vector<std::uint64_t>{2, 2}));
    const auto* p = static_cast<const std::uint8_t*>(bytes->pdata_);
    // Row 0 encodes to C3 A9 and row 1 to 61, padded with 00. Stored by column, that reads C3 61,
    // then A9 00.
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0xC3, 0x61, 0xA9, 0x00}));
    const fl::i18n::codecvt_string_to_ustring in("UTF-8", false);
    Arr back = matrix::create(bytes.get(), in);
    EXPECT_EQ(back->class_id_, ryCHAR_CLASS);
    // Row 1 decodes to 'a' and a zero unit, so the matrix stays two wide and row 0 gets a zero
    // after its single letter.
    EXPECT_EQ(matrix::get_ustring_array(back.get())[0], std::u16string(u"\u00e9\0", 2));  // rows are not trimmed
    Arr d(api::ryCreateDoubleMatrix(1, 1, ryREAL));
    // An unsuitable or null source still gives an array of the target class, so callers can rely
    // on the class of the result.
    EXPECT_EQ(matrix::create(d.get(), out)->class_id_, ryUINT8_CLASS);
    EXPECT_EQ(matrix::create(static_cast<const ryArray*>(nullptr), in)->class_id_, ryCHAR_CLASS);
}

TEST(HostString, ConverterFailuresPassAsInternalExceptions)
{
    using Wrapped = foundation::core::except::detail::AnonymousInternalException<fl::i18n::CvtInvalidCharacter>;
    // Taken before the first failure, so that rows or cells built ahead of the bad string show up
    // as a leak if they are not released.
    const long before = foundation::core::mem::test::outstanding_blocks();
    EXPECT_THROW(matrix::create("ab\xff", 3), Wrapped);
    EXPECT_THROW(matrix::create(std::vector<std::string>{"ok", "\xc3"}), Wrapped);
    EXPECT_THROW(matrix::create_cell(std::vector<std::string>{"ok", "\xc3"}), Wrapped);
    // Creating from UTF-16 accepts a lone surrogate; the failure comes when the text is converted
    // to bytes.
    const char16_t lone[] = {0xD800};
    Arr bad = matrix::create(lone, 1);
    EXPECT_THROW(matrix::get_string(bad.get()), Wrapped);
    // The array is itself an outstanding block and has to go before the counts are compared.
    bad.reset();
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before);
    // Other exceptions pass unchanged.
    try {
        throw std::out_of_range("x");
    } catch (...) {
        // The dispatcher takes no argument and works on the exception being handled, so it has to
        // be called inside a catch block.
        EXPECT_THROW(matrix::detail::char_exception_dispatcher(), std::out_of_range);
    }
}

}  // namespace
