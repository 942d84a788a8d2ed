// What a raised identifier carries and how it reports itself.
#include <gtest/gtest.h>

#include <string>

#include "errors/msgid.h"
#include "errors/raise.h"
#include "i18n/i18n.h"

namespace {

using foundation::core::except::Exception;
using foundation::core::except::IMsgIDException;
using foundation::core::except::IUserException;

class Raise : public ::testing::Test {
protected:
    // The fixture tests compare rendered text, so the catalog has to be there before each body
    // runs; the MessageIdentifier tests below look at arguments and identifiers alone and go
    // without it.
    void SetUp() override { matrix::detail::ensure_message_catalog(); }
};

TEST_F(Raise, ExplicitFormReportsTheSharedIdentifierButKeepsTheSpecificMessage)
{
    try {
        ryErrMsgId("NUMORA:badsubscript", NUMORA::matrix::indexExceedsDims{});
        FAIL() << "nothing thrown";
    } catch (const IMsgIDException& e) {
        EXPECT_EQ(e.GetID(), "NUMORA:badsubscript");
        EXPECT_EQ(e.GetBaseMsgIDObj().component(), "NUMORA:matrix");
        EXPECT_EQ(e.GetBaseMsgIDObj().id(), "indexExceedsDims");
        EXPECT_EQ(e.GetUnicodeMessageTxt(),
                  fl::i18n::MessageCatalog::get_message(NUMORA::matrix::indexExceedsDims{}));
        // The shared identifier has no text of its own: the specific one is shown.
        EXPECT_NE(e.GetUnicodeMessageTxt().find(u"exceeds"), std::u16string::npos);
    }
}

TEST_F(Raise, PlainFormReportsItsOwnIdentifierAndIsAStandardException)
{
    try {
        ryErrMsgId(NUMORA::legacy_two_part::invalidConversion("cell", "double"));
        FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
        // This cast goes sideways from std::exception to the library's interface, which needs
        // dynamic_cast; it gives null unless the thrown object derives from both.
        auto* user = dynamic_cast<const IUserException*>(&e);
        ASSERT_NE(user, nullptr);
        // The older interface's identifiers show in their two-part form.
        EXPECT_EQ(user->GetID(), "NUMORA:invalidConversion");
        const std::string what = e.what();
        EXPECT_NE(what.find("cell"), std::string::npos);
        EXPECT_LT(what.find("cell"), what.find("double")) << what;
    }
}

TEST_F(Raise, DirectThrowCarriesTheSameIdentifier)
{
    EXPECT_THROW(
        {
            try {
                matrix::detail::ry_throw_direct(NUMORA::legacy_two_part::p64bitsize{});
            } catch (const Exception<NUMORA::legacy_two_part::p64bitsize, std::exception, void>& e) {
                EXPECT_EQ(e.GetID(), "NUMORA:p64bitsize");
                // identifier() keeps the three parts that GetID() shortens to two.
                EXPECT_EQ(e.GetBaseMsgIDObj().identifier(), "NUMORA:legacy_two_part:p64bitsize");
                // The bare throw passes on the same object, so the outer macro checks that it can
                // also be caught as IMsgIDException. Swallowed here, it would make EXPECT_THROW
                // report that nothing was thrown.
                throw;
            }
        },
        IMsgIDException);
}

TEST(MessageIdentifier, NullTextArgumentIsTheEmptyString)
{
    const char* none = nullptr;
    NUMORA::AddField::InvalidFieldName id(none);
    ASSERT_EQ(id.argument_count(), 1u);
    // Index 1 is the string alternative of the argument variant and index 0 the integer one. A
    // null const char* must land in the string alternative as "", not be left as a slot's initial
    // integer.
    ASSERT_EQ(id.arguments()[0].index(), 1u);
    EXPECT_EQ(std::get<1>(id.arguments()[0]), "");
}

TEST(MessageIdentifier, BaseStartsWithIntegerZeroSlots)
{
    // The count sizes the argument list at once, and each slot holds integer 0. Component and id
    // are joined with a colon: "NUMORA:x" and "y" give "NUMORA:x:y".
    resource_core::BaseMsgID id("NUMORA:x", "y", 3);
    ASSERT_EQ(id.argument_count(), 3u);
    for (const auto& a : id.arguments()) {
        ASSERT_EQ(a.index(), 0u);
        EXPECT_EQ(std::get<0>(a), 0);
    }
    EXPECT_EQ(id.identifier(), "NUMORA:x:y");
}

TEST(MessageIdentifier, IdentifierClassesAddNoState)
{
    // These checks run at compile time, so a derived identifier that grows beyond its base stops
    // the build. With equal sizes, code that handles identifiers as BaseMsgID has no extra data to
    // carry.
    static_assert(sizeof(NUMORA::catenate::incompatibleType) == sizeof(resource_core::BaseMsgID));
    static_assert(sizeof(NUMORA::catenate::implicitTypeConversionGivesDimensionMismatch) ==
                  sizeof(resource_core::BaseMsgID));
    static_assert(!std::is_polymorphic_v<resource_core::BaseMsgID>);
    static_assert(std::is_base_of_v<resource_core::BaseMsgID, NUMORA::trelk::constraints::NonConcurrentLibrary>);
    static_assert(std::is_base_of_v<resource_core::BaseMsgID,
                                    component_NUMORA::catalog_warning::key_InstructionWarningOff>);
    SUCCEED();
}

}  // namespace
