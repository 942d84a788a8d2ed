// Entry removal shared by the alloc list and the array list: both record
// pointers in one vector with a mark per open context, and a removal leaves a
// hole (NULL) rather than shifting the entries. Both know where an entry sits
// (the alloc list through its position index, the array list through the
// header's list slot), so the search below is only the fallback for an entry
// whose position is not known.
#pragma once
#include <cstddef>

namespace matrix::internal {

inline constexpr std::size_t no_entry = ~std::size_t{0};

// Takes entry i off: the newest entry of the current context (mark on) is
// popped together with the holes below it, down to the mark; any other entry
// becomes a hole.
template <class Vec>
void hole_at(Vec& data, std::size_t mark, std::size_t i)
{
    if (i + 1 == data.size() && i >= mark) {
        data.pop_back();
        while (data.size() > mark && data.back() == nullptr) {
            data.pop_back();
        }
        return;
    }
    data[i] = nullptr;
}

// Position of value's newest entry, or no_entry: the current context first
// (newest first), then the enclosing contexts, because an entry that stays
// listed there would be released a second time when that context closes.
template <class Vec, class T>
std::size_t find_entry(const Vec& data, std::size_t mark, T value)
{
    for (std::size_t i = data.size(); i-- > mark;) {
        if (data[i] == value) {
            return i;
        }
    }
    for (std::size_t i = mark < data.size() ? mark : data.size(); i-- > 0;) {
        if (data[i] == value) {
            return i;
        }
    }
    return no_entry;
}

}  // namespace matrix::internal
