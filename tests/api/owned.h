// An array of the tests that is destroyed at the end of its scope.
#pragma once
#include "ry.h"

namespace api_test {
struct Owned {
    ryArray* a;
    explicit Owned(ryArray* p) : a(p) {}
    ~Owned() { ryDestroyArray(a); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ryArray* operator->() const { return a; }
    ryArray* get() const { return a; }
};
}  // namespace api_test
