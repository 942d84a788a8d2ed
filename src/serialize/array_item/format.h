// The layout of an array item (a type-14 item): the constants that the
// writer, the reader and the header-only reads share.
//
// An array item is a tag whose size counts every sub-element after it:
//   array flags (flags word, nonzero count); dimensions (not for opaque
//   values); name; then by stream class: numeric, logical and char data;
//   sparse row indices, column starts and data; one array item per cell or
//   function-handle element; for structs (and objects, after their class
//   name) the field-name slot length L, the names block and one array item
//   per element and field; for opaque values the type-system name, the
//   class name and one array item, the saved form.
// Every sub-element is an item of its own in the stream's tag width, padded
// to a multiple of 8; a missing array is an array item of size 0.
#pragma once
#include <cstdint>

#include "ry.h"
#include "serialize/item.h"

namespace matrix::serialize::array_item {

// Bits of the stored flags word (the same in both tag widths).
namespace stored_flags {
inline constexpr std::uint64_t class_mask = 0xFF;
inline constexpr std::uint64_t logical = 0x200;
inline constexpr std::uint64_t global = 0x400;
inline constexpr std::uint64_t complex = 0x800;
inline constexpr std::uint64_t sparse = 0x1000;
}  // namespace stored_flags

// Stream class codes. The in-memory ids coincide except for logical (3,
// written as 9 or 5 with the logical bit) and object (18, written as 3).
namespace stored_class {
inline constexpr std::uint32_t cell = 1;
inline constexpr std::uint32_t struct_ = 2;
inline constexpr std::uint32_t object = 3;
inline constexpr std::uint32_t char_ = 4;
inline constexpr std::uint32_t sparse = 5;
inline constexpr std::uint32_t double_ = 6;
inline constexpr std::uint32_t single = 7;
inline constexpr std::uint32_t uint8 = 9;
inline constexpr std::uint32_t uint64 = 15;
inline constexpr std::uint32_t function_handle = 16;
inline constexpr std::uint32_t opaque = 17;
inline constexpr std::uint32_t object_alt = 18;
}  // namespace stored_class

// The longest name, class name and type-system name a reader keeps, and
// the name buffer a caller gives the reader (the name and its NUL).
inline constexpr std::uint64_t max_name_length = 2048;
inline constexpr std::uint64_t name_buffer_bytes = max_name_length + 1;

// How deep arrays may nest inside one another (a cell in a cell ...). The
// writer refuses to write deeper values and the reader refuses deeper
// streams, so recursion depth stays bounded whatever the input.
inline constexpr int max_nesting_depth = 1000;

// n rounded up to a multiple of 8.
constexpr std::uint64_t padded(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// The stream space of one sub-element of n data bytes: a bare tag up to the
// small-element limit (4 bytes with 8-byte tags, 8 with 16-byte tags), else
// the tag and the data padded to a multiple of 8. n must leave room for the
// padding (callers check sizes beforehand).
constexpr std::uint64_t subElementSpace(std::uint64_t n, std::uint32_t tag_width)
{
    const std::uint64_t limit = tag_width == 16 ? 8 : 4;
    return n <= limit ? tag_width : tag_width + padded(n);
}

// The field-name slot length L for f names whose longest has max_length
// characters: one more than the longest (at least 1), raised so that the
// names block (f * L) never fits the small-element form.
constexpr std::uint64_t fieldNameSlot(std::uint64_t f, std::uint64_t max_length, std::uint32_t tag_width)
{
    const std::uint64_t limit = tag_width == 16 ? 8 : 4;
    std::uint64_t slot = max_length + 1;
    if (f >= 1 && f * slot <= limit) {
        slot = (limit + f) / f;
    }
    return slot;
}

// The item type of a class's own data (0 for classes without numeric data).
constexpr std::uint32_t ownType(int class_id)
{
    switch (class_id) {
    case ryLOGICAL_CLASS: return item_type::uint8;
    case ryDOUBLE_CLASS: return item_type::double_;
    case rySINGLE_CLASS: return item_type::single;
    case ryINT8_CLASS: return item_type::int8;
    case ryUINT8_CLASS: return item_type::uint8;
    case ryINT16_CLASS: return item_type::int16;
    case ryUINT16_CLASS: return item_type::uint16;
    case ryINT32_CLASS: return item_type::int32;
    case ryUINT32_CLASS: return item_type::uint32;
    case ryINT64_CLASS: return item_type::int64;
    case ryUINT64_CLASS: return item_type::uint64;
    default: return 0;
    }
}

// Bytes per entry of an item type.
constexpr std::uint64_t entryBytes(std::uint32_t type)
{
    switch (type) {
    case item_type::int8:
    case item_type::uint8:
    case item_type::utf8: return 1;
    case item_type::int16:
    case item_type::uint16:
    case item_type::utf16: return 2;
    case item_type::int32:
    case item_type::uint32:
    case item_type::single: return 4;
    default: return 8;
    }
}

// Entry width of integer index-like sub-elements (flags, dimensions,
// sparse indices): 4 for 32-bit types, 8 for 64-bit ones, 0 otherwise.
constexpr std::uint64_t integerUnit(std::uint32_t type)
{
    if (type == item_type::int32 || type == item_type::uint32) {
        return 4;
    }
    return type == item_type::int64 || type == item_type::uint64 ? 8 : 0;
}

}  // namespace matrix::serialize::array_item
