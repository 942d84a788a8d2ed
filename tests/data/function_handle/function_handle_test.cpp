/*
 * Exercises function handles from registration to destruction. A kind is a table of callbacks that
 * is found again through the copy hook stored in a handle; comparison, text and saved struct are
 * then answered by that table. The hooks defined here record their calls in file-level counters
 * and in the last call record, which the tests read afterwards. Registrations outlive a single
 * test, so they are reset before and after each case. The later tests cover invoking, hook calls
 * on copy and destruction, and the constructor hooks used to rebuild handles.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/class_ops.h"
#include "data/function_handle/function_handle.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "support/error_id.h"
#include "usm/usm.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::unique_ryarray_ptr;
using matrix::detail::function_handle_tag;

namespace {

int copies = 0;
int destroys = 0;
void copy_hook(void*, ryArray_tag*) { ++copies; }
void destroy_hook(void*, ryArray_tag*) { ++destroys; }
void other_copy_hook(void*, ryArray_tag*) {}
// Returns nonzero for equal, the reverse of the strcmp convention. It compares the integers behind
// the pointers, so two addresses holding 1 are equal.
int compare_equal_ints(void* a, void* b) { return *static_cast<int*>(a) == *static_cast<int*>(b); }
std::u16string text_of(void*) { return u"@kind"; }
std::u16string empty_text(void*) { return u""; }
// Gives no struct, but its presence is enough to make a table complete for registration.
ryArray* no_struct(void*, bool) { return nullptr; }

// What the last invocation received.
struct Call {
    // The counts start at -1 so that a call with zero arguments can be told from no call at all.
    void* data = nullptr;
    int nlhs = -1;
    int nrhs = -1;
    ryArray** prhs = nullptr;
} last;
void record_invoke(void* data, int nlhs, ryArray**, int nrhs, ryArray** prhs)
{
    last = {data, nlhs, nrhs, prhs};
}
// A simple handle has no data to pass on, so the record gets a null there.
void gateway(int nlhs, ryArray**, int nrhs, ryArray** prhs) { last = {nullptr, nlhs, nrhs, prhs}; }

}  // namespace

// Every case starts and ends with no kind registered.
class FunctionHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        matrix::detail::reset_function_handle_registrations_for_test();
        copies = destroys = 0;
        last = {};
    }
    void TearDown() override { matrix::detail::reset_function_handle_registrations_for_test(); }
};

TEST_F(FunctionHandles, RegistrationRefusalRules)
{
    // Compare and text are required. The copy and destroy hooks may both be missing, but a copy
    // hook alone is refused. The struct callback may be missing only when the keyed variant
    // supplies its own.
    struct Case {
        const char* what;
        function_handle_table table;
        bool keyed;
        int expected;
    } cases[] = {
        {"complete", {copy_hook, destroy_hook, compare_equal_ints, text_of, no_struct}, false, 1},
        {"no hooks at all", {nullptr, nullptr, compare_equal_ints, text_of, no_struct}, false, 1},
        {"copy hook without destroy hook", {other_copy_hook, nullptr, compare_equal_ints, text_of, no_struct}, false, 0},
        {"no compare", {copy_hook, destroy_hook, nullptr, text_of, no_struct}, false, 0},
        {"no text", {copy_hook, destroy_hook, compare_equal_ints, nullptr, no_struct}, false, 0},
        {"no struct, no key", {copy_hook, destroy_hook, compare_equal_ints, text_of, nullptr}, false, 0},
        {"no struct, keyed", {copy_hook, destroy_hook, compare_equal_ints, text_of, nullptr}, true, 1},
    };
    for (const Case& c : cases) {
        // The cases reuse the same hooks, so each starts from an empty registry and is judged on
        // its own table.
        matrix::detail::reset_function_handle_registrations_for_test();
        int got;
        if (c.keyed) {
            function_handle_table_with_key k;
            // Copies the common part of the table into the keyed one, leaving the plain struct
            // callback null as the case demands; the keyed callback is then added.
            static_cast<function_handle_table&>(k) = c.table;
            k.to_struct_with_key = [](void*, bool, const std::u16string&) -> ryArray* { return nullptr; };
            got = ryFunctionHandleRegistrationWithKey(&k);
        } else {
            got = ryFunctionHandleRegistration(&c.table);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
    EXPECT_EQ(ryFunctionHandleRegistration(nullptr), 0);
}

namespace {
// Distinct copy hooks, one per kind (each body differs, so no two are
// folded into one function).
template <int N>
int hook_mark = 0;
template <int N>
void nth_hook(void*, ryArray_tag*)
{
    hook_mark<N> = N;
}
template <int... N>
std::vector<matrix::detail::function_handle_hook> hooks(std::integer_sequence<int, N...>)
{
    // The pack expands in order, so entry i of the vector is the hook instantiated for i.
    return {nth_hook<N>...};
}
const std::vector<matrix::detail::function_handle_hook> kind_hooks = hooks(std::make_integer_sequence<int, 33>());
}  // namespace

// Fifteen kinds fit. The sixteenth must be refused without disturbing those already stored.
TEST_F(FunctionHandles, TheSixteenthKindIsRefusedAndTheFirstFifteenKeepWorking)
{
    for (int i = 0; i < 15; ++i) {
        function_handle_table t{kind_hooks[i], destroy_hook, compare_equal_ints, text_of, no_struct};
        EXPECT_EQ(ryFunctionHandleRegistration(&t), 1) << i;
    }
    function_handle_table extra{kind_hooks[15], destroy_hook, compare_equal_ints, text_of, no_struct};
    EXPECT_EQ(ryFunctionHandleRegistration(&extra), 0);
    int data = 3;
    // The three handles differ only in their copy hook, which is the key of the look-up. A kind
    // that was registered answers "@kind", and one that is not found gives "[]".
    function_handle_tag first{nullptr, &data, kind_hooks[0], destroy_hook};
    function_handle_tag fifteenth{nullptr, &data, kind_hooks[14], destroy_hook};
    function_handle_tag refused{nullptr, &data, kind_hooks[15], destroy_hook};
    EXPECT_EQ(ryFunctionHandleToUString(&first), u"@kind");
    EXPECT_EQ(ryFunctionHandleToUString(&fifteenth), u"@kind");
    EXPECT_EQ(ryFunctionHandleToUString(&refused), u"[]");
}

// This test does not use the fixture, so it resets the registry itself at both ends.
TEST(FunctionHandleThreads, ThirtyTwoRegistrationsAtOnceFifteenSucceed)
{
    matrix::detail::reset_function_handle_registrations_for_test();
    std::atomic<int> ok{0};
    // The threads spin on this flag until they have all been created, which makes their
    // registrations overlap as much as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            function_handle_table t{kind_hooks[static_cast<std::size_t>(i)], destroy_hook, compare_equal_ints, text_of,
                                    no_struct};
            // Registration returns 1 or 0, so the sum counts the successes.
            ok += ryFunctionHandleRegistration(&t);
            // A look-up racing the registrations sees whole slots only.
            int data = 1;
            function_handle_tag p{nullptr, &data, kind_hooks[static_cast<std::size_t>(i)], destroy_hook};
            const std::u16string s = ryFunctionHandleToUString(&p);
            // Both answers are correct, since this thread's own kind may be among those refused.
            // Other text would mean a slot was read half written.
            EXPECT_TRUE(s == u"@kind" || s == u"[]");
        });
    }
    go = true;
    for (auto& t : threads) {
        // The threads use locals of this function by reference, and the total and the reset are
        // only meaningful once they have ended.
        t.join();
    }
    // Which kinds win depends on timing, but the number does not: 15 of the 32.
    EXPECT_EQ(ok.load(), 15);
    matrix::detail::reset_function_handle_registrations_for_test();
}

TEST_F(FunctionHandles, EqualityTextAndStructGoThroughTheKind)
{
    // This kind answers with empty text, so the later "[]" comes from the fallback even though the
    // kind is registered.
    function_handle_table kind{copy_hook, destroy_hook, compare_equal_ints, empty_text, no_struct};
    ASSERT_EQ(ryFunctionHandleRegistration(&kind), 1);
    int one = 1, one_again = 1, two = 2;
    auto inv = reinterpret_cast<void*>(&record_invoke);
    function_handle_tag p{inv, &one, copy_hook, destroy_hook};
    function_handle_tag q{inv, &one_again, copy_hook, destroy_hook};
    function_handle_tag r{inv, &two, copy_hook, destroy_hook};
    // The data pointers differ but the integers behind them are both 1, so this equality can only
    // come from the compare callback.
    EXPECT_TRUE(matrix::detail::are_function_handles_equal(&p, &q));
    EXPECT_FALSE(matrix::detail::are_function_handles_equal(&p, &r));
    // The data is the very same as in p, yet a different invoke pointer is enough to make the
    // handles unequal.
    function_handle_tag other_invoke{nullptr, &one, copy_hook, destroy_hook};
    EXPECT_FALSE(matrix::detail::are_function_handles_equal(&p, &other_invoke));
    // Empty text from the kind gives "[]".
    EXPECT_EQ(ryFunctionHandleToUString(&p), u"[]");

    // Without a copy hook the data decides, not the hooks alone.
    function_handle_tag n1{inv, &one, nullptr, nullptr}, n2{inv, &two, nullptr, nullptr}, n3{inv, &one, nullptr, nullptr};
    // The data addresses are compared here: n1 and n3 point to the same integer, n1 and n2 do not.
    EXPECT_FALSE(matrix::detail::are_function_handles_equal(&n1, &n2));
    EXPECT_TRUE(matrix::detail::are_function_handles_equal(&n1, &n3));
    // An unregistered kind compares unequal and has no saved struct.
    function_handle_tag stranger{inv, &one, other_copy_hook, destroy_hook};
    // Without a kind there is no compare callback to ask, so even a handle compared with itself is
    // unequal.
    EXPECT_FALSE(matrix::detail::are_function_handles_equal(&stranger, &stranger));
    EXPECT_EQ(ryFunctionHandleToStruc(&stranger, false), nullptr);
}

TEST_F(FunctionHandles, SimpleHandlesNeverReachAHooklessKind)
{
    // A kind without hooks shares the empty hook with simple handles.
    function_handle_table hookless{nullptr, nullptr, compare_equal_ints, text_of, no_struct};
    ASSERT_EQ(ryFunctionHandleRegistration(&hookless), 1);
    unique_ryarray_ptr a = matrix::detail::create_simple_function_handle(gateway);
    unique_ryarray_ptr b = matrix::detail::create_simple_function_handle(gateway);
    auto* p = ryGetFunctionHandle(a.get());
    // The registered hookless kind would answer "@kind", so "[]" shows that its text callback was
    // not used for this handle.
    EXPECT_EQ(ryFunctionHandleToUString(p), u"[]");
    EXPECT_EQ(ryFunctionHandleToStruc(p, true), nullptr);
    // Same gateway: equal, without calling the kind's compare on a gateway.
    EXPECT_TRUE(matrix::detail::are_function_handles_equal(p, ryGetFunctionHandle(b.get())));
}

TEST_F(FunctionHandles, InvokeAndFevalPassTheArguments)
{
    int data = 0;
    unique_ryarray_ptr h = matrix::detail::create_function_handle(record_invoke, &data, copy_hook, destroy_hook);
    ryArray* in[3] = {h.get(), nullptr, nullptr};
    ryArray* out[1] = {nullptr};
    // The handle is given separately here, so the caller passes only the two real arguments,
    // starting after it.
    ryInvokeFunctionHandle(h.get(), 1, out, 2, in + 1);
    EXPECT_EQ(last.data, &data);
    EXPECT_EQ(last.nlhs, 1);
    EXPECT_EQ(last.nrhs, 2);
    EXPECT_EQ(last.prhs, in + 1);
    // Here the handle is the first argument. It is taken off before the call, so one input becomes
    // zero and the pointer moves on by one.
    ryFevalFunctionHandle(0, out, 1, in);
    EXPECT_EQ(last.nrhs, 0);
    EXPECT_EQ(last.prhs, in + 1);

    unique_ryarray_ptr s = matrix::detail::create_simple_function_handle(gateway);
    ryArray* sin[2] = {s.get(), nullptr};
    // A simple handle is treated alike: of the two inputs one is the handle and one reaches the
    // gateway.
    ryFevalFunctionHandle(2, out, 2, sin);
    EXPECT_EQ(last.nlhs, 2);
    EXPECT_EQ(last.nrhs, 1);
    EXPECT_EQ(last.prhs, sin + 1);

    using test_support::raised;
    const std::string id = "NUMORA:function_handle:invalidHandle";
    unique_ryarray_ptr d(api::ryCreateDoubleScalar(1));
    const std::uint64_t none[] = {0, 0};
    // The class is right but there is no element to call, which must raise the same error as a
    // wrong class.
    unique_ryarray_ptr empty = matrix::detail::do_create_numeric(none, ryFUNCTION_CLASS, ryREAL);
    EXPECT_EQ(raised([&] { ryInvokeFunctionHandle(d.get(), 0, out, 0, nullptr); }), id);
    EXPECT_EQ(raised([&] { ryInvokeFunctionHandle(empty.get(), 0, out, 0, nullptr); }), id);
    EXPECT_EQ(raised([&] { ryInvokeFunctionHandle(nullptr, 0, out, 0, nullptr); }), id);
    // With a count of 0 there is no first argument to take the handle from, even though the array
    // passed does begin with one.
    EXPECT_EQ(raised([&] { ryFevalFunctionHandle(0, out, 0, in); }), id);
    ryArray* not_handle[1] = {d.get()};
    EXPECT_EQ(raised([&] { ryFevalFunctionHandle(0, out, 1, not_handle); }), id);
}

TEST_F(FunctionHandles, CopiesCallTheCopyHookAndDestructionTheDestroyHookOncePerElement)
{
    int data = 0;
    // Creating a handle takes the data as given: the copy hook is not called until there is a real
    // copy.
    unique_ryarray_ptr h(api::ryCreateFunctionHandle(record_invoke, &data, copy_hook, destroy_hook));
    ASSERT_TRUE(h);
    EXPECT_EQ(copies, 0);
    unique_ryarray_ptr deep(api::ryCreateDeepCopy(h.get()));
    EXPECT_EQ(copies, 1);
    // A 1-by-3 handle array: destroy once per element.
    const std::uint64_t dims[] = {1, 3};
    // The elements are filled in by hand, so the copy hook does not run and only the destroy
    // counter is affected by this array.
    unique_ryarray_ptr row = matrix::detail::do_create_numeric(dims, ryFUNCTION_CLASS, ryREAL);
    auto* p = static_cast<function_handle_tag*>(row->pdata_);
    for (int i = 0; i < 3; ++i) {
        p[i] = {reinterpret_cast<void*>(&record_invoke), &data, copy_hook, destroy_hook};
    }
    ryArray* out[1] = {nullptr};
    // If the second element were called too, the record would end with null data, so the check
    // below can tell.
    p[1].data = nullptr;
    ryInvokeFunctionHandle(row.get(), 0, out, 0, nullptr);
    EXPECT_EQ(last.data, &data);  // only the first element is called
    row.reset();
    // Three elements give three calls, the one with null data included.
    EXPECT_EQ(destroys, 3);
    h.reset();
    deep.reset();
    // The original and its deep copy each hold one element, which brings the count from 3 to 5.
    EXPECT_EQ(destroys, 5);

    function_handle_tag t{reinterpret_cast<void*>(&record_invoke), &data, copy_hook, destroy_hook};
    matrix::detail::function_handle_on_destroy(&t, nullptr);
    EXPECT_EQ(t.invoke, nullptr);
    EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(t.copy_hook, nullptr);
    // The destroy hook is the one member left in place; the other three are cleared.
    EXPECT_EQ(t.destroy_hook, destroy_hook);
}

TEST_F(FunctionHandles, ConstructorHooksAreThisInstancesAndMissingOnesRaise)
{
    // Registering two empty constructors counts as none registered, and calling one then raises
    // the standard error for an empty function.
    ryRegisterFunctionHandleConstructors(nullptr, nullptr, u"/root");
    EXPECT_FALSE(ryAreFunctionHandleConstructorsRegistered());
    EXPECT_THROW(ryFunctionHandleFromString(nullptr, nullptr, "f"), std::bad_function_call);
    std::string seen;
    // One constructor is enough for the query to answer true. The lambda refers to the local
    // string, so it must be unregistered before this test ends.
    ryRegisterFunctionHandleConstructors(
        [&](ryArray*, function_handle_tag*, const char* text) { seen = text; }, nullptr, u"/root");
    EXPECT_TRUE(ryAreFunctionHandleConstructorsRegistered());
    ryFunctionHandleFromString(nullptr, nullptr, "sin");
    EXPECT_EQ(seen, "sin");
    // The constructor from a struct was left empty above, so this call still raises although the
    // other one works.
    EXPECT_THROW(matrix::detail::function_handle_from_struct(nullptr, nullptr, nullptr, nullptr),
                 std::bad_function_call);

    // The saved struct records the root path, separator, sentinel and value.
    const char* names[] = {"numoraroot", "separator", "sentinel", "function_handle"};
    ryArray* value = api::ryCreateDoubleScalar(9);
    api::rySetArrayScope(value, ryLOCAL_SCOPE);
    unique_ryarray_ptr s = matrix::detail::create_function_handle_struct(names, "/", "@", value);
    ASSERT_TRUE(s);
    auto** f = static_cast<ryArray**>(s->pdata_);
    // "/root", the path registered above, has five characters, so the field takes its text from
    // the registration.
    EXPECT_EQ(f[0]->get_number_of_elements(), 5u);
    EXPECT_EQ(static_cast<char16_t*>(f[1]->pdata_)[0], u'/');
    EXPECT_EQ(static_cast<char16_t*>(f[2]->pdata_)[0], u'@');
    // The struct holds the value passed in, not a copy, so destroying the struct takes care of it.
    EXPECT_EQ(f[3], value);
    // Clears the registration first. Only then does the false answer at the very end prove that
    // the registration tried under refusal stored nothing.
    ryRegisterFunctionHandleConstructors(nullptr, nullptr, u"");

    // A refused per-instance lookup: registering does nothing, the query
    // answers false and a constructor call reports the store's failure.
    foundation::usm::test::refuse_lookups(true);
    ryRegisterFunctionHandleConstructors([](ryArray*, function_handle_tag*, const char*) {}, nullptr, u"/x");
    EXPECT_FALSE(ryAreFunctionHandleConstructorsRegistered());
    EXPECT_THROW(ryFunctionHandleFromString(nullptr, nullptr, "f"), foundation::usm::TypeError);
    // Look-ups must work again before the final query, otherwise its false answer could come from
    // the refusal itself.
    foundation::usm::test::refuse_lookups(false);
    EXPECT_FALSE(ryAreFunctionHandleConstructorsRegistered());
}
