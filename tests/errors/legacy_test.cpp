// The older ways of raising: numbered codes, identifier plus printf text,
// and the rethrow of a stored exception.
#include <gtest/gtest.h>

#include <boost/exception_ptr.hpp>

#include <climits>
#include <stdexcept>
#include <string>

#include "errors/legacy.h"
#include "errors/msgid.h"
#include "errors/raise.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
using foundation::core::except::Exception;
using Tarnwheel::System::SimpleException;

// Drives the older error calls and checks which exception type comes out and what it holds.
// Numbered codes go through expect_code_raises, which catches the exception type of one
// identifier; formatted errors are caught as SimpleException; stored exceptions are made by
// stored() or std::make_exception_ptr and handed to ryReThrowException. A call that throws nothing
// is a failure except in this first test, where codes outside 1 to 40 have to return. 0 and 41 are
// the nearest values on either side.
TEST(LegacyCodes, CodesOutsideTheTableReturn)
{
    for (ryErrorMessage code : {0, 41, 42, 1000, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_NO_THROW(api::ryErrMsg(code)) << code;
    }
    EXPECT_NO_THROW(api::ryErrMsg(static_cast<ryErrorMessage>(0xFFFFFFFFu)));
}

// Code 17 has no identifier exception of its own kind: it must give the same type as raising nomem
// by class. That fits the expected table, where nomem has code 0 and no row has 17.
TEST(LegacyCodes, SeventeenIsTheLegacyOutOfMemoryException)
{
    try {
        api::ryErrMsg(17);
        FAIL() << "nothing thrown";
    } catch (const util::detail::legacy_bad_alloc_impl&) {
        SUCCEED();
    } catch (...) {
        FAIL() << "not the legacy out-of-memory exception";
    }
    EXPECT_THROW(ryErrMsgId(NUMORA::legacy_two_part::nomem{}), util::detail::legacy_bad_alloc_impl);
}

// The handler names the exception type built for ID, so a code mapped to another identifier is not
// caught here and escapes as a test failure. ADD_FAILURE records the case where the call returns.
template <class ID>
void expect_code_raises(int code, const char* reported)
{
    try {
        api::ryErrMsg(code);
        ADD_FAILURE() << "code " << code << ": nothing thrown";
    } catch (const Exception<ID, std::exception, void>& e) {
        EXPECT_EQ(e.GetID(), reported);
        EXPECT_EQ(e.GetBaseMsgIDObj().argument_count(), 0u);
    }
}

TEST(LegacyCodes, CodesRaiseTheirIdentifiers)
{
    // Samples from both ends and the middle of the range, 1 and 40 included. The reported form
    // drops legacy_two_part, as for the catalog rows.
    expect_code_raises<NUMORA::legacy_two_part::maxrhs>(1, "NUMORA:maxrhs");
    expect_code_raises<NUMORA::legacy_two_part::pmaxsize>(18, "NUMORA:pmaxsize");
    expect_code_raises<NUMORA::legacy_two_part::badfid_ry>(26, "NUMORA:badfid_ry");
    expect_code_raises<NUMORA::legacy_two_part::p32bitsize>(40, "NUMORA:p32bitsize");
}

TEST(ErrMsgIdAndTxt, KeepsTheIdentifierAndExpandsTheFormat)
{
    try {
        api::ryErrMsgIdAndTxt("myModule:myError", "value %d of %s", 42, "x");
        FAIL() << "nothing thrown";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.GetID(), "myModule:myError");
        EXPECT_EQ(e.message(), "value 42 of x");
        EXPECT_EQ(e.GetUnicodeMessageTxt(), u"value 42 of x");
        EXPECT_STREQ(e.what(), "value 42 of x");
    }
}

TEST(ErrMsgIdAndTxt, CutsTheTextAt8191Bytes)
{
    std::string long_text;
    // Counting up gives "0,1,2,..." instead of one repeated character, so the comparison with the
    // first 8191 bytes also shows text taken from the wrong place.
    for (int i = 0; long_text.size() < 10000; ++i) {
        long_text += std::to_string(i) + ",";
    }
    // The loop may overshoot, so the length is set to exactly 10000, well above the limit under
    // test.
    long_text.resize(10000);
    try {
        api::ryErrMsgIdAndTxt("a:b", "%s", long_text.c_str());
        FAIL() << "nothing thrown";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.message().size(), 8191u);
        EXPECT_EQ(e.message(), long_text.substr(0, 8191));
    }
}

TEST(ErrMsgIdAndTxt, NullFormatIsEmptyAndNullIdentifierIsALogicError)
{
    const char* no_format = nullptr;
    try {
        api::ryErrMsgIdAndTxt("a:b", no_format);
        FAIL() << "nothing thrown";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.GetID(), "a:b");
        EXPECT_EQ(e.message(), "");
    }
    // A null identifier must fail with std::logic_error before a SimpleException exists. The
    // SimpleException handler stands first so that such an object is reported as the wrong result.
    try {
        api::ryErrMsgIdAndTxt(nullptr, "text");
        FAIL() << "nothing thrown";
    } catch (const SimpleException&) {
        FAIL() << "a SimpleException was built";
    } catch (const std::logic_error&) {
        SUCCEED();
    }
}

// Gets a boost::exception_ptr by really throwing: current_exception gives a non-empty pointer only
// while an exception is being handled. throw e copies by the static type E, so pass the object as
// its own type, not through a base reference, or the derived part is lost.
template <class E>
boost::exception_ptr stored(const E& e)
{
    try {
        throw e;
    } catch (...) {
        return boost::current_exception();
    }
}

TEST(ReThrowException, RethrowsWhatWasStored)
{
    try {
        ryReThrowException(stored(SimpleException("m:id", "stored text")));
        FAIL() << "nothing thrown";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.GetID(), "m:id");
        EXPECT_EQ(e.message(), "stored text");
    }
    try {
        ryReThrowException(stored(Exception<NUMORA::catenate::incompatibleType>(NUMORA::catenate::incompatibleType{})));
        FAIL() << "nothing thrown";
    } catch (const Exception<NUMORA::catenate::incompatibleType>& e) {
        EXPECT_EQ(e.GetID(), "NUMORA:catenate:incompatibleType");
    }
    // A standard exception has to keep its type as well, not just the library's own.
    EXPECT_THROW(ryReThrowException(stored(std::out_of_range("r"))), std::out_of_range);
}

TEST(ReThrowException, EmptyPointerIsAnInvalidArgument)
{
    // An empty pointer holds nothing to rethrow, so the call itself must report the misuse.
    EXPECT_THROW(ryReThrowException(boost::exception_ptr()), std::invalid_argument);
}

// The host's form takes a pointer of the standard library: the same object
// comes back, and an empty pointer is refused the same way.
TEST(ReThrowException, TheHostFormTakesAStandardPointer)
{
    try {
        ryReThrowException(std::make_exception_ptr(SimpleException("m:host", "host text")));
        FAIL() << "nothing thrown";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.GetID(), "m:host");
        EXPECT_EQ(e.message(), "host text");
    }
    EXPECT_THROW(ryReThrowException(std::make_exception_ptr(std::out_of_range("r"))), std::out_of_range);
    EXPECT_THROW(ryReThrowException(std::exception_ptr()), std::invalid_argument);
}

}  // namespace
