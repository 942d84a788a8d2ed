/*
 * Builds small sparse arrays in compressed-column form for the indexing suites, and turns an
 * exception with a message identifier into plain strings they can compare.
 */
#include "fixture.h"

namespace ixt {

unique_ryarray_ptr sparse(ryClassID cls, std::uint64_t m, std::uint64_t n,
                          const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries)
{
    unique_ryarray_ptr a = matrix::detail::do_create_sparse(m, n, entries.size() + 1, cls, ryREAL, true);
    auto* ir = static_cast<std::uint64_t*>(a->word1_);
    auto* jc = static_cast<std::uint64_t*>(a->word2_);
    std::size_t k = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        jc[j] = k;
        // Entries must be sorted by column, since k only moves forward.
        while (k < entries.size() && entries[k].second == j) {
            ir[k] = entries[k].first;
            if (cls == ryLOGICAL_CLASS) {
                static_cast<std::uint8_t*>(a->pdata_)[k] = 1;
            } else {
                // Stores the one-based linear index: zero-based row 1, column 2 with m = 3 gives 1
                // + 6 + 1 = 8.
                static_cast<double*>(a->pdata_)[k] = static_cast<double>(ir[k] + j * m + 1);
            }
            ++k;
        }
    }
    jc[n] = k;
    return a;
}

Raised raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const foundation::core::except::IMsgIDException& e) {
        return {e.GetBaseMsgIDObj().identifier(), e.GetID(), e.what()};
    }
    return {};
}

}  // namespace ixt
