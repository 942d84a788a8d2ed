// The entry search shared by the alloc list and the array list: both record
// pointers in one vector with a mark per open context, and a removal leaves a
// hole (NULL) rather than shifting the entries.
#pragma once
#include <cstddef>

namespace matrix::internal {

// Makes value's entry a hole and returns true, or returns false when value is
// recorded nowhere. The current context (entries from mark on) is searched
// first: the last entry (popped, with the holes below it), then around the
// position of the previous removal (callers free neighbours together), then
// backwards. On a miss the enclosing contexts are searched too, because an
// entry that stays listed there would be released a second time when that
// context closes.
template <class Vec, class T>
bool find_and_hole_in(Vec& data, std::size_t mark, T value, std::size_t& hint, bool& hint_valid)
{
    const std::size_t end = data.size();
    if (end > mark) {
        if (data[end - 1] == value) {
            data.pop_back();
            while (data.size() > mark && data.back() == nullptr) {
                data.pop_back();
            }
            hint_valid = false;
            return true;
        }
        std::size_t found = end;
        if (hint_valid) {
            // Below the hint, above it, then alternately one step further each way.
            hint_valid = false;
            std::size_t down = hint, up = hint;
            bool more_down = true, more_up = true;
            while (more_down || more_up) {
                if (more_down) {
                    if (down > mark) {
                        if (data[--down] == value) {
                            found = down;
                            break;
                        }
                    } else {
                        more_down = false;
                    }
                }
                if (more_up) {
                    if (up + 1 < end) {
                        if (data[++up] == value) {
                            found = up;
                            break;
                        }
                    } else {
                        more_up = false;
                    }
                }
            }
        } else {
            for (std::size_t i = end - 1; i-- > mark;) {
                if (data[i] == value) {
                    found = i;
                    break;
                }
            }
        }
        if (found != end) {
            data[found] = nullptr;
            hint = found;
            hint_valid = true;
            return true;
        }
    }
    for (std::size_t i = mark; i-- > 0;) {
        if (data[i] == value) {
            data[i] = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace matrix::internal
