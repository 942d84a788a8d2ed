// Helpers of the array-item suites: owning arrays, the bytes of rySerialize,
// and builders for hand-made streams (tags, sub-elements, array items).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "access/accessors.h"
#include "core/array.h"
#include "memory/destroy.h"
#include "ry/operations.h"
#include "ry/serialize.h"

namespace array_item_test {

namespace api = matrix::detail::noninlined::ry_array_api;
using Bytes = std::vector<std::uint8_t>;

struct Destroy {
    void operator()(ryArray_tag* a) const { matrix::destroyArray(a); }
};
using Owned = std::unique_ptr<ryArray_tag, Destroy>;

inline Bytes bytesOf(const ryArray_tag* u8)
{
    const auto* p = static_cast<const std::uint8_t*>(u8->pdata_);
    return Bytes(p, p + u8->numel());
}

// The bytes rySerializeWithTagEx gives for a.
inline Bytes serialized(const ryArray_tag* a, const char* name = nullptr, std::uint16_t flags = 0)
{
    Owned s(api::rySerializeWithTagEx(a, name, flags));
    EXPECT_NE(s, nullptr);
    return s ? bytesOf(s.get()) : Bytes();
}

inline void append(Bytes& out, const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}
inline void u32(Bytes& out, std::uint32_t v) { append(out, &v, 4); }
inline void u64(Bytes& out, std::uint64_t v) { append(out, &v, 8); }

// An 8-byte-tag sub-element in the normal form (any size), padded.
inline Bytes sub(std::uint32_t type, const Bytes& data)
{
    Bytes out;
    u32(out, type);
    u32(out, static_cast<std::uint32_t>(data.size()));
    append(out, data.data(), data.size());
    while (out.size() % 8 != 0) {
        out.push_back(0);
    }
    return out;
}
// The same with a size that differs from the data given.
inline Bytes subClaiming(std::uint32_t type, std::uint32_t size, const Bytes& data)
{
    Bytes out;
    u32(out, type);
    u32(out, size);
    append(out, data.data(), data.size());
    while (out.size() % 8 != 0) {
        out.push_back(0);
    }
    return out;
}
template <class T>
Bytes raw(std::initializer_list<T> values)
{
    Bytes out;
    for (T v : values) {
        append(out, &v, sizeof v);
    }
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
// An array item (8-byte tags) around its sub-elements.
inline Bytes arrayItem(const Bytes& body)
{
    Bytes out;
    u32(out, 14);
    u32(out, static_cast<std::uint32_t>(body.size()));
    append(out, body.data(), body.size());
    return out;
}
inline Bytes arrayItemClaiming(std::uint32_t size, const Bytes& body)
{
    Bytes out;
    u32(out, 14);
    u32(out, size);
    append(out, body.data(), body.size());
    return out;
}
// flags and nonzero count, dimensions, empty name.
inline Bytes head(std::uint32_t flags, std::initializer_list<std::int32_t> dims, std::uint32_t nnz = 0)
{
    return cat({sub(6, raw<std::uint32_t>({flags, nnz})), sub(5, raw<std::int32_t>(dims)), sub(1, {})});
}
inline const Bytes header8 = {0x00, 0x01, 0x4F, 0x51, 0, 0, 0, 0};
inline Bytes stream(const Bytes& item) { return cat({header8, item}); }

}  // namespace array_item_test
