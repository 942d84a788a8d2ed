// The "auto" rule on a local double-byte page, the environment switches of
// the published creators and the published local-page read-out. Every case
// sets its page and environment in a fresh process before the first text
// call.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "access/published_text.h"
#include "data/text/from_text.h"
#include "data/text/to_text.h"
#include "support/text_support.h"
#include "i18n/locale.h"
#include "memory/alloc_list.h"
#include "ut/utf16.h"

#include "support/fresh_process.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
using text_test::Arr;
using text_test::units_of;


std::u16string auto_units(const std::string& bytes)
{
    Arr a(matrix::detail::text::create_string_n("auto", bytes.data(), bytes.size()));
    return units_of(a.get());
}

// GBK reads the UTF-8 bytes of U+00E9 (C3 A9) as one double-byte character.
const std::string e_acute = "\xc3\xa9";
std::u16string gbk(const std::string& bytes)
{
    std::size_t len = 16;
    char16_t out[16];
    enc_to_utf16_n("GBK", out, &len, bytes.data(), bytes.size());
    return std::u16string(out, len);
}

void gbk_auto_cases()
{
    fl::i18n::test::set_local_code_page("GBK");
    EXPECT_EQ(auto_units(e_acute), gbk(e_acute));
    EXPECT_NE(auto_units(e_acute), u"\u00e9");
    EXPECT_EQ(auto_units("\xce\xbc"), u"\u03bc");                       // in the exception set
    EXPECT_EQ(auto_units("a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), // five units above U+007F
              u"a\u00e9\u00e9\u00e9\u00e9\u00e9");
    EXPECT_EQ(auto_units("\xc2\xa0x"), u"\u00a0x");                     // U+0080..U+00BF never decide
    EXPECT_EQ(auto_units("\xe4\xb8\xad"), u"\u4e2d");                   // at or above U+0800 neither
    EXPECT_EQ(auto_units("plain"), u"plain");
    // Invalid UTF-8 goes to the local page.
    EXPECT_EQ(auto_units("\xb0\xa1"), gbk("\xb0\xa1"));
    // 1,024 units: taken as UTF-8 without the check.
    std::string long_text(1022, 'x');
    long_text += e_acute + "y";
    EXPECT_EQ(auto_units(long_text).size(), 1024u);
    EXPECT_EQ(auto_units(long_text)[1022], u'\u00e9');
    // The published creator is "auto" without ZT_DISABLE_UTF8_API.
    Arr p(api::published::ryCreateString(e_acute.c_str()));
    EXPECT_EQ(units_of(p.get()), gbk(e_acute));
    // The namespaced creator always reads UTF-8.
    Arr n(api::ryCreateString(e_acute.c_str()));
    EXPECT_EQ(units_of(n.get()), u"\u00e9");
}
TEST(TextEnvironment, AutoOnGbk) { IN_FRESH_PROCESS(gbk_auto_cases()); }

void gbk_with_exceptions()
{
    fl::i18n::test::set_local_code_page("GBK");
    setenv("ZT_UTF8_ALIAS_EXCEPTIONS", "0xE9; 0x3A9", 1);
    EXPECT_EQ(auto_units(e_acute), u"\u00e9");
    EXPECT_EQ(auto_units("\xc3\xa8"), gbk("\xc3\xa8"));
}
TEST(TextEnvironment, AliasExceptionsFromTheEnvironment) { IN_FRESH_PROCESS(gbk_with_exceptions()); }

void gbk_check_disabled()
{
    fl::i18n::test::set_local_code_page("GBK");
    setenv("ZT_UTF8_ALIAS_DISABLE_CHECK", "", 1);
    EXPECT_EQ(auto_units(e_acute), u"\u00e9");
}
TEST(TextEnvironment, AliasCheckSwitchedOff) { IN_FRESH_PROCESS(gbk_check_disabled()); }

void not_an_alias_page()
{
    fl::i18n::test::set_local_code_page("ISO-8859-1");
    EXPECT_EQ(auto_units(e_acute), u"\u00e9");
    // Invalid UTF-8 is read in the local page, here one unit per byte.
    EXPECT_EQ(auto_units("\xe9t\xe9"), u"\u00e9t\u00e9");
}
TEST(TextEnvironment, AutoOnAPageWithoutAliases) { IN_FRESH_PROCESS(not_an_alias_page()); }

void invalid_on_a_utf8_page()
{
    fl::i18n::test::set_local_code_page("UTF-8");
    EXPECT_EQ(auto_units("a\xff"), u"a\ufffd");
}
TEST(TextEnvironment, InvalidTextOnAUtf8PageIsDecodedThere) { IN_FRESH_PROCESS(invalid_on_a_utf8_page()); }

struct ModeCase {
    const char* value;
    bool local;
};

void published_mode(const ModeCase& c)
{
    fl::i18n::test::set_local_code_page("ISO-8859-1");
    setenv("ZT_DISABLE_UTF8_API", c.value, 1);
    // Valid UTF-8 for U+00E9: the local page reads two Latin-1 units instead.
    Arr a(api::published::ryCreateString(e_acute.c_str()));
    Arr b(api::published::ryCreateStringFromNChars(e_acute.data(), 2));
    const std::u16string want = c.local ? u"\u00c3\u00a9" : u"\u00e9";
    EXPECT_EQ(units_of(a.get()), want) << c.value;
    EXPECT_EQ(units_of(b.get()), want) << c.value;
    // Read once: a later change does nothing.
    setenv("ZT_DISABLE_UTF8_API", c.local ? "0" : "1", 1);
    Arr again(api::published::ryCreateString(e_acute.c_str()));
    EXPECT_EQ(units_of(again.get()), want) << c.value;
}
#define MODE_CASE(NAME, VALUE, LOCAL) \
    TEST(TextEnvironment, NAME) { IN_FRESH_PROCESS(published_mode({VALUE, LOCAL})); }
MODE_CASE(DisableUtf8One, "1", true)
MODE_CASE(DisableUtf8HexThree, "0x3", true)
MODE_CASE(DisableUtf8Two, "2", false)
MODE_CASE(DisableUtf8Empty, "", false)
MODE_CASE(DisableUtf8Word, "yes", false)

void published_read_out()
{
    fl::i18n::test::set_local_code_page("ISO-8859-1");
    Arr a(api::ryCreateString("\xc3\xa9"));
    char* local = api::published::ryArrayToString(a.get());
    EXPECT_STREQ(local, "\xe9");
    api::ryFree(local);
    char* utf8 = api::ryArrayToString(a.get());
    EXPECT_STREQ(utf8, "\xc3\xa9");
    api::ryFreeEx(utf8);
    char buf[5] = {};
    EXPECT_EQ(api::deprecated::ryGetNChars(a.get(), buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "\xe9");
}
TEST(TextEnvironment, PublishedReadOutUsesTheLocalPage) { IN_FRESH_PROCESS(published_read_out()); }

}  // namespace
