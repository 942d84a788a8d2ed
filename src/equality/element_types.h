// Element storage types of the classes that hold numbers, and the type order
// that picks the left operand of a kernel.
#pragma once
#include <cstdint>
#include <type_traits>

#include "ry.h"

namespace matrix::detail::equality {

template <class T>
struct type_tag {
    using type = T;
};

// Calls f(type_tag<T>{}) with the element type of a numeric, char or logical
// class; char is uint16. Any other class identifier takes the uint64 type
// (none reaches the callers).
template <class F>
decltype(auto) with_element_type(int class_id, F&& f)
{
    // Every class with flat data of core/classes.def.
    switch (class_id) {
#define RY_FLAT_CLASS(CLS, T) \
    case CLS: return f(type_tag<T>{});
#define RY_NUMERIC_CLASS(CLS, T, STEM, C_TYPE, C_COMPLEX_TYPE) \
    case CLS: return f(type_tag<T>{});
#include "core/classes.def"
        default: return f(type_tag<unsigned long>{});
    }
}

// Position in the type order double, uint64, int64, single, uint32, int32,
// uint16, int16, uint8 and logical (equal rank), int8: the larger element
// first; among equal sizes floating, then unsigned, then signed.
template <class T>
constexpr int type_rank()
{
    if constexpr (std::is_same_v<T, double>) return 0;
    else if constexpr (std::is_same_v<T, unsigned long>) return 1;
    else if constexpr (std::is_same_v<T, long>) return 2;
    else if constexpr (std::is_same_v<T, float>) return 3;
    else if constexpr (std::is_same_v<T, unsigned int>) return 4;
    else if constexpr (std::is_same_v<T, int>) return 5;
    else if constexpr (std::is_same_v<T, unsigned short>) return 6;
    else if constexpr (std::is_same_v<T, short>) return 7;
    else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, bool>) return 8;
    else {
        static_assert(std::is_same_v<T, signed char>);
        return 10;
    }
}

}  // namespace matrix::detail::equality
