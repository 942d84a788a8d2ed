// What the Fortran entry points share: every argument arrives by reference,
// arrays and data blocks as 64-bit integers holding their address, sizes as
// 32-bit ints (700) or 64-bit values (730, 800), text with its length passed
// after the visible arguments, and element indices and field numbers
// 1-based.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ry.h"
#include "ut/fortran_text.h"

namespace matrix::published::fortran {

using F4 = std::int32_t;
using F8 = std::int64_t;
using U8 = std::uint64_t;
// The hidden length of a text argument (passed by value).
using FLen = int;
using FLen8 = std::int64_t;

inline ryArray* arr(const F8* p) { return reinterpret_cast<ryArray*>(static_cast<std::intptr_t>(*p)); }
inline void* block(const F8* p) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(*p)); }
inline F8 ref(const void* p) { return static_cast<F8>(reinterpret_cast<std::intptr_t>(p)); }
// The array a reference holds, or NULL for a NULL reference.
inline ryArray* arr_or_null(const F8* p) { return p == nullptr ? nullptr : arr(p); }
// A 32-bit count widened with its sign.
inline std::uint64_t widened(F4 n) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(n)); }
inline std::size_t length(FLen n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

// A name (field, property, class) from Fortran text: trailing blanks
// dropped, at most 2048 bytes.
struct Name {
    char text[2049];
    Name(const char* f, FLen len) { utF2cstr(f, length(len), text, sizeof text, 0); }
    operator const char*() const { return text; }
};

// A 700 size above 2147483647 raises "NUMORA:legacy_two_part:p64bitsize".
F4 int_size(std::uint64_t v);

// count elements of bytes each between a Fortran buffer and a block, as one
// byte copy; nothing for a count of 0 (or, for the int counts, below 0) or
// a byte count that does not fit.
void copy_bytes(void* to, const void* from, std::uint64_t count, std::size_t bytes);
inline void copy_bytes(void* to, const void* from, F4 count, std::size_t bytes)
{
    if (count > 0) {
        copy_bytes(to, from, static_cast<std::uint64_t>(count), bytes);
    }
}

// Interleaved (real, imaginary) pairs of T to the separate planes (the
// imaginary plane may be absent) and back (absent: imaginary parts 0).
template <class T>
void pairs_to_planes(const T* pairs, T* re, T* im, std::uint64_t n)
{
    for (std::uint64_t j = 0; j < n; ++j) {
        re[j] = pairs[2 * j];
        if (im != nullptr) {
            im[j] = pairs[2 * j + 1];
        }
    }
}
template <class T>
void planes_to_pairs(const T* re, const T* im, T* pairs, std::uint64_t n)
{
    for (std::uint64_t j = 0; j < n; ++j) {
        pairs[2 * j] = re[j];
        pairs[2 * j + 1] = im != nullptr ? im[j] : T(0);
    }
}
// The 800 complex copies: 1 when copied, 0 (nothing copied) for a NULL
// reference, a block address of 0 or a count of 0.
int copy_interleaved(void* to, const void* from, const U8* count, std::size_t pair_bytes);

// The field names of a struct creator from a Fortran character array: each
// element up to its first blank. Empty (ok() false) when the lists cannot
// be allocated.
class FieldNames {
public:
    FieldNames(int count, const char* chars, FLen len);
    ~FieldNames();
    FieldNames(const FieldNames&) = delete;
    FieldNames& operator=(const FieldNames&) = delete;
    bool ok() const { return names_ != nullptr || count_ <= 0; }
    const char** get() const { return names_; }

private:
    int count_;
    const char** names_ = nullptr;
    char* block_ = nullptr;
};

// The algorithms of the Fortran-only routines, in their 700 (int) and 730
// (64-bit) forms.
ryArray* char_matrix_700(F4 m, const char* chars, FLen len);
ryArray* char_matrix_730(U8 m, const char* chars, FLen len);
F4 get_string_700(const ryArray* a, char* text, FLen len);
F4 get_string_730(const ryArray* a, char* text, FLen8 len);
F4 calc_single_subscript_700(const ryArray* a, F4 count, const F4* subs);
U8 calc_single_subscript_730(const ryArray* a, U8 count, const U8* subs);
ryArray* create_string(const char* text, FLen len);
void field_name_by_number(char* result, FLen rlen, const ryArray* a, F4 k);
F4 class_id_from_class_name(const char* name, FLen len);
[[noreturn]] void create_full();

}  // namespace matrix::published::fortran
