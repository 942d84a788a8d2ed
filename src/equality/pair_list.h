// The work list of equality and identity: pairs of element slots still to be
// compared, one entry per open cell or struct, so that nesting depth costs
// heap (a few words per level), never stack. Entries are taken depth first,
// which keeps the order of comparisons that of a recursive walk.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/array.h"

namespace matrix::detail::equality {

class PairList {
public:
    // count pairs (a[k], b[k]).
    void push_slots(ryArray_tag* const* a, ryArray_tag* const* b, std::uint64_t count)
    {
        if (count != 0) {
            open_.push_back(Entry{a, b, 0, count, 0, 0, {}});
        }
    }
    // count = elements * fa pairs (a[k], b[(k / fa) * fb + perm[k % fa]]).
    void push_reordered(ryArray_tag* const* a, ryArray_tag* const* b, std::uint64_t count, int fa, int fb,
                        std::vector<int> perm)
    {
        if (count != 0) {
            open_.push_back(Entry{a, b, 0, count, fa, fb, std::move(perm)});
        }
    }
    // The next pair, false when none is left.
    bool next(const ryArray_tag*& x, const ryArray_tag*& y)
    {
        while (!open_.empty()) {
            Entry& e = open_.back();
            if (e.next == e.count) {
                open_.pop_back();
                continue;
            }
            const std::uint64_t k = e.next++;
            x = e.a[k];
            if (e.perm.empty()) {
                y = e.b[k];
            } else {
                const auto fa = static_cast<std::uint64_t>(e.fa);
                y = e.b[(k / fa) * static_cast<std::uint64_t>(e.fb) + static_cast<std::uint64_t>(e.perm[k % fa])];
            }
            return true;
        }
        return false;
    }

private:
    struct Entry {
        ryArray_tag* const* a;
        ryArray_tag* const* b;
        std::uint64_t next;
        std::uint64_t count;
        int fa;
        int fb;
        std::vector<int> perm;
    };
    std::vector<Entry> open_;
};

}  // namespace matrix::detail::equality
