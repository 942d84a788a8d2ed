// Function handles: the payload of one function-handle element, the kinds
// the host registers (at most 15 per process) and the per-instance
// constructor hooks that rebuild a handle from text or its saved struct.
#pragma once
#include <functional>
#include <string>

#include "ry.h"
#include "ry/export.h"

namespace matrix::detail {

using function_handle_invoke = void (*)(void* data, int nlhs, ryArray** plhs, int nrhs, ryArray** prhs);
using function_handle_hook = void (*)(void* data, ryArray_tag* holder);

// One element of a function-handle array (32 bytes). The copy hook is called
// with the data and the new array when the element is copied, and is the key
// of the element's kind; the destroy hook when the element is destroyed.
struct function_handle_tag {
    void* invoke;
    void* data;
    function_handle_hook copy_hook;
    function_handle_hook destroy_hook;
};

}  // namespace matrix::detail

// The callbacks of one kind of function handle, keyed by its copy hook.
struct function_handle_table {
    matrix::detail::function_handle_hook copy_hook;
    matrix::detail::function_handle_hook destroy_hook;
    int (*compare)(void* data, void* other_data);
    std::u16string (*to_text)(void* data);
    ryArray* (*to_struct)(void* data, bool flag);
};

// A kind with a keyed saved-struct callable besides to_struct.
struct function_handle_table_with_key : function_handle_table {
    std::function<ryArray*(void* data, bool flag, const std::u16string& key)> to_struct_with_key;
};

// Registers a kind: 1, or 0 when refused (compare or to_text missing;
// to_struct missing without a keyed callable; a copy hook without a destroy
// hook; or 15 kinds registered already). No copy hook gives the empty hook.
RY_HOST_API int ryFunctionHandleRegistration(const function_handle_table* table);
RY_HOST_API int ryFunctionHandleRegistrationWithKey(const function_handle_table_with_key* table);

using function_handle_from_string_fn =
    std::function<void(ryArray* a, matrix::detail::function_handle_tag* payload, const char* text)>;
using function_handle_from_struct_fn = std::function<void(ryArray* a, matrix::detail::function_handle_tag* payload,
                                                          ryArray* saved, const char** names)>;
using function_handle_from_struct_with_key_fn =
    std::function<void(ryArray* a, matrix::detail::function_handle_tag* payload, ryArray* saved, const char** names,
                       const std::u16string& key)>;

// Sets this host instance's constructor hooks and the root path that saved
// structs record (the unkeyed form empties the keyed hook).
RY_HOST_API void ryRegisterFunctionHandleConstructors(function_handle_from_string_fn from_string,
                                                      function_handle_from_struct_fn from_struct,
                                                      const std::u16string& root_path);
RY_HOST_API void ryRegisterFunctionHandleConstructorsWithKey(function_handle_from_string_fn from_string,
                                                             function_handle_from_struct_fn from_struct,
                                                             function_handle_from_struct_with_key_fn with_key,
                                                             const std::u16string& root_path);
