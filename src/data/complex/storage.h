// Real and complex storage changes in place: making a real numeric array
// complex (its values spread into (value, 0) pairs), dropping the imaginary
// parts, and the test whether any stored element has a nonzero imaginary
// part, which runs serially for small arrays and data-parallel with
// cancellation for large ones.
//
// Blocks. A data block that other headers share is never changed in place:
// the array unshares first, and the sharers keep the old block. A block
// with a custom deleter, a private block or one that came with a cached
// header is never resized through the untracked heap: its contents are
// copied into a new block and the old one goes back through its own owner.
#pragma once
#include <cstdint>

#include "core/parallel_query.h"
#include "ry.h"

struct ryArray_tag;

namespace tgk_util {

// One interleaved complex element of the class's element type.
template <class T>
struct interleaved {
    T re;
    T im;
};

// The imaginary part is not zero. Floating types compare unordered, so both
// signed zeros count as zero and NaN counts as nonzero.
template <class T>
struct NonZeroImagCheck {
    bool operator()(const interleaved<T>& c) const { return !(c.im == T(0)); }
};

}  // namespace tgk_util

namespace matrix::detail {

// The per-class work of making an array complex (named in its rejections).
struct CopyInflate {};

// The switch-over counts of the imaginary scan. Up to 25,600 elements the
// whole range is one query (serial below it); above it, 6,144 elements are
// probed serially first, so an early nonzero part answers without starting
// a task, and the rest (always at least 19,456) runs in parallel.
inline constexpr std::int64_t imag_scan_threshold = 25600;
inline constexpr std::int64_t imag_scan_probe = 6144;

// Gives a its own block of new_bytes holding the first keep_bytes of its
// data: a plain private block is resized, any other is copied (see the file
// comment). Throws the out-of-memory exception when no block can be had,
// with the array unchanged; the growable and from-cache flags are cleared.
void resize_own_data_block(ryArray_tag* a, std::uint64_t new_bytes, std::uint64_t keep_bytes);

// Installs p as a's own data block (growable, from-cache and private
// cleared) and releases the old block through its owner: its deleter, the
// untracked heap, or nobody for a private block. a must not share its data.
void install_own_data_block(ryArray_tag* a, void* p) noexcept;

// Unshares a before its data is changed in place; out-of-memory (in every
// mode) leaves it as it was.
void own_data_before_write(ryArray_tag* a);

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// A real numeric array becomes complex with every imaginary part 0 (an
// already complex array is unchanged). Throws out-of-memory with the array
// unchanged; classes other than double ... uint64 (double and single for
// sparse arrays) are refused with std::invalid_argument.
void ryInflateRealToComplex(ryArray_tag* a);
// A complex array becomes real, keeping its real parts; the block keeps its
// size.
void ryDeflateComplexToReal(ryArray_tag* a);
// Drops an all-zero imaginary part when a is complex, referenced at most
// once and its data not private.
void ryFreeImagIfZero(ryArray_tag* a);
// True when a is complex and some stored element has a nonzero imaginary part.
bool ryIsImagPartNonZero(const ryArray_tag* a);

// The published forms: 0 (nothing changed) for NULL, a non-numeric array, a
// header referenced more than once, shared or private data; otherwise 1.
int ryMakeArrayReal(ryArray_tag* a);
int ryMakeArrayComplex(ryArray_tag* a);

}  // namespace matrix::detail::noninlined::ry_array_api
