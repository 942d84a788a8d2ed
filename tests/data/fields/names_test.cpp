// Valid names, truncation with its warning, and the field-name set check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/fields/names.h"
#include "errors/warning_handler.h"
#include "except/except.h"
#include "i18n/i18n.h"
#include "ut/warning.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

TEST(ValidNames, Table)
{
    // The longest valid name has 2048 characters; the second string is one past that limit and has
    // no other fault.
    const std::string max(2048, 'a');
    const std::string over(2049, 'a');
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"a", true},      {"a_1", true},     {"Z9", true},         {"_a", false}, {"1a", false},
        {"a-b", false},   {"a b", false},    {"", false},          {max, true},   {over, false},
        {"caf\xc3\xa9", false}, {"a\xe9", false},
    };
    // The same names go through the character pointer and the string overload, which must agree.
    // The two accented entries are the two-byte UTF-8 form and a single byte above 0x7F.
    for (const auto& c : cases) {
        EXPECT_EQ(api::ryIsValidNufName(c.name.c_str()), c.valid) << c.name.substr(0, 20);
        EXPECT_EQ(api::ryIsValidNufName(c.name), c.valid) << c.name.substr(0, 20);
    }
    EXPECT_FALSE(api::ryIsValidNufName(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(api::ryIsValidNufName(std::u16string(u"caf\u00e9")));
    EXPECT_TRUE(api::ryIsValidNufName(std::u16string(u"cafe")));
    // Bytes above 0x7F are no letters, whatever sign char has.
    for (int b = 0x80; b < 0x100; ++b) {
        EXPECT_FALSE(api::ryIsValidFirstCharInNufName(static_cast<char>(b))) << b;
        EXPECT_FALSE(api::ryIsValidSubsequentCharInNufName(static_cast<char>(b))) << b;
    }
}

TEST(ValidNames, PartCounts)
{
    // The result is the length of the valid beginning within the given count: "ab-c" stops at the
    // hyphen after 2, "1abc" fails at once with 0, and "abcd" is cut by its count of 2.
    EXPECT_EQ(api::ryIsValidNufNamePartCount("ab-c", 4), 2u);
    EXPECT_EQ(api::ryIsValidNufNamePartCount("1abc", 4), 0u);
    EXPECT_EQ(api::ryIsValidNufNamePartCount("abcd", 2), 2u);
    EXPECT_EQ(api::ryIsValidNufNamePartCount(nullptr, 3), 0u);
    EXPECT_EQ(api::ryIsValidNufNameCount("x_y z"), 3u);
    EXPECT_EQ(api::ryIsValidNufNameCount(nullptr), 0u);
    // Here the whole part must be valid, and a part of length 0 is not.
    EXPECT_TRUE(api::ryIsValidNufNamePart("ab-c", 2));
    EXPECT_FALSE(api::ryIsValidNufNamePart("ab", 0));
}

// Warning settings are shared by the whole process, so they are reset on both sides of each test.
// The empty handler swallows the warning text.
class Truncation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ut::warning::test::reset();
        matrix::setWarningHandler([](const std::u16string&) {});
    }
    void TearDown() override { ut::warning::test::reset(); }
};

TEST_F(Truncation, WarnsWithFullNameLimitAndCut)
{
    std::string exact(2048, 'b');
    // A name of exactly the limit is left alone and reported as not truncated.
    EXPECT_FALSE(api::ryTruncateNufName(exact));
    std::string name(3000, 'c');
    // Index 2048 is the first character cut off, so the X must be missing from the name but
    // present in the full name quoted by the warning.
    name[2048] = 'X';
    const std::string full = name;
    matrix::WarningObserver o;
    EXPECT_TRUE(api::ryTruncateNufName(name));
    EXPECT_EQ(name, std::string(2048, 'c'));
    ASSERT_EQ(o.getWarningIds(), std::vector<std::string>{"NUMORA:namelengthmaxexceeded"});
    const std::string text = fl::i18n::ustring_to_utf8(o.getWarning("NUMORA:namelengthmaxexceeded", 0));
    EXPECT_NE(text.find("\"" + full + "\""), std::string::npos);
    EXPECT_NE(text.find("2048"), std::string::npos);
    EXPECT_NE(text.find("\"" + std::string(2048, 'c') + "\""), std::string::npos);

    // The pointer overload shortens the buffer in place, so the new length is seen through the
    // terminator it writes.
    std::vector<char> buf(3001, 'd');
    buf[3000] = '\0';
    EXPECT_TRUE(api::ryTruncateNufName(buf.data()));
    EXPECT_EQ(std::strlen(buf.data()), 2048u);

    // These characters would not pass as a valid name: truncation looks at the length only.
    std::u16string u(2100, u'\u00e9');
    EXPECT_TRUE(api::ryTruncateNufName(u));
    EXPECT_EQ(u.size(), 2048u);
    EXPECT_EQ(o.getNumWarnings(), 3u);
}

TEST_F(Truncation, WarningRaisedAsErrorLeavesTheNameWhole)
{
    // With status 2 the warning is thrown as an exception. It has to be raised before the string
    // is cut, otherwise the caller would be left with a changed name and an error.
    ut::warning::test::set_manager(true);
    ut::warning::test::set_status("NUMORA:namelengthmaxexceeded", 2);
    std::string name(2049, 'e');
    EXPECT_THROW(api::ryTruncateNufName(name), Tarnwheel::System::SimpleException);
    EXPECT_EQ(name.size(), 2049u);
}

// Gives the error identifier followed by its first argument, the name at fault, or an empty string
// when the set is accepted.
std::string set_error(std::vector<const char*> names)
{
    try {
        matrix::check_field_name_set(names);
    } catch (const foundation::core::except::IMsgIDException& e) {
        const auto& args = e.GetBaseMsgIDObj().arguments();
        return e.GetBaseMsgIDObj().identifier() + " " + std::get<1>(args.at(0));
    }
    return "";
}

TEST(FieldNameSet, Table)
{
    const std::string dup = "NUMORA:legacy_two_part:DuplicateFieldName ";
    const std::string bad = "NUMORA:Cell2Struct:InvalidFieldName ";
    EXPECT_EQ(set_error({"b", "a", "b"}), dup + "b");
    // Both b and c occur twice, but only b is reported; the second b comes before the second c.
    EXPECT_EQ(set_error({"c", "b", "a", "b", "c"}), dup + "b");
    EXPECT_EQ(set_error({"x", "x"}), dup + "x");
    EXPECT_EQ(set_error({"a", "1b", "b", "b"}), bad + "1b");
    // A null name counts as invalid, not as a crash or an end mark, and is reported with empty
    // text.
    EXPECT_EQ(set_error({"a", nullptr}), bad);
    EXPECT_EQ(set_error({}), "");
    EXPECT_EQ(set_error({"only"}), "");
    EXPECT_EQ(set_error({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}), "");
}

}  // namespace
