// Items of the serialization stream: the 8-byte stream header of buffer
// streams, item tags in their 8- and 16-byte forms (with the small-element
// form that carries 1 to 4, or 1 to 8, data bytes inside the tag), zero
// padding of item data to a multiple of 8, byte swapping for streams of the
// other byte order, the writer qoPutItem and the readers.
//
// Writers report by status (0, 1 out of memory, 2 short write or a size
// that cannot be written, -1 an unaccepted type, or a callback's own
// result); readers throw the exceptions of stream_exception.h, which the
// exported wrappers turn back into their status.
#pragma once
#include <cstdint>
#include <memory>

#include "ry.h"
#include "serialize/stream.h"

struct ryArray_tag;

// qoItem is the host's (ry/stream.h).

namespace matrix::serialize {

namespace item_type {
inline constexpr std::uint32_t int8 = 1;
inline constexpr std::uint32_t uint8 = 2;
inline constexpr std::uint32_t int16 = 3;
inline constexpr std::uint32_t uint16 = 4;
inline constexpr std::uint32_t int32 = 5;
inline constexpr std::uint32_t uint32 = 6;
inline constexpr std::uint32_t single = 7;
inline constexpr std::uint32_t double_ = 9;
inline constexpr std::uint32_t int64 = 12;
inline constexpr std::uint32_t uint64 = 13;
inline constexpr std::uint32_t array = 14;
inline constexpr std::uint32_t compressed = 15;
inline constexpr std::uint32_t utf8 = 16;
inline constexpr std::uint32_t utf16 = 17;
inline constexpr std::uint32_t utf32 = 18;
}  // namespace item_type

// Writes the tag of the item's type and size in the stream's width (the
// small form for 1 to 4 / 1 to 8 bytes, its data copied from item->data).
// 0, or 2 when the write falls short or the size needs more than 32 bits in
// an 8-byte tag. The offset grows by the tag width on success.
int writeTag(qoStreamRec_tag* stream, const qoItem* item);
// The same with the normal form whatever the size (compressed items).
int writeNormalTag(qoStreamRec_tag* stream, std::uint32_t type, std::uint64_t size);
// (8 - size mod 8) mod 8 zero bytes; 0, or 2 when the write falls short.
int writePadding(qoStreamRec_tag* stream, std::uint64_t size);

// Reads the tag at the current offset: type, size, and for the small form
// the data in item->smallData with item->data pointing at it (data NULL for
// the normal form). A compressed tag of a file stream starts decompression
// and the tag inside is read; one met in a buffer stream or inside a
// compressed item is a WrongTag.
void getCurrentItemTag(qoStreamRec_tag* stream, qoItem* item);
// The same, returning 0 or the status of the failure (1 out of memory).
int getCurrentItemTagStatus(qoStreamRec_tag* stream, qoItem* item);
// Reads item->size bytes into item->data, adds them to the offset and swaps
// them by type in a swapped stream. A short read is WrongSize (status 3).
void readItemData(qoStreamRec_tag* stream, qoItem* item);

// A block read by readItemDataGrowing, freed with the stream heap.
struct BlockFree {
    void operator()(void* p) const;
};
using StreamBlock = std::unique_ptr<unsigned char, BlockFree>;
// Reads item->size bytes into a new block and returns it (NULL for size 0).
// A stream that knows how many bytes it has left gets one block of the size,
// or WrongSize (status 3) at once when it has fewer; one that cannot tell
// gets one block up to unbounded_first_block and, beyond it, a block that
// doubles as the bytes arrive. WrongSize (status 3) for a short read,
// std::bad_alloc when memory runs out.
StreamBlock readItemDataGrowing(qoStreamRec_tag* stream, const qoItem* item);

// Moves to offset for reading (all ones or the current offset: nothing).
// A file stream leaves any compressed item it is reading and seeks there
// from the start; failure is WrongSeekArg.
void positionForRead(qoStreamRec_tag* stream, std::uint64_t offset);
void seekAndReadTag(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset);
// Clears the name field, reads the tag at *offset (NULL: the current one)
// and requires an array item: WrongTag for another type, WrongTagSize for
// an array item in the small form.
void readMatrixTag(qoStreamRec_tag* stream, qoItem* item, const std::uint64_t* offset);

// Releases one reference of an array a reader holds: destroys it when the
// reference count is below 2 and no internal reference is left, else
// lowers the count.
void releaseArrayRef(ryArray_tag* array);
struct ArrayRefRelease {
    void operator()(ryArray_tag* a) const { releaseArrayRef(a); }
};
using ArrayHandle = std::unique_ptr<ryArray_tag, ArrayRefRelease>;

// Reads one whole array item at the current offset (WrongTag unless type
// 14, WrongTagSize for size 0). Decompression of a compressed item ends
// with the read, also on failure; after a successful read the stream stands
// after the compressed item. item receives type 14 and the size; its
// nameBuffer (or NULL) is where the array reader stores the name.
ArrayHandle getCurrentItem(qoStreamRec_tag* stream, qoItem* item);
ArrayHandle getItem(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset);

// Moves to the end of an item whose tag was read: item_size bytes from
// item_start. Inside a compressed item, depth > 0 discards the unread rest
// of an element, depth <= 0 ends decompression and positions after the
// compressed item. Never moves backwards: an item whose end is before the
// current offset, or beyond 2^64, is WrongSize (status -1).
void skipToItemEnd(qoStreamRec_tag* stream, std::uint64_t item_size, std::uint64_t item_start, int depth,
                   std::uint64_t uncompressed_at_start);

// Double data kept in a smaller integer type. narrow: types 2 (uint8), 3 and
// 4 (16-bit) and 5 (int32), truncating toward zero through a 32-bit integer
// (out-of-range values saturate, NaN gives 0); first to last, so destination
// and source may be one buffer. widen: types 1 to 7, 12 and 13 to double,
// last to first, so the source may be the front of the destination. Other
// types do nothing.
void narrowDoubleInPlace(void* destination, const double* source, std::uint64_t count, std::uint32_t type);
void widenToDoubleInPlace(double* destination, const void* source, std::uint64_t count, std::uint32_t type);
void restoreDoubleInPlace(double* buffer, const void* source, std::uint64_t count, std::uint32_t type);

}  // namespace matrix::serialize

namespace matrix::detail::noninlined::ry_array_api {
// Writes the item at *offset (NULL: the current offset; *offset receives the
// offset used). Accepts types 1 to 14, 16 and 17. Status as above; a
// nonzero result of the grow callback or of the file seek function is
// returned as it came. The caller's data is never modified.
int qoPutItem(qoStreamRec_tag* stream, qoItem* item, std::uint64_t* offset);
// Read one whole array item; on success the array (with the temporary scope)
// goes to item->data and 0 is returned; otherwise the status, item->data
// untouched. Exceptions other than the stream's and std::bad_alloc pass.
int qoGetCurrentItem(qoStreamRec_tag* stream, qoItem* item);
int qoGetItem(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset);
}  // namespace matrix::detail::noninlined::ry_array_api
