// The same cases as the standalone suites, compiled into this executable.
#include "data/function_handle/function_handle_test.cpp"
#include "data/opaque/object_hooks_test.cpp"
#include "data/opaque/opaque_test.cpp"
