// Registered opaque subsystems for the indexing suites: the counting slots of
// the opaque suites, one subsystem that also records subscripted reference
// (slot 7), assignment (slot 9) and the fill of new elements (slot 50), and
// one without those three slots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/opaque/opaque.h"
#include "support/opaque_support.h"

namespace ixt {

// What one call of slot 7 or 9 was given: the slot count, each slot's
// selection (empty with colon set for a whole dimension), the counts and
// (for 9) the needed extents.
struct OpaqueIndexCall {
    std::size_t n = 0;
    std::vector<std::vector<std::size_t>> lists;
    std::vector<bool> colon;
    std::vector<std::size_t> counts, needed;
    const ryArray* result = nullptr;  // 7: the array to fill
    const ryArray* rhs = nullptr;     // 9: the right-hand side
};

struct OpaqueIndexLog {
    std::vector<OpaqueIndexCall> references, assignments;
    std::vector<std::string> fills;  // "fill <value> flag <byte> over <numel>"
};
inline OpaqueIndexLog opaque_index_log;

inline OpaqueIndexCall record_index_call(std::size_t n, const void* lists, const void* counts)
{
    OpaqueIndexCall c;
    c.n = n;
    const auto* v = static_cast<void* const*>(lists);
    const auto* k = static_cast<const std::size_t*>(counts);
    c.counts.assign(k, k + n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* p = static_cast<const std::size_t*>(v[i]);
        c.colon.push_back(p == nullptr);
        c.lists.emplace_back(p != nullptr ? std::vector<std::size_t>(p, p + k[i]) : std::vector<std::size_t>{});
    }
    return c;
}

inline void record_reference(const ryArray*, std::size_t n, ryArray* result, const void* lists, const void* counts)
{
    OpaqueIndexCall c = record_index_call(n, lists, counts);
    c.result = result;
    opaque_index_log.references.push_back(std::move(c));
}

inline void record_assignment(ryArray*, std::size_t n, const void* lists, const void* counts, const void* needed,
                              const ryArray* rhs)
{
    OpaqueIndexCall c = record_index_call(n, lists, counts);
    const auto* e = static_cast<const std::size_t*>(needed);
    c.needed.assign(e, e + n);
    c.rhs = rhs;
    opaque_index_log.assignments.push_back(std::move(c));
}

// Element payloads are heap ints (the counting slots copy and free them).
inline void record_fill(ryArray* lhs, const ryArray* fill, unsigned char flag)
{
    const int value = *static_cast<const int*>(static_cast<void* const*>(fill->pdata_)[0]);
    opaque_index_log.fills.push_back("fill " + std::to_string(value) + " flag " + std::to_string(flag) + " over " +
                                     std::to_string(lhs->numel()));
}

// The counting table with slots 7, 9 and 50; it lives as long as the process.
inline const xxFcnTable& opaque_indexing_table()
{
    static const xxFcnTable full = [] {
        xxFcnTable t = opaque_test::counting_table();
        t.subscripted_reference = record_reference;
        t.subscripted_assignment = record_assignment;
        t.fill_value = record_fill;
        return t;
    }();
    return full;
}

// The subsystem's handle, registered once per process; with_slots chooses
// the one that has slots 7, 9 and 50.
inline void* opaque_indexing_subsystem(bool with_slots)
{
    static const xxFcnTable bare = opaque_test::counting_table();
    static void* const full_handle = matrix::detail::noninlined::ry_array_api::rySubclassOpaqueArray(
        opaque_test::fresh_name("IxFull").c_str(), &opaque_indexing_table(), 0);
    static void* const bare_handle =
        matrix::detail::noninlined::ry_array_api::rySubclassOpaqueArray(opaque_test::fresh_name("IxBare").c_str(),
                                                                        &bare, 0);
    return with_slots ? full_handle : bare_handle;
}

// An element-form 1 x n array of the subsystem holding the ints v.
inline unique_ryarray_ptr opaque_ints(bool with_slots, const std::vector<int>& v)
{
    const std::uint64_t dims[] = {1, v.size()};
    unique_ryarray_ptr a = matrix::create_opaque_array(dims, 2, opaque_indexing_subsystem(with_slots));
    for (std::size_t i = 0; i < v.size(); ++i) {
        static_cast<void**>(a->pdata_)[i] = new int(v[i]);
    }
    return a;
}

}  // namespace ixt
