// Warnings: the side effects per status, mode, manager and output kind, and
// the observers, filters and handler they go through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/legacy.h"
#include "errors/msgid.h"
#include "errors/warning.h"
#include "errors/warning_handler.h"
#include "except/except.h"
#include "i18n/i18n.h"
#include "ut/warning.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace wm = ut::warning::test;
using Tarnwheel::System::SimpleException;

std::string utf8(const std::u16string& s) { return fl::i18n::ustring_to_utf8(s); }

// Every test starts with no manager, a handler that records, and no filters.
class Warnings : public ::testing::Test {
protected:
    void SetUp() override
    {
        wm::reset();
        matrix::setWarningHandler([this](const std::u16string& t) { shown.push_back(utf8(t)); });
    }
    void TearDown() override
    {
        wm::reset();
        // The recorder captures this, while the installed handler outlives the fixture. It has to
        // be replaced here, or a later warning would push into a vector that is already destroyed.
        matrix::setWarningHandler([](const std::u16string&) {});
    }
    std::vector<std::string> shown;
};

// The string itself ends in a space and the expectations add another, so a warning "x" is shown as
// "Warning:  x", with two spaces after the colon.
const std::string prefix = "Warning: ";  // catalog prefix, then one space

// One row of the table: the first five fields are settings applied through wm, the others are what
// a single warning must then cause.
struct SideEffectCase {
    bool manager;
    int status;
    bool all_off;  // mode 3
    bool hint;     // mode 2
    // Turns the command in the hint into a link. It makes a difference only in rows that print a
    // hint, as the two status 1 rows with mode 2 show.
    bool hot;
    // expectations
    bool shown;
    // The warning leaves the call as a SimpleException and does not reach the handler, so no row
    // expects both shown and raised.
    bool raised;
    // Expected size of wm::log(). Statuses 0 and 1 leave one record and status 2 leaves none, but
    // mode 3 takes precedence: status 2 with mode 3 is not raised and leaves one suppressed
    // record.
    int log_records;
    // Compared only when a record exists; in rows with 0 records the value is not looked at.
    bool suppressed;
    const char* hint_text;  // "" when no hint
};

// The identifier of the tests' warning is "NUMORA:colon:nonIntegerIndex".
const SideEffectCase side_effect_cases[] = {
    // no manager: always shown, never logged or hinted, whatever the settings
    {false, 2, true, true, true, true, false, 0, false, ""},
    // status 1
    {true, 1, false, false, false, true, false, 1, false, ""},
    {true, 1, false, true, false, true, false, 1, false,
     "(Type \"warning off NUMORA:colon:nonIntegerIndex\" to suppress this warning.)"},
    {true, 1, false, true, true, true, false, 1, false,
     "(Type \"<a href=\"numora:warning off NUMORA:colon:nonIntegerIndex\">warning off "
     "NUMORA:colon:nonIntegerIndex</a>\" to suppress this warning.)"},
    // status 0, or mode 3 whatever the status: logged as suppressed
    {true, 0, false, true, true, false, false, 1, true, ""},
    {true, 1, true, true, true, false, false, 1, true, ""},
    {true, 2, true, false, false, false, false, 1, true, ""},
    // status 2: raised, not logged
    {true, 2, false, true, true, false, true, 0, false, ""},
    // any other status: nothing at all
    {true, 7, false, true, true, false, false, 0, false, ""},
    {true, -1, false, false, false, false, false, 0, false, ""},
};

TEST_F(Warnings, SideEffectsPerStatusModeAndManager)
{
    const std::string id = "NUMORA:colon:nonIntegerIndex";
    const std::string text = "Integer operands are required for colon operator when used as index.";
    for (const auto& c : side_effect_cases) {
        SCOPED_TRACE(testing::Message() << "manager " << c.manager << " status " << c.status << " off " << c.all_off
                                        << " hint " << c.hint << " hot " << c.hot);
        wm::reset();
        shown.clear();
        wm::set_manager(c.manager);
        wm::set_status(id, c.status);
        wm::set_mode(3, c.all_off);
        wm::set_mode(2, c.hint);
        wm::set_hot(c.hot);
        // The explicit-identifier and formatted forms behave alike.
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(form == 0 ? "message identifier" : "formatted");
            // Both forms must start from the same state. The log is expected to hold at most one
            // record per form, so a record left by the first form would make the second count 2;
            // the settings are applied again after the reset.
            wm::reset();
            wm::set_manager(c.manager);
            wm::set_status(id, c.status);
            wm::set_mode(3, c.all_off);
            wm::set_mode(2, c.hint);
            wm::set_hot(c.hot);
            shown.clear();
            // Created for each form, so it counts this one call. It records shown warnings: for
            // suppressed and raised ones the else branch below expects 0.
            matrix::WarningObserver observer;
            bool raised = false;
            try {
                if (form == 0) {
                    ryWarningMsgId(NUMORA::colon::nonIntegerIndex{});
                } else {
                    api::ryWarningMsgIdAndTxt(id.c_str(), "%s", text.c_str());
                }
            } catch (const SimpleException& e) {
                raised = true;
                EXPECT_EQ(e.GetID(), id);
                EXPECT_EQ(std::string(e.what()), text);
            }
            EXPECT_EQ(raised, c.raised);
            if (c.shown) {
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0], prefix + " " + text + c.hint_text);
                EXPECT_EQ(observer.getWarningIds(), std::vector<std::string>{id});
                EXPECT_EQ(utf8(observer.getWarning(id, 0)), text);
            } else {
                EXPECT_TRUE(shown.empty());
                EXPECT_EQ(observer.getNumWarnings(), 0u);
            }
            const auto log = wm::log();
            ASSERT_EQ(static_cast<int>(log.size()), c.log_records);
            if (!log.empty()) {
                EXPECT_EQ(log[0].suppressed, c.suppressed);
                // A message object leaves the record's identifier empty and puts its name in
                // message_id. The formatted form fills identifier instead, and keeps the format
                // "%s" apart from the expanded text.
                if (form == 0) {
                    EXPECT_EQ(log[0].identifier, "");  // no explicit identifier given
                    EXPECT_EQ(log[0].message_id, id);
                } else {
                    EXPECT_EQ(log[0].identifier, id);
                    EXPECT_EQ(utf8(log[0].format), "%s");
                    EXPECT_EQ(utf8(log[0].text), text);
                }
            }
            // The last printed identifier is tracked only with a manager, and a raised warning
            // counts as printed. Status 1 and status 2 give the identifier; status 0, status 7 and
            // the row without a manager give "".
            const bool printed = c.manager && (c.shown || c.raised);
            EXPECT_EQ(wm::last_printed(), printed ? id : "");
        }
    }
}

TEST_F(Warnings, LegacyComponentIsShownInTwoPartForm)
{
    // "NUMORA:legacy_two_part" has no warning rows; the rule is that of the
    // exceptions, which the warning path shares.
    resource_core::BaseMsgID legacy("NUMORA:legacy_two_part", "someWarning", 0);
    // The component has to match as a whole. This one starts with the same letters but keeps its
    // three parts, so a rule that compared just the beginning would fail here.
    resource_core::BaseMsgID longer("NUMORA:legacy_two_partX", "someWarning", 0);
    matrix::WarningObserver o;
    ryWarningMsgId(legacy);
    ryWarningMsgId(longer);
    EXPECT_EQ(o.getWarningIds(), (std::vector<std::string>{"NUMORA:someWarning", "NUMORA:legacy_two_partX:someWarning"}));
}

TEST_F(Warnings, ExplicitIdentifierRulesStatusHintAndRaise)
{
    wm::set_manager(true);
    wm::set_mode(2, true);
    // This status would suppress the warning if the message object's own identifier were
    // consulted. The call below is shown all the same, which proves that the explicit identifier
    // decides.
    wm::set_status("NUMORA:matrix:namelengthmaxexceeded", 0);
    const NUMORA::matrix::namelengthmaxexceeded msg{"abc", 2, "ab"};
    matrix::WarningObserver o;
    ryWarningMsgId("NUMORA:namelengthmaxexceeded", msg);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("warning off NUMORA:namelengthmaxexceeded"), std::string::npos);
    EXPECT_NE(shown[0].find("\"abc\""), std::string::npos);
    EXPECT_EQ(o.getWarningIds(), std::vector<std::string>{"NUMORA:namelengthmaxexceeded"});
    ASSERT_EQ(wm::log().size(), 1u);
    EXPECT_EQ(wm::log()[0].identifier, "NUMORA:namelengthmaxexceeded");
    EXPECT_EQ(wm::log()[0].message_id, "NUMORA:matrix:namelengthmaxexceeded");

    // The same rule for raising: status 2 on the explicit identifier turns the call into an
    // exception, and GetID() returns that identifier, although the message object's own one still
    // has status 0.
    wm::set_status("NUMORA:namelengthmaxexceeded", 2);
    try {
        ryWarningMsgId("NUMORA:namelengthmaxexceeded", msg);
        FAIL() << "not raised";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.GetID(), "NUMORA:namelengthmaxexceeded");
    }
}

TEST_F(Warnings, HyperlinkOnlyForPlainIdentifiers)
{
    using matrix::detail::warning_off_command;
    // The link form writes the identifier twice, once inside the href attribute and once as the
    // link text, so it has to be harmless in both places.
    EXPECT_EQ(warning_off_command("a:b_1", true), "<a href=\"numora:warning off a:b_1\">warning off a:b_1</a>");
    EXPECT_EQ(warning_off_command("a:b_1", false), "warning off a:b_1");
    // Anything that could close the attribute or the element stays plain.
    for (const char* id : {"a\"b", "a b", "x<y>", "", "caf\xc3\xa9"}) {
        // The loop passes true, so the plain form results from the identifier itself. The empty
        // one gives "warning off " with its trailing space, and the non-ASCII one is not linked
        // either.
        EXPECT_EQ(warning_off_command(id, true), std::string("warning off ") + id) << id;
    }
}

TEST_F(Warnings, NullIdentifierIsALogicError)
{
    // The exception has to come before any output, so the recorder is still empty afterwards.
    EXPECT_THROW(api::ryWarningMsgIdAndTxt(nullptr, "x"), std::logic_error);
    EXPECT_TRUE(shown.empty());
}

TEST_F(Warnings, FormattedTextIsCutAt8191Bytes)
{
    const std::string big(9000, 'x');
    // 9000 bytes go in and 8191 come out, without an error. The limit applies to the message text
    // alone: the prefix and the joining space are added on top of it.
    api::ryWarningMsgIdAndTxt("a:b", "%s", big.c_str());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], prefix + " " + std::string(8191, 'x'));
}

TEST_F(Warnings, NoLogReturnsTrueOnlyForOff)
{
    EXPECT_FALSE(api::ryWarningMsgIdAndTxtNoLog("a:b", u"t"));  // no manager: shown
    EXPECT_EQ(shown.size(), 1u);
    wm::set_manager(true);
    wm::set_status("a:b", 1);
    wm::set_mode(3, true);
    // True means that the warning was off. Mode 3 gives it although the status is 1, and status 0
    // gives it below with mode 3 cleared again.
    EXPECT_TRUE(api::ryWarningMsgIdAndTxtNoLog("a:b", u"t"));
    wm::set_mode(3, false);
    wm::set_status("a:b", 0);
    EXPECT_TRUE(api::ryWarningMsgIdAndTxtNoLog("a:b", u"t"));
    wm::set_status("a:b", 1);
    EXPECT_FALSE(api::ryWarningMsgIdAndTxtNoLog("a:b", u"t"));
    EXPECT_EQ(shown.size(), 2u);
    // Two of the four calls were shown, one of them with a manager and status 1. The logging form
    // would leave a record for that one and for the two suppressed calls; this form leaves none.
    EXPECT_TRUE(wm::log().empty());
    wm::set_status("a:b", 2);
    EXPECT_THROW(api::ryWarningMsgIdAndTxtNoLog("a:b", u"t"), SimpleException);
}

TEST_F(Warnings, FiltersRunNewestFirstAndFalseDrops)
{
    std::vector<std::string> order;
    matrix::WarningFilter::push([&](std::u16string& t) {
        order.push_back("F1 saw " + utf8(t));
        return true;
    });
    matrix::WarningFilter::push([&](std::u16string& t) {
        order.push_back("F2");
        t += u"!";
        return true;
    });
    api::ryWarningMsgIdAndTxtNoLog("a:b", u"x");
    // F2 was pushed last, so it runs first and appends "!". F1 then sees the changed text: the
    // filters share one string by reference, and it already contains the prefix.
    EXPECT_EQ(order, (std::vector<std::string>{"F2", "F1 saw " + prefix + " x!"}));
    EXPECT_EQ(shown, std::vector<std::string>{prefix + " x!"});

    matrix::WarningFilter::push([](std::u16string&) { return false; });
    matrix::WarningObserver o;
    order.clear();
    api::ryWarningMsgIdAndTxtNoLog("a:b", u"y");
    // The newest filter returns false, which ends the walk at once, so neither F2 nor F1 runs for
    // this warning.
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(shown.size(), 1u);          // dropped for the handler
    EXPECT_EQ(o.getNumWarnings(), 1u);    // observed before the filters ran
    // Three pops match the three pushes. The two older filters refer to the local vector order, so
    // they must be off the stack before the test returns.
    for (int i = 0; i < 3; ++i) {
        matrix::WarningFilter::pop();
    }
    matrix::WarningFilter::pop();  // empty stack: nothing
    api::ryWarningMsgIdAndTxtNoLog("a:b", u"z");
    // "x" and "z" were shown; "y" was dropped by the filter, so the count is 2 and not 3.
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(Warnings, EmptyFilterThrowsBadFunctionCall)
{
    // An empty function is accepted by push() and fails only when a warning reaches it, with the
    // standard exception for calling an empty std::function.
    matrix::WarningFilter::push(matrix::WarningFilterFn{});
    EXPECT_THROW(matrix::handleWarning(u"x"), std::bad_function_call);
    matrix::WarningFilter::pop();
}

TEST_F(Warnings, ObserversNestAndCount)
{
    matrix::WarningObserver outer;
    {
        matrix::WarningObserver inner;
        matrix::WarningObserver::observe("A", u"1");
        EXPECT_EQ(inner.getNumWarnings(), 1u);
    }
    matrix::WarningObserver::observe("B", u"2");
    matrix::WarningObserver::observe("A", u"3");
    // The outer observer also has the first "A", which was issued while the inner one was alive: a
    // nested observer does not hide warnings from those around it.
    EXPECT_EQ(outer.getWarningIds(), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(outer.getNumWarnings("A"), 2u);
    // The second argument is a zero-based index among the warnings with that identifier. "A" has
    // the texts "1" and "3", so index 1 gives "3", and index 2 is past the end and gives an empty
    // string.
    EXPECT_EQ(outer.getWarning("A", 1), u"3");
    EXPECT_EQ(outer.getWarning("A", 2), u"");
}

TEST_F(Warnings, ObserverDestroyedOutOfOrderUnlinksItself)
{
    // Heap objects allow an order of destruction that nested scopes would rule out.
    auto first = std::make_unique<matrix::WarningObserver>();
    auto second = std::make_unique<matrix::WarningObserver>();
    auto third = std::make_unique<matrix::WarningObserver>();
    // The chain must now lead from the third observer straight to the first. If the link were left
    // alone, the next observe() would walk through a destroyed object.
    second.reset();  // from the middle of the chain
    matrix::WarningObserver::observe("A", u"1");
    EXPECT_EQ(first->getNumWarnings(), 1u);
    EXPECT_EQ(third->getNumWarnings(), 1u);
    first.reset();  // from the tail
    matrix::WarningObserver::observe("A", u"2");
    EXPECT_EQ(third->getNumWarnings(), 2u);
}

TEST_F(Warnings, OtherThreadsSeeNothing)
{
    matrix::WarningObserver o;
    // If filters were shared between threads, this one would drop the warning and shown would stay
    // empty.
    matrix::WarningFilter::push([](std::u16string&) { return false; });
    // The join comes before the checks, so the other thread's push into shown has finished when
    // its size is read.
    std::thread([] { api::ryWarningMsgIdAndTxtNoLog("t:id", u"from a thread"); }).join();
    matrix::WarningFilter::pop();
    EXPECT_EQ(o.getNumWarnings(), 0u);
    EXPECT_EQ(shown.size(), 1u);  // the other thread had no filter; the handler is shared
}

TEST_F(Warnings, EmptyHandlerSilencesAndOldHandlerMayTakeTheLock)
{
    // The old handler's destructor issues a warning, which takes the lock.
    struct Reentrant {
        std::shared_ptr<int> alive = std::make_shared<int>(0);
        void operator()(const std::u16string&) const {}
    };
    struct WarnOnDestroy {
        std::shared_ptr<bool> armed = std::make_shared<bool>(false);
        void operator()(const std::u16string&) const {}
        ~WarnOnDestroy()
        {
            if (armed && *armed && armed.use_count() == 1) {
                matrix::handleWarning(u"from a destructor");
            }
        }
    };
    WarnOnDestroy w;
    auto armed = w.armed;
    matrix::setWarningHandler(std::move(w));
    *armed = true;
    armed.reset();
    matrix::setWarningHandler(matrix::WarningHandlerFn{});  // would deadlock if destroyed under the lock
    // An empty handler is a valid way to show nothing: this call does not throw, unlike one that
    // meets an empty filter.
    api::ryWarningMsgIdAndTxtNoLog("a:b", u"x");
    EXPECT_TRUE(shown.empty());
}

// A handler whose destructor reads what the host frees right after
// replacing it: every thread that used it must have let it go by then.
struct HostOwned {
    struct Probe {
        std::shared_ptr<std::atomic<int>> destroyed;
        int value = 7;
        ~Probe() { destroyed->fetch_add(1); }
        Probe() = default;
        // Without copies, destroyed rises by exactly 1 for each Probe made.
        Probe(const Probe&) = delete;
    };
    // Copies of the handler share one Probe, so the count changes when the last copy is gone and
    // not for each temporary made while the handler is installed.
    std::shared_ptr<Probe> probe;
    explicit HostOwned(std::shared_ptr<std::atomic<int>> d) : probe(std::make_shared<Probe>())
    {
        probe->destroyed = std::move(d);
    }
    void operator()(const std::u16string&) const { EXPECT_EQ(probe->value, 7); }
};

TEST_F(Warnings, ReplacedHandlerIsGoneWhenTheReplacementReturns)
{
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    matrix::setWarningHandler(HostOwned(destroyed));
    std::mutex m;
    std::condition_variable cv;
    bool warned = false;
    bool finish = false;
    // The other thread uses the handler, then stays alive issuing nothing.
    std::thread t([&] {
        matrix::handleWarning(u"from a thread");
        std::unique_lock<std::mutex> lock(m);
        warned = true;
        cv.notify_all();
        // The thread stays alive here after its handler call. If it kept a reference to the
        // handler for later use, the replacement could not destroy the Probe and the count below
        // would be 0.
        cv.wait(lock, [&] { return finish; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers both a wakeup without cause and a notification sent before this
        // wait began.
        cv.wait(lock, [&] { return warned; });
    }
    matrix::handleWarning(u"here");
    matrix::setWarningHandler([](const std::u16string&) {});
    EXPECT_EQ(destroyed->load(), 1);
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex that the wait uses, so the change cannot fall between the other
        // thread's test of finish and its going to sleep.
        finish = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_EQ(destroyed->load(), 1);
}

TEST_F(Warnings, HandlerThatReplacesItselfGoesWhenItsCallReturns)
{
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    struct SelfReplacing {
        HostOwned owned;
        void operator()(const std::u16string&) const
        {
            // The replacement runs inside the handler it replaces. Waiting here for calls in
            // progress would mean waiting for itself, so the old handler is released only when its
            // own call has returned.
            matrix::setWarningHandler([](const std::u16string&) {});
            owned(u"");  // still alive inside its own call
        }
    };
    matrix::setWarningHandler(SelfReplacing{HostOwned(destroyed)});
    matrix::handleWarning(u"x");
    EXPECT_EQ(destroyed->load(), 1);
}

// A handler that warns itself: the nested call's handler is held as the
// outer one is, so a replacement waits for the nested call too.
TEST_F(Warnings, ReplacementWaitsForANestedHandlerCall)
{
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> in_nested{false};
    struct Nested {
        HostOwned owned;
        std::atomic<bool>* in_nested;
        void operator()(const std::u16string&) const
        {
            in_nested->store(true);
            // Keeps the nested call running while the main thread replaces the handler. The read
            // of the Probe comes after the sleep, when a release that came too early would matter.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            owned(u"");
        }
    };
    std::thread t([&in_nested, destroyed] {
        // The outer handler installs the nested one (its only holder), then
        // warns through it.
        matrix::setWarningHandler([&in_nested, destroyed](const std::u16string&) {
            matrix::setWarningHandler(Nested{HostOwned(destroyed), &in_nested});
            matrix::handleWarning(u"nested");
        });
        matrix::handleWarning(u"outer");
    });
    // The replacement must start while the nested call is running; an earlier one would not test
    // the wait.
    while (!in_nested.load()) {
        std::this_thread::yield();
    }
    matrix::setWarningHandler([](const std::u16string&) {});
    // Checked before the join, so it is the replacement itself that must have waited, not the end
    // of the thread.
    EXPECT_EQ(destroyed->load(), 1);
    t.join();
}

// Replacements while other threads show warnings: a call never sees a
// released handler, and each replaced one goes exactly once.
TEST(WarningHandlerThreads, ReplacementWaitsForCallsInProgress)
{
    // There is no fixture here, so a silent handler is installed before the threads start issuing
    // warnings.
    matrix::setWarningHandler([](const std::u16string&) {});
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                matrix::handleWarning(u"w");
            }
        });
    }
    constexpr int rounds = 200;
    for (int r = 0; r < rounds; ++r) {
        matrix::setWarningHandler(HostOwned(destroyed));
        // Round r has replaced r counted handlers. In round 0 the silent one goes and the count
        // stays 0; in round 1 the first HostOwned goes and it is 1.
        EXPECT_EQ(destroyed->load(), r);  // the previous one went when this call returned
    }
    // Replaces the last counted handler, which brings the count to 200 while the four threads are
    // still issuing warnings.
    matrix::setWarningHandler([](const std::u16string&) {});
    EXPECT_EQ(destroyed->load(), rounds);
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST_F(Warnings, DefaultHandlerPrintsUtf8AndANewline)
{
    testing::internal::CaptureStdout();
    // Four UTF-16 units come out as six bytes: three letters, two bytes for the accented one, and
    // the newline.
    matrix::detail::default_warning_handler(u"caf\u00e9");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "caf\xc3\xa9\n");
}

}  // namespace
