/*
 * Creates, calls, copies, destroys and compares function handles, whose payload is an invoke
 * function, a data pointer and two hooks. What the data means is known to a kind, registered in a
 * fixed process-wide table and found again by the payload's copy hook; comparison, text and struct
 * conversion go through it. Simple handles bypass that table: their data is the gateway itself.
 * Turning text or a saved struct back into a handle uses a second set of hooks, kept per instance,
 * which must be registered before those calls. Other layers reach copying, destruction, equality
 * and saving through the pointers set in register_function_handle_operations.
 */
#include "data/function_handle/function_handle.h"

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "errors/raise.h"
#include "memory/create.h"
#include "memory/gc_list.h"
#include "usm/usm.h"

namespace matrix::detail {

namespace {

// The table never grows: a sixteenth registration is refused with 0.
constexpr int max_kinds = 15;

// One registered kind. ready is set (release) after the fields are written,
// so a lookup that reads it (acquire) never sees a half-built slot.
struct function_handle_registration {
    std::atomic<bool> ready{false};
    function_handle_table table{};
    std::function<ryArray*(void*, bool, const std::u16string&)> with_key;
};

struct function_handle_registrations {
    std::array<function_handle_registration, max_kinds> slots;
    // Counts slots handed out, not slots filled, so a lookup must still test the ready flag of
    // each one.
    std::atomic<int> claimed{0};
};

function_handle_registrations& registrations()
{
    // A function-local static is built on first use and only once, even with several threads, so
    // kinds can also be registered during static initialization.
    static function_handle_registrations r;
    return r;
}

// Simple handles carry the empty hook and the simple invoke: they belong to
// no registered kind, even when a kind was registered without hooks (and so
// shares the empty hook as its key).
bool is_simple(const function_handle_tag* p)
{
    return p->invoke == reinterpret_cast<void*>(&ryCallViaSimpleFunctionHandle);
}

// Scans the claimed slots for p's copy hook, in claim order, so of two ready kinds with the same
// copy hook the earlier one answers. Gives NULL for a null payload, a simple handle, or a hook
// that no ready kind has.
const function_handle_registration* find_function_handle_registration(const function_handle_tag* p)
{
    if (p == nullptr || is_simple(p)) {
        return nullptr;
    }
    auto& r = registrations();
    const int n = std::min(r.claimed.load(std::memory_order_acquire), max_kinds);
    for (int i = 0; i < n; ++i) {
        const auto& slot = r.slots[static_cast<std::size_t>(i)];
        if (slot.ready.load(std::memory_order_acquire) && slot.table.copy_hook == p->copy_hook) {
            return &slot;
        }
    }
    return nullptr;
}

// Fills in missing hooks, checks the table, then claims a slot and publishes it. Returns 1 on
// success and 0 when the table is refused or no slot is left; a refused table uses up no slot
// because the checks come first.
int register_kind(const function_handle_table& given,
                  std::function<ryArray*(void*, bool, const std::u16string&)> with_key)
{
    function_handle_table t = given;
    if (t.copy_hook == nullptr) {
        t.copy_hook = function_handle_noop;
        if (t.destroy_hook == nullptr) {
            t.destroy_hook = function_handle_noop;
        }
    } else if (t.destroy_hook == nullptr) {
        // A copy hook without a destroy hook is refused. The reverse is accepted: a destroy hook
        // alone is paired with the empty copy hook.
        return 0;
    }
    // to_struct may be missing only when a keyed hook stands in for it; ryFunctionHandleToStruc
    // then gives NULL for this kind.
    if (t.compare == nullptr || t.to_text == nullptr || (t.to_struct == nullptr && !with_key)) {
        return 0;
    }
    auto& r = registrations();
    // Claimed by compare-and-swap so that the count never passes the table's
    // size, however many registrations race.
    int index = r.claimed.load(std::memory_order_relaxed);
    // A failed exchange reloads index, so the bound is tested again on each round. With 14 slots
    // claimed and two threads racing, one takes index 14 and the other then reads 15 and returns
    // 0.
    do {
        if (index >= max_kinds) {
            return 0;
        }
    } while (!r.claimed.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel));
    auto& slot = r.slots[static_cast<std::size_t>(index)];
    slot.table = t;
    slot.with_key = std::move(with_key);
    slot.ready.store(true, std::memory_order_release);
    return 1;
}

// The per-instance constructor hooks and root path.
struct function_handle_constructors {
    function_handle_from_string_fn from_string;
    function_handle_from_struct_fn from_struct;
    function_handle_from_struct_with_key_fn from_struct_with_key;
    std::u16string root_path;
};

std::size_t constructors_id()
{
    static const std::size_t id = foundation::usm::Detail<foundation::usm::scope::Wyn>::getNextID();
    return id;
}

// Finds this instance's record, or makes an empty one; the second lambda is the deleter handed
// over with it.
function_handle_constructors& constructors_record()
{
    using store = foundation::usm::Detail<foundation::usm::scope::Wyn>;
    void* p = store::findOrInsert(
        constructors_id(), [] { return static_cast<void*>(new function_handle_constructors()); },
        [](void* v) { delete static_cast<function_handle_constructors*>(v); });
    return *static_cast<function_handle_constructors*>(p);
}

// Unlike constructors_record, this never makes a record: findOrThrow throws when the instance has
// none.
function_handle_constructors& existing_constructors()
{
    using store = foundation::usm::Detail<foundation::usm::scope::Wyn>;
    return *static_cast<function_handle_constructors*>(store::findOrThrow(constructors_id()));
}

[[noreturn, gnu::cold, gnu::noinline]] void invalid_handle() { ryErrMsgId(NUMORA::function_handle::invalidHandle{}); }

// A call reads the first payload: the array must be a non-empty handle
// array. The inline pair answers the usual 1 x 1 case without a call.
void checked_callable(const ryArray* a)
{
    if (a == nullptr || a->class_id_ != ryFUNCTION_CLASS || a->pdata_ == nullptr) [[unlikely]] {
        invalid_handle();
    }
    // dim0_ and dim1_ are read only when the dimensions are inline; otherwise the element count
    // has to be asked for, through a member that is not const.
    const bool empty = a->dims_inline() ? (a->dim0_ == 0 || a->dim1_ == 0)
                                        : const_cast<ryArray*>(a)->get_number_of_elements() == 0;
    if (empty) [[unlikely]] {
        invalid_handle();
    }
}

}  // namespace

void function_handle_noop(void*, ryArray_tag*) {}

unique_ryarray_ptr create_function_handle(function_handle_invoke invoke, void* data, function_handle_hook copy_hook,
                                          function_handle_hook destroy_hook)
{
    const std::uint64_t dims[] = {1, 1};
    unique_ryarray_ptr a = do_create_numeric(dims, ryFUNCTION_CLASS, ryREAL);
    auto* p = static_cast<function_handle_tag*>(a->pdata_);
    p->invoke = reinterpret_cast<void*>(invoke);
    p->data = data;
    p->copy_hook = copy_hook;
    p->destroy_hook = destroy_hook;
    internal::addToGcListIfActive(a.get());
    return a;
}

unique_ryarray_ptr create_simple_function_handle(function_handle_gateway gateway)
{
    return create_function_handle(ryCallViaSimpleFunctionHandle, reinterpret_cast<void*>(gateway),
                                  function_handle_noop, function_handle_noop);
}

void function_handle_on_copy(function_handle_tag* payload, ryArray_tag* new_array)
{
    if (payload == nullptr || payload->copy_hook == nullptr) {
        return;
    }
    payload->copy_hook(payload->data, new_array);
}

void function_handle_on_destroy(function_handle_tag* payload, ryArray_tag* array)
{
    if (payload == nullptr || payload->destroy_hook == nullptr) {
        return;
    }
    // The data is saved and the payload cleared before the hook runs, so a hook that looks back at
    // the payload finds no stale data. With invoke null, a later ryInvokeFunctionHandle on it
    // raises invalidHandle.
    void* data = payload->data;
    payload->invoke = nullptr;
    payload->data = nullptr;
    payload->copy_hook = nullptr;
    payload->destroy_hook(data, array);
}

// Two NULL payloads are equal, and a single NULL equals nothing else. Otherwise invoke and both
// hooks must match first; then either the data pointers are compared or the kind's compare
// decides.
bool are_function_handles_equal(const function_handle_tag* p, const function_handle_tag* q)
{
    if (p == nullptr || q == nullptr) {
        return p == q;
    }
    if (p->invoke != q->invoke || p->destroy_hook != q->destroy_hook || p->copy_hook != q->copy_hook) {
        return false;
    }
    // Without a kind to ask (no copy hook, or a simple handle), two handles
    // are equal when they call the same thing with the same data.
    if (p->copy_hook == nullptr || is_simple(p)) {
        return p->data == q->data;
    }
    const auto* kind = find_function_handle_registration(p);
    if (kind == nullptr) {
        // No kind can interpret the data, so even identical data pointers compare unequal here.
        return false;
    }
    return kind->table.compare(p->data, q->data) != 0;
}

const std::u16string& function_handle_root_path() { return constructors_record().root_path; }

void function_handle_from_struct(ryArray* a, function_handle_tag* payload, ryArray* saved, const char** names)
{
    auto& c = existing_constructors();
    if (!c.from_struct) {
        throw std::bad_function_call();
    }
    c.from_struct(a, payload, saved, names);
}

// Prefers the keyed hook; without one the key is dropped and the plain hook builds the handle.
// With neither, std::bad_function_call is thrown.
void function_handle_from_struct_with_key(ryArray* a, function_handle_tag* payload, ryArray* saved,
                                          const char** names, const std::u16string& key)
{
    auto& c = existing_constructors();
    if (c.from_struct_with_key) {
        c.from_struct_with_key(a, payload, saved, names, key);
        return;
    }
    if (!c.from_struct) {
        throw std::bad_function_call();
    }
    c.from_struct(a, payload, saved, names);
}

namespace {

// The field names of the saved-handle struct, in the order the struct and
// the from-struct hooks use them.
const char* saved_handle_field_names[4] = {"numoraroot", "separator", "sentinel", "function_handle"};

// The kind's struct of one element (keyed by the stream's file name when it
// has one), wrapped in the saved-handle struct; NULL when the kind gives none.
ryArray_tag* handle_to_saved_struct(const void* payload, const char16_t* key)
{
    auto* p = const_cast<function_handle_tag*>(static_cast<const function_handle_tag*>(payload));
    // A NULL key and an empty one mean the same, no file name, and lead to the unkeyed conversion.
    const std::u16string k = key != nullptr ? key : u"";
    ryArray* value = k.empty() ? ryFunctionHandleToStruc(p, false) : ryFunctionHandleToStrucWithKey(p, false, k);
    if (value == nullptr) {
        return nullptr;
    }
    // The wrapper takes ownership of value, and release passes the wrapper on to the caller.
    return create_function_handle_struct(saved_handle_field_names, "/", "@", value).release();
}

void handle_from_saved_struct(ryArray_tag* fh, void* payload, const ryArray_tag* saved, const char16_t* key)
{
    auto* p = static_cast<function_handle_tag*>(payload);
    auto* s = const_cast<ryArray_tag*>(saved);
    if (key != nullptr && *key != u'\0') {
        function_handle_from_struct_with_key(fh, p, s, saved_handle_field_names, key);
    } else {
        function_handle_from_struct(fh, p, s, saved_handle_field_names);
    }
}

}  // namespace

// Only stores pointers, so noexcept holds. The lambdas capture nothing and so convert to plain
// function pointers; those for the payload restore its type from void*.
void register_function_handle_operations(ClassOperations& ops) noexcept
{
    ArrayItemSeams& item = ops.array_item;
    item.handle_to_saved_struct = handle_to_saved_struct;
    item.handle_constructors_registered = [] { return ryAreFunctionHandleConstructorsRegistered(); };
    item.handle_from_saved_struct = handle_from_saved_struct;
    ClassOps& row = ops.classes[ryFUNCTION_CLASS];
    row.release_payload = [](void* p, ryArray_tag* h) {
        function_handle_on_destroy(static_cast<function_handle_tag*>(p), h);
    };
    row.copy_payload = [](void* p, ryArray_tag* h) { function_handle_on_copy(static_cast<function_handle_tag*>(p), h); };
    row.payloads_equal = [](const void* p, const void* q) {
        return are_function_handles_equal(static_cast<const function_handle_tag*>(p),
                                          static_cast<const function_handle_tag*>(q));
    };
}

// The slots are rewritten without a lock, so no other thread may register or look up a kind
// meanwhile.
void reset_function_handle_registrations_for_test()
{
    auto& r = registrations();
    for (auto& slot : r.slots) {
        slot.ready.store(false);
        slot.table = {};
        slot.with_key = nullptr;
    }
    r.claimed.store(0);
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

ryArray* ryCreateFunctionHandle(function_handle_invoke invoke, void* data, function_handle_hook copy_hook,
                                function_handle_hook destroy_hook)
{
    return publish_created([&] { return create_function_handle(invoke, data, copy_hook, destroy_hook); });
}

ryArray* ryCreateSimpleFunctionHandle(function_handle_gateway gateway)
{
    return publish_created([&] { return create_simple_function_handle(gateway); });
}

}  // namespace matrix::detail::noninlined::ry_array_api

using matrix::detail::function_handle_tag;

// Writes the same four values as create_simple_function_handle, but into an existing payload. Old
// values are overwritten without a call to their destroy hook, so they must not own anything.
void ryInitializeSimpleFunctionHandle(function_handle_tag* payload, matrix::detail::function_handle_gateway gateway)
{
    payload->invoke = reinterpret_cast<void*>(&ryCallViaSimpleFunctionHandle);
    payload->data = reinterpret_cast<void*>(gateway);
    payload->copy_hook = matrix::detail::function_handle_noop;
    payload->destroy_hook = matrix::detail::function_handle_noop;
}

// Adapts the invoke signature to a gateway: data is the gateway's address, put there when the
// simple handle was set up, and is cast back for the call.
void ryCallViaSimpleFunctionHandle(void* data, int nlhs, ryArray** plhs, int nrhs, ryArray** prhs)
{
    reinterpret_cast<matrix::detail::function_handle_gateway>(data)(nlhs, plhs, nrhs, prhs);
}

// Checks neither the class nor the pointer: a must not be NULL, and the result is NULL for an
// array with no data block.
function_handle_tag* ryGetFunctionHandle(const ryArray* a) { return static_cast<function_handle_tag*>(a->pdata_); }

void ryInvokeFunctionHandle(ryArray* a, int nlhs, ryArray** plhs, int nrhs, ryArray** prhs)
{
    matrix::detail::checked_callable(a);
    auto* p = static_cast<function_handle_tag*>(a->pdata_);
    if (p->invoke == nullptr) [[unlikely]] {
        matrix::detail::invalid_handle();
    }
    reinterpret_cast<matrix::detail::function_handle_invoke>(p->invoke)(p->data, nlhs, plhs, nrhs, prhs);
}

// The handle is the first input, so with nrhs 3 the target receives prhs + 1 and a count of 2;
// with nrhs 1 it receives a count of 0.
void ryFevalFunctionHandle(int nlhs, ryArray** plhs, int nrhs, ryArray** prhs)
{
    if (nrhs < 1 || prhs == nullptr) [[unlikely]] {
        matrix::detail::invalid_handle();
    }
    ryInvokeFunctionHandle(prhs[0], nlhs, plhs, nrhs - 1, prhs + 1);
}

int ryFunctionHandleRegistration(const function_handle_table* table)
{
    return table != nullptr ? matrix::detail::register_kind(*table, {}) : 0;
}

int ryFunctionHandleRegistrationWithKey(const function_handle_table_with_key* table)
{
    return table != nullptr ? matrix::detail::register_kind(*table, table->to_struct_with_key) : 0;
}

// Gives "[]" for a payload without a registered kind, simple handles included, and for a kind
// whose text is empty.
std::u16string ryFunctionHandleToUString(function_handle_tag* payload)
{
    if (const auto* kind = matrix::detail::find_function_handle_registration(payload)) {
        std::u16string text = kind->table.to_text(payload->data);
        if (!text.empty()) {
            return text;
        }
    }
    return u"[]";
}

ryArray* ryFunctionHandleToStruc(function_handle_tag* payload, bool flag)
{
    const auto* kind = matrix::detail::find_function_handle_registration(payload);
    if (kind == nullptr || kind->table.to_struct == nullptr) {
        return nullptr;
    }
    return kind->table.to_struct(payload->data, flag);
}

// Uses the keyed hook if the kind has one, otherwise to_struct, which never sees the key.
ryArray* ryFunctionHandleToStrucWithKey(function_handle_tag* payload, bool flag, const std::u16string& key)
{
    const auto* kind = matrix::detail::find_function_handle_registration(payload);
    if (kind == nullptr) {
        return nullptr;
    }
    if (kind->with_key) {
        return kind->with_key(payload->data, flag, key);
    }
    return kind->table.to_struct != nullptr ? kind->table.to_struct(payload->data, flag) : nullptr;
}

void ryRegisterFunctionHandleConstructors(function_handle_from_string_fn from_string,
                                          function_handle_from_struct_fn from_struct,
                                          const std::u16string& root_path)
{
    // The empty third hook matters: it replaces a keyed hook from an earlier registration, which
    // would otherwise still be preferred over the new from_struct.
    ryRegisterFunctionHandleConstructorsWithKey(std::move(from_string), std::move(from_struct), {}, root_path);
}

void ryRegisterFunctionHandleConstructorsWithKey(function_handle_from_string_fn from_string,
                                                 function_handle_from_struct_fn from_struct,
                                                 function_handle_from_struct_with_key_fn with_key,
                                                 const std::u16string& root_path)
{
    matrix::detail::function_handle_constructors* record = nullptr;
    try {
        record = &matrix::detail::constructors_record();
    } catch (const foundation::usm::TypeError&) {
        return;  // no instance reachable from this thread: nothing to register with
    }
    auto& c = *record;
    // Copying the path can run out of memory, so it is done before the record is touched; if it
    // throws, the old registration stays whole.
    std::u16string path = root_path;
    c.from_string = std::move(from_string);
    c.from_struct = std::move(from_struct);
    c.from_struct_with_key = std::move(with_key);
    c.root_path = std::move(path);
}

// Uses find, which creates nothing, and asks for at least one hook, so a record made merely by
// function_handle_root_path does not count as registered.
bool ryAreFunctionHandleConstructorsRegistered()
{
    using store = foundation::usm::Detail<foundation::usm::scope::Wyn>;
    void* p = nullptr;
    try {
        p = store::find(matrix::detail::constructors_id());
    } catch (const foundation::usm::TypeError&) {
        return false;
    }
    const auto* c = static_cast<const matrix::detail::function_handle_constructors*>(p);
    return c != nullptr && (c->from_string || c->from_struct || c->from_struct_with_key);
}

void ryFunctionHandleFromString(ryArray* a, function_handle_tag* payload, const char* text)
{
    auto& c = matrix::detail::existing_constructors();
    if (!c.from_string) {
        throw std::bad_function_call();
    }
    c.from_string(a, payload, text);
}
