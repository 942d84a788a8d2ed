// The once-only initialisation of the message catalog. Every case starts
// from a process in which nothing has touched the catalog yet, so each runs
// in a child process of its own (main.cpp asks for re-executed children).
#include <gtest/gtest.h>

#include <boost/exception_ptr.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "errors/legacy.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "errors/warning.h"
#include "errors/warning_handler.h"
#include "i18n/i18n.h"

#include "support/fresh_process.h"

namespace {

using foundation::core::except::Exception;
using fl::i18n::MessageCatalog;
namespace i18n_test = fl::i18n::test;
namespace api = matrix::detail::noninlined::ry_array_api;


using FieldName = NUMORA::AddField::InvalidFieldName;
using FieldNameError = Exception<FieldName, std::exception, void>;

std::u16string text_of_raise(const char* name)
{
    try {
        ryErrMsgId(FieldName(name));
    } catch (const FieldNameError& e) {
        EXPECT_EQ(e.GetID(), "NUMORA:AddField:InvalidFieldName");
        return e.GetUnicodeMessageTxt();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the raise threw something else: " << e.what();
    }
    return {};
}

void failed_initialisation_still_raises_and_is_retried()
{
    ASSERT_EQ(i18n_test::init_calls(), 0);
    i18n_test::fail_next_inits(1);
    // The intended error goes out, with the fallback text (identifier and arguments).
    EXPECT_EQ(text_of_raise("a b"), u"NUMORA:AddField:InvalidFieldName(a b)");
    EXPECT_EQ(i18n_test::init_calls(), 1);
    EXPECT_FALSE(MessageCatalog::is_initialized());
    // The next raise tries again and gets the catalog text.
    EXPECT_EQ(text_of_raise("a b"), u"Invalid field name \"a b\".");
    EXPECT_EQ(i18n_test::init_calls(), 2);
    // After a success, never again.
    text_of_raise("c");
    matrix::detail::ensure_message_catalog();
    EXPECT_EQ(i18n_test::init_calls(), 2);
}

TEST(CatalogOnce, FailedInitialisationStillRaisesTheErrorAndIsRetried)
{
    IN_FRESH_PROCESS(failed_initialisation_still_raises_and_is_retried());
}

void threads_raising_at_once_initialise_once()
{
    constexpr int threads = 8;
    i18n_test::set_init_delay_ms(50);
    std::latch start(threads);
    std::atomic<int> caught{0};
    std::atomic<int> saw_uninitialised{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            try {
                ryErrMsgId(NUMORA::legacy_two_part::dimagree{});
            } catch (const Exception<NUMORA::legacy_two_part::dimagree, std::exception, void>&) {
                caught.fetch_add(1);
                // A thread that arrived during the initialisation waited for it.
                if (!MessageCatalog::is_initialized()) {
                    saw_uninitialised.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    EXPECT_EQ(caught.load(), threads);
    EXPECT_EQ(saw_uninitialised.load(), 0);
    EXPECT_EQ(i18n_test::init_calls(), 1);
}

TEST(CatalogOnce, ThreadsRaisingAtOnceInitialiseOnce)
{
    IN_FRESH_PROCESS(threads_raising_at_once_initialise_once());
}

void raises_and_warnings_share_one_flag()
{
    matrix::detail::ensure_message_catalog();  // the warning functions' step
    EXPECT_EQ(i18n_test::init_calls(), 1);
    text_of_raise("x");
    EXPECT_THROW(api::ryErrMsg(22), std::exception);
    EXPECT_EQ(i18n_test::init_calls(), 1);
}

TEST(CatalogOnce, RaisesAndWarningsShareOneFlag) { IN_FRESH_PROCESS(raises_and_warnings_share_one_flag()); }

void paths_that_leave_the_catalog_alone()
{
    // Direct throws, the out-of-memory raises and the formatted legacy error
    // do not initialise the catalog.
    EXPECT_THROW(matrix::detail::ry_throw_direct(NUMORA::legacy_two_part::badnullindex{}),
                 foundation::core::except::IMsgIDException);
    EXPECT_THROW(api::ryErrMsg(17), util::detail::legacy_bad_alloc_impl);
    EXPECT_THROW(ryErrMsgId(NUMORA::legacy_two_part::nomem{}), util::detail::legacy_bad_alloc_impl);
    EXPECT_THROW(api::ryErrMsgIdAndTxt("a:b", "%d", 1), Tarnwheel::System::SimpleException);
    boost::exception_ptr standard;
    try {
        throw std::out_of_range("plain");
    } catch (...) {
        standard = boost::current_exception();
    }
    EXPECT_THROW(ryReThrowException(standard), std::out_of_range);
    EXPECT_EQ(i18n_test::init_calls(), 0);
    EXPECT_FALSE(MessageCatalog::is_initialized());
}

TEST(CatalogOnce, DirectAndOutOfMemoryPathsLeaveTheCatalogAlone)
{
    IN_FRESH_PROCESS(paths_that_leave_the_catalog_alone());
}

void rethrow_of_a_user_exception_initialises()
{
    boost::exception_ptr user;
    try {
        throw Tarnwheel::System::SimpleException("m:x", "text");
    } catch (...) {
        user = boost::current_exception();
    }
    EXPECT_THROW(ryReThrowException(user), Tarnwheel::System::SimpleException);
    EXPECT_EQ(i18n_test::init_calls(), 1);
    EXPECT_TRUE(MessageCatalog::is_initialized());
}

TEST(CatalogOnce, RethrowOfAUserExceptionInitialises) { IN_FRESH_PROCESS(rethrow_of_a_user_exception_initialises()); }

// A warning whose catalog initialisation fails passes the failure on and
// shows nothing; the next warning tries again and is shown.
void failed_initialisation_in_a_warning_reaches_the_caller(int form)
{
    std::vector<std::u16string> shown;
    matrix::setWarningHandler([&](const std::u16string& t) { shown.push_back(t); });
    auto warn = [form] {
        if (form == 0) {
            ryWarningMsgId(NUMORA::colon::nonIntegerIndex{});
        } else if (form == 1) {
            api::ryWarningMsgIdAndTxt("a:b", "%s", "x");
        } else {
            api::ryWarningMsgIdAndTxtNoLog("a:b", u"x");
        }
    };
    i18n_test::fail_next_inits(1);
    EXPECT_ANY_THROW(warn());
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(MessageCatalog::is_initialized());
    warn();
    EXPECT_EQ(i18n_test::init_calls(), 2);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(u"Warning: ", 0), 0u);
}

TEST(CatalogOnce, FailedInitialisationInAWarningReachesTheCaller)
{
    IN_FRESH_PROCESS(failed_initialisation_in_a_warning_reaches_the_caller(0));
    IN_FRESH_PROCESS(failed_initialisation_in_a_warning_reaches_the_caller(1));
    IN_FRESH_PROCESS(failed_initialisation_in_a_warning_reaches_the_caller(2));
}

// An early warning of any form gets the catalog's prefix, not the fallback.
void first_warning_initialises(int form)
{
    std::u16string got;
    matrix::setWarningHandler([&](const std::u16string& t) { got = t; });
    if (form == 0) {
        api::ryWarningMsgIdAndTxt("a:b", "%s", "x");
    } else {
        api::ryWarningMsgIdAndTxtNoLog("a:b", u"x");
    }
    EXPECT_EQ(i18n_test::init_calls(), 1);
    EXPECT_EQ(got, u"Warning:  x");
}

TEST(CatalogOnce, FormattedWarningInitialises) { IN_FRESH_PROCESS(first_warning_initialises(0)); }
TEST(CatalogOnce, ReadyTextWarningInitialises) { IN_FRESH_PROCESS(first_warning_initialises(1)); }

}  // namespace
