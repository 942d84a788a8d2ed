// Function-handle arrays (class 16): creation and invocation, the
// process-wide table of registered kinds, the payload operations that copies,
// destruction and equality reach through the class-operations registry, and
// the per-instance constructor hooks with the saved-handle struct.
#pragma once
#include <string>

#include "core/class_ops.h"
#include "data/function_handle/payload.h"
#include "ry/array_ptr.h"
#include "ry/function_handle.h"

namespace matrix::detail {

using matrix::unique_ryarray_ptr;
using function_handle_gateway = void (*)(int nlhs, ryArray** plhs, int nrhs, ryArray** prhs);

// The empty hook of simple handles and of kinds registered without hooks.
void function_handle_noop(void* data, ryArray_tag* holder);

// A new 1-by-1 function handle holding the four values (no hook is called).
unique_ryarray_ptr create_function_handle(function_handle_invoke invoke, void* data, function_handle_hook copy_hook,
                                          function_handle_hook destroy_hook);
// A handle that calls gateway with the call's arguments.
unique_ryarray_ptr create_simple_function_handle(function_handle_gateway gateway);

// The copy hook of payload (nothing for NULL or no hook), told of new_array.
void function_handle_on_copy(function_handle_tag* payload, ryArray_tag* new_array);
// The destroy hook: invoke, data and copy hook are cleared first, then the
// hook is called with the former data.
void function_handle_on_destroy(function_handle_tag* payload, ryArray_tag* array);
bool are_function_handles_equal(const function_handle_tag* p, const function_handle_tag* q);

// The root path this instance's saved handle structs record (the record is
// made on first use).
const std::u16string& function_handle_root_path();
// The saved-handle struct (built beside the field setters, in
// access/function_handle_struct.cpp): a 1-by-1 struct with the four names,
// holding the instance's root path, separator, sentinel and value (owned
// from now on).
unique_ryarray_ptr create_function_handle_struct(const char** names, const char* separator, const char* sentinel,
                                                 ryArray_tag* value);
void function_handle_from_struct(ryArray* a, function_handle_tag* payload, ryArray* saved, const char** names);
void function_handle_from_struct_with_key(ryArray* a, function_handle_tag* payload, ryArray* saved,
                                          const char** names, const std::u16string& key);

// Fills the function-handle class's row.
void register_function_handle_operations(ClassOperations& ops) noexcept;

// Test support: forgets every registered kind.
void reset_function_handle_registrations_for_test();

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
// Creation in temporary scope; failures rethrow in library mode, NULL otherwise.
ryArray* ryCreateFunctionHandle(function_handle_invoke invoke, void* data, function_handle_hook copy_hook,
                                function_handle_hook destroy_hook);
ryArray* ryCreateSimpleFunctionHandle(function_handle_gateway gateway);
}  // namespace matrix::detail::noninlined::ry_array_api

void ryInitializeSimpleFunctionHandle(matrix::detail::function_handle_tag* payload,
                                      matrix::detail::function_handle_gateway gateway);
void ryCallViaSimpleFunctionHandle(void* data, int nlhs, ryArray** plhs, int nrhs, ryArray** prhs);
matrix::detail::function_handle_tag* ryGetFunctionHandle(const ryArray* a);
// Calls a's first element; a must be a non-empty function-handle array
// ("NUMORA:function_handle:invalidHandle" otherwise).
void ryInvokeFunctionHandle(ryArray* a, int nlhs, ryArray** plhs, int nrhs, ryArray** prhs);
// Invokes prhs[0] with the inputs after it; nrhs must be at least 1.
void ryFevalFunctionHandle(int nlhs, ryArray** plhs, int nrhs, ryArray** prhs);
std::u16string ryFunctionHandleToUString(matrix::detail::function_handle_tag* payload);
ryArray* ryFunctionHandleToStruc(matrix::detail::function_handle_tag* payload, bool flag);
ryArray* ryFunctionHandleToStrucWithKey(matrix::detail::function_handle_tag* payload, bool flag,
                                        const std::u16string& key);
bool ryAreFunctionHandleConstructorsRegistered();
void ryFunctionHandleFromString(ryArray* a, matrix::detail::function_handle_tag* payload, const char* text);
