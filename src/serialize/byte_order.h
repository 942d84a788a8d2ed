// Byte swapping for streams written in the other byte order.
#pragma once
#include <cstdint>
#include <cstring>

namespace matrix::serialize {

inline std::uint16_t swap16(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t swap32(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t swap64(std::uint64_t v) { return __builtin_bswap64(v); }

// The unit in which data of an item type is swapped: 2 for types 3, 4 and
// 17, 4 for 5 to 8 and 18, 8 for 9 to 13, 1 (nothing) for the others.
inline unsigned swapUnit(std::uint32_t type)
{
    switch (type) {
    case 3: case 4: case 17: return 2;
    case 5: case 6: case 7: case 8: case 18: return 4;
    case 9: case 10: case 11: case 12: case 13: return 8;
    default: return 1;
    }
}

// Reverses every whole unit of bytes in place; a trailing part smaller than
// one unit is left as it is.
inline void swapUnits(void* data, std::uint64_t bytes, unsigned unit)
{
    auto* p = static_cast<unsigned char*>(data);
    const std::uint64_t count = unit > 1 ? bytes / unit : 0;
    for (std::uint64_t i = 0; i < count; ++i, p += unit) {
        if (unit == 2) {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            v = swap16(v);
            std::memcpy(p, &v, 2);
        } else if (unit == 4) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            v = swap32(v);
            std::memcpy(p, &v, 4);
        } else {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            v = swap64(v);
            std::memcpy(p, &v, 8);
        }
    }
}

inline void swapItemData(void* data, std::uint64_t bytes, std::uint32_t type)
{
    swapUnits(data, bytes, swapUnit(type));
}

// The same for the at most 8 data bytes carried inside a small-element tag.
inline void swapCarriedData(unsigned char* field, unsigned bytes, std::uint32_t type)
{
    const unsigned unit = swapUnit(type);
    if (unit < 2 || bytes > 8) {
        return;
    }
    for (unsigned at = 0; at + unit <= bytes; at += unit) {
        for (unsigned i = 0, j = unit - 1; i < j; ++i, --j) {
            const unsigned char t = field[at + i];
            field[at + i] = field[at + j];
            field[at + j] = t;
        }
    }
}

}  // namespace matrix::serialize
