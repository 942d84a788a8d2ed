// A subsystem whose slots count their calls, for the opaque suites.
#pragma once
#include <atomic>
#include <string>

#include "ry/opaque.h"

namespace opaque_test {

struct Counts {
    int release_giblet = 0;     // 3
    int add_giblet_ref = 0;     // 4
    int complete = 0;           // 5
    int release_element = 0;    // 15
    int copy_element = 0;       // 17
    int copy_for_indexing = 0;  // 18
};

inline Counts counts;

// Element payloads are heap ints; a copy makes a new int of the same value.
inline void release_element(void* p, ryArray*)
{
    ++counts.release_element;
    delete static_cast<int*>(p);
}
inline void copy_element(const ryArray*, void* src, void** dst)
{
    ++counts.copy_element;
    *dst = src != nullptr ? new int(*static_cast<int*>(src)) : nullptr;
}
inline void copy_for_indexing(const ryArray*, void* src, void** dst)
{
    ++counts.copy_for_indexing;
    *dst = src != nullptr ? new int(*static_cast<int*>(src)) : nullptr;
}
inline void release_giblet(ryArray*) { ++counts.release_giblet; }
inline void add_giblet_ref(const ryArray*) { ++counts.add_giblet_ref; }
// The giblet reports 2 x 5.
inline void complete(ryArray* a)
{
    ++counts.complete;
    a->dim0_ = 2;
    a->dim1_ = 5;
}
inline const char* class_name(const ryArray*) { return "Counted"; }

inline xxFcnTable counting_table()
{
    xxFcnTable t{};
    t.release_element = release_element;
    t.copy_element = copy_element;
    t.release_giblet = release_giblet;
    t.add_giblet_reference = add_giblet_ref;
    t.complete_dimensions = complete;
    t.class_name = class_name;
    return t;
}

// A unique subsystem name per call, so suites never collide in the
// process-wide registry.
inline std::string fresh_name(const char* stem)
{
    static std::atomic<int> n{0};
    return std::string(stem) + std::to_string(n.fetch_add(1));
}

}  // namespace opaque_test
