/*
 * Moves items between a stream and memory, in both byte orders and both tag widths. Writing runs
 * from qoPutItem, which sizes the item, has the grow callback make room, and then sends header,
 * tag, data and padding in that order. Reading starts at a tag, and a compressed tag switches the
 * stream to decompression before the inner tag is read, so array reads must also end that state.
 * Both directions share the stream's offset_, which has to follow the bytes moved because later
 * seeks and end-of-item sums start from it. Array contents are left to the callbacks in
 * streamServices(). Low-level readers throw, and the exported functions turn stream errors and
 * memory failures into status codes.
 */
#include "serialize/item.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/array.h"
#include "core/checked_math.h"
#include "except/except.h"
#include "serialize/byte_order.h"
#include "serialize/compression.h"
#include "serialize/services.h"
#include "serialize/stream_exception.h"
#include "serialize/stream_memory.h"

namespace matrix::serialize {

namespace {

constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
// Seek functions take a signed 64-bit offset, so a larger unsigned value would turn negative in
// the cast. Callers compare with this limit first.
constexpr std::uint64_t max_i64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Writers: the offset saturates rather than wraps (only a misbehaving grow
// callback could get it there).
void advanceWritten(qoStreamRec_tag* s, std::uint64_t n)
{
    // On overflow the sum stored in offset_ cannot be used, so the next line replaces it with the
    // maximum.
    if (matrix::checked::add_overflows(s->offset_, n, &s->offset_)) {
        s->offset_ = std::numeric_limits<std::uint64_t>::max();
    }
}

// Readers: an offset that would pass 2^64 is malformed input.
void advanceRead(qoStreamRec_tag* s, std::uint64_t n)
{
    // The sum goes to a local first, so offset_ keeps its old value when the overflow is raised.
    std::uint64_t next = 0;
    if (matrix::checked::add_overflows(s->offset_, n, &next)) {
        raise<WrongSize>(s, status_malformed, n, std::uint64_t{0});
    }
    s->offset_ = next;
}

// A callback that claims more than it was asked for is taken at its word
// only up to the request.
std::uint64_t readSome(qoStreamRec_tag* s, void* destination, std::uint64_t n)
{
    const std::uint64_t got = s->read_(s, destination, n);
    // Callers subtract or add this count without checking it again. In readItemDataGrowing an
    // unclamped count could push filled past capacity.
    return got > n ? n : got;
}

// buffer_ is read as a FILE pointer here, so this may be called only for streams that work on a
// file handle.
FILE* handleOf(const qoStreamRec_tag* s) { return static_cast<FILE*>(s->buffer_); }

// Positions a file stream's handle at an absolute offset; the seek
// function's result, or -1 when the offset cannot be given to it.
int seekHandle(qoStreamRec_tag* s, std::uint64_t offset)
{
    if (offset > max_i64 || s->file_seek_ == nullptr) {
        return -1;
    }
    return s->file_seek_(handleOf(s), static_cast<std::int64_t>(offset), SEEK_SET);
}

// Builds the whole tag in a local buffer and sends it with one write. The small form packs type
// and size into the first word and puts the data where the normal form keeps its size. The offset
// moves only after a complete write.
int writeTagBytes(qoStreamRec_tag* s, std::uint32_t type, std::uint64_t size, const void* small_data,
                  bool allow_small)
{
    const std::uint32_t width = tagWidth(s);
    const bool swapped = isSwappedStream(s);
    unsigned char tag[16] = {};
    // Size 0 must take the normal form, because a zero upper half is how getCurrentItemTag
    // recognises that form. The type has to fit in 16 bits, since the size occupies the bits above
    // it.
    if (allow_small && size >= 1 && size <= smallElementLimit(s) && type <= 0xFFFF) {
        // For example, type 5 with 4 data bytes gives 0x00040005.
        std::uint32_t word = type | static_cast<std::uint32_t>(size << 16);
        unsigned char* field = tag + (width == 16 ? 8 : 4);
        std::memcpy(field, small_data, static_cast<std::size_t>(size));
        // The word is swapped as one 32-bit value, while the carried data is swapped by element
        // type, so the two need separate calls.
        if (swapped) {
            word = swap32(word);
            swapCarriedData(field, static_cast<unsigned>(size), type);
        }
        std::memcpy(tag, &word, 4);
    } else {
        // An 8-byte tag has 32 bits for the size, so a larger one is refused before anything is
        // written instead of being cut off by the cast below.
        if (width == 8 && size > max_u32) {
            return status_short_write;
        }
        std::uint32_t word0 = type;
        if (width == 8) {
            std::uint32_t word1 = static_cast<std::uint32_t>(size);
            if (swapped) {
                word0 = swap32(word0);
                word1 = swap32(word1);
            }
            std::memcpy(tag + 4, &word1, 4);
        } else {
            // The size is one 64-bit value; in the other byte order all of
            // its eight bytes are reversed, as that machine stores it.
            std::uint64_t wide = swapped ? swap64(size) : size;
            if (swapped) {
                word0 = swap32(word0);
            }
            std::memcpy(tag + 8, &wide, 8);
        }
        std::memcpy(tag, &word0, 4);
    }
    if (s->write_(s, tag, width) != width) {
        return status_short_write;
    }
    advanceWritten(s, width);
    return status_ok;
}

// Item data in a swapped stream is swapped in a copy, piece by piece, so the
// caller's buffer is never written (it may be shared or read-only).
int writeSwappedData(qoStreamRec_tag* s, const void* data, std::uint64_t size, std::uint32_t type)
{
    // The length is a multiple of 8, so elements of up to 8 bytes are not split between two
    // pieces. 20000 bytes of doubles go out as 8192, 8192 and 3616 bytes.
    alignas(8) unsigned char piece[8192];
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t left = size;
    while (left != 0) {
        const std::uint64_t n = left < sizeof piece ? left : sizeof piece;
        std::memcpy(piece, p, static_cast<std::size_t>(n));
        swapItemData(piece, n, type);
        if (s->write_(s, piece, n) != n) {
            return status_short_write;
        }
        // Advancing after each piece keeps the offset right for the pieces already written if a
        // later one falls short.
        advanceWritten(s, n);
        p += n;
        left -= n;
    }
    return status_ok;
}

int writeStreamHeader(qoStreamRec_tag* s)
{
    // The flag is cleared before the write, so the header is attempted once and a failed write
    // does not leave it pending.
    s->flags_ &= ~stream_flags::header_pending;
    unsigned char header[8] = {};
    // Version and endian indicator go out as they stand; the truth value
    // of the 64-bit field is swapped like every other value, so a stream
    // kept in the other byte order is byte for byte that machine's.
    std::uint16_t wide = hasWideTags(s) ? 1 : 0;
    if (isSwappedStream(s)) {
        wide = swap16(wide);
    }
    std::memcpy(header, &s->version_, 2);
    std::memcpy(header + 2, &s->endian_, 2);
    std::memcpy(header + 4, &wide, 2);
    if (s->write_(s, header, 8) != 8) {
        return status_short_write;
    }
    advanceWritten(s, 8);
    return status_ok;
}

// Callers cannot write a compressed item (15) through qoPutItem, and utf32 (18) lies above the
// accepted range.
bool acceptedType(std::uint32_t type) { return type >= 1 && type <= 17 && type != item_type::compressed; }

// The end of the compressed item being read: decompression ends and the
// handle moves after the item's compressed bytes.
void leaveCompressedItem(qoStreamRec_tag* s)
{
    // Start, size and consumed count describe the item being read, so both branches take what they
    // need from them before gzipInflateEnd. Decompression has therefore already ended if a later
    // step raises an error.
    gzipString_tag* g = s->gzip_;
    const std::uint64_t start = gzipDataStart(g);
    const std::uint64_t size = gzipCompressedSize(g);
    if (isSequentialStream(s)) {
        // A handle that cannot seek is read forward to the item's end: the
        // inflater never reads beyond the compressed bytes, so what it left
        // unread is exactly what follows.
        const std::uint64_t unread = size > g->compressed_consumed_ ? size - g->compressed_consumed_ : 0;
        gzipInflateEnd(g);
        unsigned char discard[4096];
        std::uint64_t left = unread;
        while (left != 0) {
            const std::size_t want = left < sizeof discard ? static_cast<std::size_t>(left) : sizeof discard;
            const std::size_t got = s->file_read_ == nullptr ? 0 : s->file_read_(discard, 1, want, handleOf(s));
            // Zero bytes means the file ended inside the item. Without this exit the loop would
            // not finish.
            if (got == 0) {
                raise<WrongSize>(s, status_end_of_data, unread, unread - left);
            }
            // The count is limited to the request so that left cannot wrap below zero.
            left -= got < want ? got : want;
        }
        advanceWritten(s, unread);
        return;
    }
    gzipInflateEnd(g);
    std::uint64_t end = 0;
    // The end must fit both the unsigned sum and the signed seek argument.
    if (matrix::checked::add_overflows(start, size, &end) || end > max_i64) {
        raise<WrongSeekArg>(s, status_malformed, start);
    }
    const int rc = seekHandle(s, end);
    if (rc != 0) {
        raise<WrongSeekArg>(s, rc, end);
    }
    // The offset is set to the absolute file position, which replaces whatever was counted while
    // decompressed bytes were being read.
    s->offset_ = end;
}

// Ends the decompression of an array item when its read fails.
struct DecompressionGuard {
    qoStreamRec_tag* stream;
    // Set when no decompression was running as the read began. A read nested inside a compressed
    // item leaves it false, so its failure does not end the outer item's decompression.
    bool active;
    ~DecompressionGuard()
    {
        // The state is asked for again because leaveCompressedItem may already have ended it on
        // the normal path.
        if (active && isDecompressing(stream->gzip_)) {
            gzipInflateEnd(stream->gzip_);
        }
    }
};

// Casting an out-of-range double or a NaN to an integer is undefined in C++, so those cases are
// settled before the final cast.
std::int32_t saturateToInt32(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483648.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    // The bound is one below the minimum because the cast drops the fraction: -2147483648.5 still
    // becomes -2147483648 and needs no saturation.
    if (v <= -2147483649.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

// Each double is copied to a local before the result is stored. The result for index i ends no
// later than source byte (i + 1) * 8, so running forward in one shared buffer never overwrites a
// double still to be read.
template <class T>
void narrowTo(unsigned char* destination, const double* source, std::uint64_t count)
{
    const auto* src = reinterpret_cast<const unsigned char*>(source);
    for (std::uint64_t i = 0; i < count; ++i) {
        double v;
        std::memcpy(&v, src + i * sizeof(double), sizeof v);
        // Saturation applies to the 32-bit step alone, and the cast to a narrower type then keeps
        // the low bits. For uint8, 300.7 becomes 300 and then 44.
        const T t = static_cast<T>(saturateToInt32(v));
        std::memcpy(destination + i * sizeof(T), &t, sizeof t);
    }
}

// Runs from the last element down so that a packed source at the front of the destination
// survives. With three int32 values, element 2 is written to bytes 16 to 23 and element 1 to bytes
// 8 to 15, which covers source element 2 after it was read.
template <class T>
void widenFrom(double* destination, const unsigned char* source, std::uint64_t count)
{
    auto* dst = reinterpret_cast<unsigned char*>(destination);
    for (std::uint64_t i = count; i-- > 0;) {
        T t;
        std::memcpy(&t, source + i * sizeof(T), sizeof t);
        // 64-bit integers beyond 2^53 in magnitude may be rounded, as a double cannot hold all of
        // them exactly.
        const double v = static_cast<double>(t);
        std::memcpy(dst + i * sizeof(double), &v, sizeof v);
    }
}

}  // namespace

int writeTag(qoStreamRec_tag* s, const qoItem* item) { return writeTagBytes(s, item->type, item->size, item->data, true); }

int writeNormalTag(qoStreamRec_tag* s, std::uint32_t type, std::uint64_t size)
{
    // The null data pointer is never read, because false rules out the branch that copies from it.
    return writeTagBytes(s, type, size, nullptr, false);
}

int writePadding(qoStreamRec_tag* s, std::uint64_t size)
{
    // The outer remainder turns 8 into 0 for sizes already aligned: size 13 gives 3 and size 16
    // gives 0.
    const std::uint64_t pad = (8 - size % 8) % 8;
    if (pad == 0) {
        return status_ok;
    }
    static const unsigned char zeros[8] = {};
    if (s->write_(s, zeros, pad) != pad) {
        return status_short_write;
    }
    advanceWritten(s, pad);
    return status_ok;
}

// Loops because a compressed tag is only a wrapper: decompression is started and the next pass
// reads the tag inside. The item's fields are filled after the last check that can raise, so a
// failed call leaves them as they were.
void getCurrentItemTag(qoStreamRec_tag* s, qoItem* item)
{
    const std::uint32_t width = tagWidth(s);
    const std::uint32_t limit = smallElementLimit(s);
    const bool swapped = isSwappedStream(s);
    for (;;) {
        unsigned char tag[16] = {};
        const std::uint64_t got = readSome(s, tag, width);
        // No bytes at all means the stream ended between items, which is reported apart from a tag
        // that was cut short.
        if (got == 0) {
            raise<EndOfFile>(s);
        }
        if (got < width) {
            advanceRead(s, got);
            raise<WrongSize>(s, status_end_of_data, std::uint64_t{width}, got);
        }
        advanceRead(s, width);

        unsigned char* field = tag + (width == 16 ? 8 : 4);
        std::uint32_t word = 0;
        std::memcpy(&word, tag, 4);
        // Both halves nonzero is the small form in either byte order.
        const bool small_layout = (word & 0xFFFF) != 0 && (word >> 16) != 0;
        std::uint64_t size = 0;
        if (swapped) {
            word = swap32(word);
        }
        if (swapped && small_layout) {
            // The size comes from the stream and may exceed the field, so the swap is held to the
            // bytes the tag can carry.
            const std::uint32_t carried = (word >> 16) < limit ? (word >> 16) : limit;
            swapCarriedData(field, carried, word & 0xFFFF);
        } else if (width == 8) {
            std::uint32_t s32 = 0;
            std::memcpy(&s32, field, 4);
            // For an unswapped small tag this picks up carried data, not a size. That does no
            // harm, because the small branch below takes its size from the upper half of the word.
            size = swapped ? swap32(s32) : s32;
        } else {
            std::memcpy(&size, field, 8);
            if (swapped) {
                size = swap64(size);
            }
        }

        if ((word & 0xFF) == item_type::compressed && (word & 0x80000000u) == 0) {
            // Compressed items stand only at the top level of a file stream:
            // one inside another, or one in a stream without compression
            // state, is not an item this reader can take.
            if (s->gzip_ == nullptr || isDecompressing(s->gzip_)) {
                raise<WrongTag>(s, item_type::compressed);
            }
            // A compressed tag in the small layout has no size in its field, so 0 is passed in
            // place of the bytes found there.
            gzipInflateInit(s->gzip_, handleOf(s), s->file_read_, s->file_tell_, small_layout ? 0 : size);
            continue;
        }

        // Read as signed, an upper half of 0x8000 or more is negative and falls through to the
        // size error, as does one above the limit.
        const auto upper = static_cast<std::int16_t>(word >> 16);
        if (upper == 0) {
            item->type = word;
            item->size = size;
            item->data = nullptr;
        } else if (upper >= 1 && upper <= static_cast<std::int16_t>(limit)) {
            item->type = word & 0xFFFF;
            item->size = static_cast<std::uint64_t>(upper);
            // The full field is copied, not just the stated size. Clearing first leaves zeros in
            // any part of smallData beyond it.
            std::memset(item->smallData, 0, sizeof item->smallData);
            std::memcpy(item->smallData, field, limit);
            // The pointer refers into the item itself, so a plain copy of the item would still
            // point at the original's smallData.
            item->data = item->smallData;
        } else {
            raise<WrongSize>(s, status_malformed, std::uint64_t{limit}, std::uint64_t{word >> 16});
        }
        return;
    }
}

int getCurrentItemTagStatus(qoStreamRec_tag* s, qoItem* item)
{
    try {
        getCurrentItemTag(s, item);
        return status_ok;
    } catch (const Exception& e) {
        // Only stream exceptions and std::bad_alloc become a status. Others pass to the caller.
        return e.status();
    } catch (const std::bad_alloc&) {
        return status_out_of_memory;
    }
}

// Meant for items in the normal form: the data of a small item has already come with its tag, and
// calling this would consume the bytes that follow. The padding after the data is left unread.
void readItemData(qoStreamRec_tag* s, qoItem* item)
{
    if (item->size == 0) {
        return;
    }
    if (item->data == nullptr) {
        throw std::invalid_argument("readItemData: no destination for the item data");
    }
    const std::uint64_t got = readSome(s, item->data, item->size);
    // The offset moves by what arrived before the shortfall is raised, so it still matches the
    // bytes consumed.
    advanceRead(s, got);
    if (got < item->size) {
        raise<WrongSize>(s, status_end_of_data, item->size, got);
    }
    if (isSwappedStream(s)) {
        swapItemData(item->data, item->size, item->type);
    }
}

void BlockFree::operator()(void* p) const { detail::streamFree(p); }

// Fills a block that doubles as data arrives, so a false size in the tag runs into the end of the
// stream before its full amount is allocated. The swap waits until the item is complete.
StreamBlock readItemDataGrowing(qoStreamRec_tag* s, const qoItem* item)
{
    const std::uint64_t size = item->size;
    if (size == 0) {
        return StreamBlock();
    }
    // Start small and double: the block never runs far ahead of the bytes
    // that have actually arrived.
    constexpr std::uint64_t first_piece = std::uint64_t{64} * 1024;
    std::uint64_t capacity = size < first_piece ? size : first_piece;
    StreamBlock block(static_cast<unsigned char*>(detail::streamMalloc(capacity)));
    if (!block) {
        throw foundation::core::except::bad_alloc();
    }
    std::uint64_t filled = 0;
    while (filled < size) {
        if (filled == capacity) {
            std::uint64_t next = 0;
            // The last step is cut to the item's size: for 200000 bytes the capacity goes 65536,
            // 131072, 200000. An overflowing product is handled the same way.
            if (matrix::checked::mul_overflows(capacity, 2u, &next) || next > size) {
                next = size;
            }
            // The block still owns the old memory during this call, so it is freed if growing
            // fails. After success the old pointer is released without freeing, as the new one
            // takes its place.
            void* grown = detail::streamRealloc(block.get(), next);
            if (grown == nullptr) {
                throw foundation::core::except::bad_alloc();
            }
            (void)block.release();
            block.reset(static_cast<unsigned char*>(grown));
            capacity = next;
        }
        const std::uint64_t want = capacity - filled;
        const std::uint64_t got = readSome(s, block.get() + filled, want);
        advanceRead(s, got);
        filled += got;
        if (got < want) {
            raise<WrongSize>(s, status_end_of_data, size, filled);
        }
    }
    if (isSwappedStream(s)) {
        swapItemData(block.get(), size, item->type);
    }
    return block;
}

void positionForRead(qoStreamRec_tag* s, std::uint64_t offset)
{
    // An offset equal to the current one returns before the decompression check, so a compressed
    // item being read stays open in that case.
    if (offset == current_offset || offset == s->offset_) {
        return;
    }
    if (isFileStream(s)) {
        // A file position lies outside any compressed item being read: that
        // item is left.
        if (isDecompressing(s->gzip_)) {
            gzipInflateEnd(s->gzip_);
        }
        const int rc = seekHandle(s, offset);
        if (rc != 0) {
            raise<WrongSeekArg>(s, rc, offset);
        }
    }
    // Set last, so a failed seek leaves the old offset in place. Outside file streams this
    // assignment is the whole move.
    s->offset_ = offset;
}

void seekAndReadTag(qoStreamRec_tag* s, qoItem* item, std::uint64_t offset)
{
    positionForRead(s, offset);
    getCurrentItemTag(s, item);
}

void readMatrixTag(qoStreamRec_tag* s, qoItem* item, const std::uint64_t* offset)
{
    item->name = nullptr;
    if (offset != nullptr) {
        seekAndReadTag(s, item, *offset);
    } else {
        getCurrentItemTag(s, item);
    }
    if (item->type != item_type::array) {
        raise<WrongTag>(s, item->type);
    }
    // An array item's sub-elements follow its tag; one that claims to be
    // carried inside the tag cannot be read.
    if (item->data != nullptr) {
        raise<WrongTagSize>(s, item->type, item->size);
    }
}

void releaseArrayRef(ryArray_tag* a)
{
    if (a == nullptr) {
        return;
    }
    // Counts 0 and 1 both mean the caller holds the last reference. With count 1 and an internal
    // reference left, the count drops to 0 and the array lives on.
    if (a->refcount_ < 2 && a->internal_refs_ == 0) {
        if (auto destroy = streamServices().destroy_array) {
            destroy(a);
        }
    } else if (a->refcount_ > 0) {
        --a->refcount_;
    }
}

ArrayHandle getCurrentItem(qoStreamRec_tag* s, qoItem* item)
{
    char* const name_buffer = item->nameBuffer;
    // Decompression that this read starts also ends with it.
    DecompressionGuard guard{s, !isDecompressing(s->gzip_)};
    // A separate tag is read so that the caller's type and size change only after the whole read
    // has succeeded.
    qoItem tag{};
    getCurrentItemTag(s, &tag);
    if (tag.type != item_type::array) {
        raise<WrongTag>(s, tag.type);
    }
    // A non-null data pointer marks the small form, which has no room for an array's sub-elements.
    if (tag.size == 0 || tag.data != nullptr) {
        raise<WrongTagSize>(s, tag.type, tag.size);
    }
    auto reader = streamServices().read_array_item;
    if (reader == nullptr) {
        raise<Exception>(s, status_malformed);
    }
    // The handle owns the array from here on, so it is released if leaving the compressed item
    // fails.
    ArrayHandle array(reader(s, tag, name_buffer));
    // Tests guard.active so that an array nested in a compressed item does not close the item
    // around it.
    if (guard.active && isDecompressing(s->gzip_)) {
        leaveCompressedItem(s);
    }
    item->type = item_type::array;
    item->size = tag.size;
    return array;
}

ArrayHandle getItem(qoStreamRec_tag* s, qoItem* item, std::uint64_t offset)
{
    // Positioning comes first because it may end a running decompression, and getCurrentItem
    // records that state on entry.
    positionForRead(s, offset);
    return getCurrentItem(s, item);
}

// Decompressed data cannot be located by file offset, so inside a compressed item the distance
// comes from the decompressor's running total. Elsewhere it is the stated end minus the current
// offset. No padding is added to item_size here.
void skipToItemEnd(qoStreamRec_tag* s, std::uint64_t item_size, std::uint64_t item_start, int depth,
                   std::uint64_t uncompressed_at_start)
{
    if (isDecompressing(s->gzip_)) {
        if (depth > 0) {
            const std::uint64_t produced = gzipDecompressedTotal(s->gzip_);
            // With a total of 500 at the start and 540 now, 40 bytes of a 100-byte item are
            // consumed and 60 are skipped.
            const std::uint64_t consumed = produced > uncompressed_at_start ? produced - uncompressed_at_start : 0;
            if (item_size > consumed) {
                const std::uint64_t skipped = gzipSkip(s->gzip_, item_size - consumed);
                if (matrix::checked::add_overflows(s->offset_, skipped, &s->offset_)) {
                    s->offset_ = std::numeric_limits<std::uint64_t>::max();
                }
            }
        } else {
            // The whole compressed item is left here, so item_size and item_start play no part.
            leaveCompressedItem(s);
        }
        return;
    }
    std::uint64_t end = 0;
    if (matrix::checked::add_overflows(item_start, item_size, &end)) {
        raise<WrongSize>(s, status_malformed, std::numeric_limits<std::uint64_t>::max() - item_start, item_size);
    }
    if (end == s->offset_) {
        return;
    }
    if (end < s->offset_) {
        // The item's contents ran past its stated end: moving back would
        // reread them (and could loop), so the item is rejected instead.
        raise<WrongSize>(s, status_malformed, item_size, s->offset_ - item_start);
    }
    const std::uint64_t distance = end - s->offset_;
    if (isFileStream(s)) {
        if (distance > max_i64 || s->file_seek_ == nullptr) {
            raise<WrongSeekArg>(s, status_malformed, end);
        }
        // A relative seek moves from where the handle stands, so this relies on offset_ agreeing
        // with the handle.
        const int rc = s->file_seek_(handleOf(s), static_cast<std::int64_t>(distance), SEEK_CUR);
        if (rc != 0) {
            raise<WrongSeekArg>(s, rc, end);
        }
        s->offset_ = streamPosition(s);
    } else {
        s->offset_ = end;
    }
}

// A type without a case leaves the destination untouched, and the caller gets no sign of it.
void narrowDoubleInPlace(void* destination, const double* source, std::uint64_t count, std::uint32_t type)
{
    auto* dst = static_cast<unsigned char*>(destination);
    switch (type) {
    case item_type::uint8: narrowTo<std::uint8_t>(dst, source, count); break;
    case item_type::int16: narrowTo<std::int16_t>(dst, source, count); break;
    case item_type::uint16: narrowTo<std::uint16_t>(dst, source, count); break;
    case item_type::int32: narrowTo<std::int32_t>(dst, source, count); break;
    default: break;
    }
}

void widenToDoubleInPlace(double* destination, const void* source, std::uint64_t count, std::uint32_t type)
{
    const auto* src = static_cast<const unsigned char*>(source);
    switch (type) {
    case item_type::int8: widenFrom<std::int8_t>(destination, src, count); break;
    case item_type::uint8: widenFrom<std::uint8_t>(destination, src, count); break;
    case item_type::int16: widenFrom<std::int16_t>(destination, src, count); break;
    case item_type::uint16: widenFrom<std::uint16_t>(destination, src, count); break;
    case item_type::int32: widenFrom<std::int32_t>(destination, src, count); break;
    case item_type::uint32: widenFrom<std::uint32_t>(destination, src, count); break;
    case item_type::single: widenFrom<float>(destination, src, count); break;
    case item_type::int64: widenFrom<std::int64_t>(destination, src, count); break;
    case item_type::uint64: widenFrom<std::uint64_t>(destination, src, count); break;
    default: break;
    }
}

// Buffer and source may be the same address, since widening runs backwards, but the buffer must
// have room for count doubles.
void restoreDoubleInPlace(double* buffer, const void* source, std::uint64_t count, std::uint32_t type)
{
    if (count != 0) {
        widenToDoubleInPlace(buffer, source, count, type);
    }
}

}  // namespace matrix::serialize

namespace matrix::detail::noninlined::ry_array_api {

using namespace matrix::serialize;

// Checks type, size and room before the first byte goes out. Once writing has begun nothing is
// rolled back, so after a failure the offset stands past the parts already written.
int qoPutItem(qoStreamRec_tag* s, qoItem* item, std::uint64_t* offset)
{
    if (s == nullptr || item == nullptr || !acceptedType(item->type)) {
        return status_malformed;
    }
    const std::uint32_t width = tagWidth(s);
    const std::uint32_t limit = smallElementLimit(s);
    if (item->type == item_type::array) {
        auto sizer = streamServices().size_array_item;
        if (sizer == nullptr) {
            return status_malformed;
        }
        // The callback receives the item itself, so the size is examined only after it returns.
        const int rc = sizer(s, item, isFileStream(s) || isSequentialStream(s));
        if (rc != 0) {
            return rc;
        }
        // Sub-elements follow an array item's tag; it is never carried inside.
        if (item->size != 0 && item->size <= limit) {
            return status_malformed;
        }
    } else if (item->size != 0 && item->data == nullptr) {
        return status_malformed;
    }

    // Size 0 counts as small here although its tag has the normal form: either way no data or
    // padding follows the tag.
    const bool small = item->size <= limit;
    if (!small && width == 8 && item->size > max_u32) {
        return status_short_write;
    }
    // Adds up tag, padded data and a pending header. For 13 bytes with an 8-byte tag that is 8 +
    // 16 = 24, or 32 with the header.
    std::uint64_t needed = width;
    if (!small) {
        const std::uint64_t pad = (8 - item->size % 8) % 8;
        std::uint64_t padded = 0;
        if (matrix::checked::add_overflows(item->size, pad, &padded) || matrix::checked::add_overflows(needed, padded, &needed)) {
            return status_short_write;
        }
    }
    const bool header = isBufferStream(s) && (s->flags_ & stream_flags::header_pending) != 0;
    if (header && matrix::checked::add_overflows(needed, 8u, &needed)) {
        return status_short_write;
    }

    std::uint64_t at = s->offset_;
    bool at_current = true;
    if (offset != nullptr && *offset != current_offset) {
        at = *offset;
        at_current = at == s->offset_;
    }
    std::uint64_t room = needed;
    // The callback gets the position and the byte count by address and may change both. A failure
    // returns before the stream's offset and size are replaced.
    const int grown = s->grow_(s, &at, at_current, &room);
    if (grown != 0) {
        return grown;
    }
    const std::uint64_t previous = s->offset_;
    s->offset_ = at;
    // Takes the room as the callback left it, which need not equal the amount asked for.
    s->buffer_size_ = room;
    if (offset != nullptr) {
        *offset = at;
    }
    // An explicit offset moves a file stream's handle there too (while an
    // item is being compressed the handle belongs to the compressor).
    if (isFileStream(s) && at != previous && !isCompressing(s->gzip_)) {
        const int rc = seekHandle(s, at);
        if (rc != 0) {
            return rc;
        }
    }

    if (header) {
        const int rc = writeStreamHeader(s);
        if (rc != 0) {
            return rc;
        }
    }
    if (writeTag(s, item) != 0) {
        return status_short_write;
    }
    if (small) {
        return status_ok;
    }
    if (item->type == item_type::array) {
        // The offset is not advanced here for the sub-elements, so that falls to the callback. The
        // final padding is computed from item->size, which must therefore match what the callback
        // writes.
        auto writer = streamServices().write_array_item;
        const int rc = writer != nullptr ? writer(s, item) : status_malformed;
        if (rc != 0) {
            return rc;
        }
    } else if (isSwappedStream(s) && swapUnit(item->type) > 1) {
        const int rc = writeSwappedData(s, item->data, item->size, item->type);
        if (rc != 0) {
            return rc;
        }
    } else {
        if (s->write_(s, item->data, item->size) != item->size) {
            return status_short_write;
        }
        advanceWritten(s, item->size);
    }
    return writePadding(s, item->size);
}

namespace {
// Takes the read as a callable so that it runs inside the try block and after the null checks. On
// failure item->data is left alone.
template <class Read>
int readArrayStatus(qoStreamRec_tag* s, qoItem* item, Read read)
{
    if (s == nullptr || item == nullptr) {
        return status_malformed;
    }
    try {
        ArrayHandle array = read();
        ryArray_tag* handed = array.get();
        // The handle keeps ownership during this call, so the array is released if it throws. Only
        // afterwards is ownership given up and the returned pointer passed on.
        if (auto to_temporary = streamServices().to_temporary) {
            handed = to_temporary(handed);
        }
        (void)array.release();
        item->data = handed;
        return status_ok;
    } catch (const Exception& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return status_out_of_memory;
    }
}
}  // namespace

int qoGetCurrentItem(qoStreamRec_tag* s, qoItem* item)
{
    return readArrayStatus(s, item, [&] { return getCurrentItem(s, item); });
}

int qoGetItem(qoStreamRec_tag* s, qoItem* item, std::uint64_t offset)
{
    return readArrayStatus(s, item, [&] { return getItem(s, item, offset); });
}

}  // namespace matrix::detail::noninlined::ry_array_api
