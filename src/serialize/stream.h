// The stream object of the serialization format: every byte of every item
// passes through the callbacks of one qoStreamRec_tag, so buffer streams
// (over memory), file streams (over a stdio-shaped handle, optionally
// compressing) and sequential streams (a handle that cannot seek) share one
// writer and one reader.
//
// A stream is used by one thread at a time and holds no locks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "ry.h"
#include "ry/stream.h"

struct gzipString_tag;
struct ryArray_tag;

// qoStreamRec and the buffer-stream callbacks qoGrowFcn, qoReadFcn and
// qoWriteFcn are declared in ry.h.
// The stdio shapes of file streams (qoFileReadFcn ...) are in ry/stream.h;
// fread, fwrite, qoFseek64 and qoFtell64 fit.

namespace matrix::serialize {

namespace stream_flags {
inline constexpr std::uint32_t file = 0x01;
inline constexpr std::uint32_t buffer = 0x02;
inline constexpr std::uint32_t sequential = 0x04;
inline constexpr std::uint32_t compression = 0x08;
inline constexpr std::uint32_t legacy_characters = 0x10;
inline constexpr std::uint32_t item_sizes_64 = 0x20;
inline constexpr std::uint32_t header_pending = 0x40;
inline constexpr std::uint32_t nesting_mask = 0x780;
inline constexpr std::uint32_t nesting_unit = 0x80;
}  // namespace stream_flags

// 'Q' << 8 | 'O' in this machine's order, and as a reader of the other byte
// order sees it; the version likewise.
inline constexpr std::uint16_t native_endian = 0x514F;
inline constexpr std::uint16_t swapped_endian = 0x4F51;
inline constexpr std::uint16_t native_version = 0x0100;
inline constexpr std::uint16_t swapped_version = 0x0001;

// The data length of a buffer stream whose creator did not give one.
inline constexpr std::uint64_t unknown_length = ~std::uint64_t{0};
// An explicit offset of all ones stands for the current offset.
inline constexpr std::uint64_t current_offset = ~std::uint64_t{0};

inline constexpr std::size_t array_flags_scratch_bytes = 16;
inline constexpr std::size_t dims_scratch_count = 6;
inline constexpr std::size_t name_scratch_bytes = 2056;

enum class Direction : std::uint32_t { none = 0, read = 1, write = 2 };

}  // namespace matrix::serialize

struct qoStreamRec_tag {
    std::uint16_t endian_;        // 0x514F, 0x4F51 (every value swapped), 0 after a failed header read
    std::uint16_t version_;
    std::uint64_t offset_;        // for compressed file items: uncompressed bytes
    std::uint64_t buffer_size_;   // capacity as last reported by the grow callback
    std::uint32_t flags_;
    void* user_data_;
    void* buffer_;                // buffer streams: the bytes (NULL before the first write); file streams: the FILE*
    qoGrowFcn grow_;
    qoReadFcn read_;
    qoWriteFcn write_;
    qoFileWriteFcn file_write_;
    qoFileReadFcn file_read_;
    qoFileTellFcn file_tell_;     // NULL for buffer streams
    qoFileSeekFcn file_seek_;     // NULL for buffer streams
    matrix::serialize::Direction last_direction_;
    void* (*alloc_)(std::uint64_t n);  // n zero-filled untracked bytes
    void (*free_)(void* block);
    std::uint8_t* array_flags_scratch_;
    std::uint64_t* dims_scratch_;
    char* name_scratch_;
    ryArray_tag** subsystem_slot1_ptr_;  // NULL for sequential streams
    ryArray_tag* subsystem_slot1_;
    ryArray_tag** subsystem_slot2_ptr_;
    ryArray_tag* subsystem_slot2_;
    alignas(8) std::uint8_t array_flags_inline_[matrix::serialize::array_flags_scratch_bytes];
    std::uint64_t dims_inline_[matrix::serialize::dims_scratch_count];
    char name_inline_[matrix::serialize::name_scratch_bytes];
    gzipString_tag* gzip_;        // file streams only
    char16_t* file_name_;         // NUL-terminated, owned; NULL when the stream has none
    // Reads of a buffer stream never pass this length (unknown_length: the
    // capacity bounds them when it is known, else the creator vouches).
    std::uint64_t data_length_;
    // Set by the item writer while it asks the grow callback for room that
    // it writes in full next (through the default write): the default grow
    // then zero-fills only the new bytes before the requested offset.
    bool grow_request_written_;
};

namespace matrix::serialize {

inline bool isFileStream(const qoStreamRec_tag* s) { return (s->flags_ & stream_flags::file) != 0; }
inline bool isBufferStream(const qoStreamRec_tag* s) { return (s->flags_ & stream_flags::buffer) != 0; }
inline bool isSequentialStream(const qoStreamRec_tag* s) { return (s->flags_ & stream_flags::sequential) != 0; }
inline bool isSwappedStream(const qoStreamRec_tag* s) { return s->endian_ == swapped_endian; }
inline bool hasWideTags(const qoStreamRec_tag* s) { return (s->flags_ & stream_flags::item_sizes_64) != 0; }
// 8 or 16 bytes.
inline std::uint32_t tagWidth(const qoStreamRec_tag* s) { return hasWideTags(s) ? 16u : 8u; }
// The largest item carried inside its tag: 4 or 8 bytes.
inline std::uint32_t smallElementLimit(const qoStreamRec_tag* s) { return hasWideTags(s) ? 8u : 4u; }

// The nesting counter of nested subsystem-data streams (bits 7 to 10).
inline std::uint32_t nestingLevel(std::uint32_t flags) { return (flags & stream_flags::nesting_mask) >> 7; }
// The flags of a stream one level deeper: the counter grows while it is
// below 15 and stays at 15.
inline std::uint32_t deeperNesting(std::uint32_t flags)
{
    return nestingLevel(flags) < 15 ? flags + stream_flags::nesting_unit : flags;
}

// A buffer stream, as qoCreateBufferStream, over data whose length is known:
// no read passes buffer + length (the header check included), and the
// length is also the buffer size. Pass unknown_length when there is none.
qoStreamRec_tag* createBufferStream(void* buffer, std::uint64_t length, std::uint16_t version, std::uint16_t endian,
                                    qoGrowFcn grow, qoReadFcn read, qoWriteFcn write, void* user_data,
                                    std::uint16_t flags);

// Frees the compression state, destroys the arrays held in the subsystem
// slots, the file name and the stream block. NULL is allowed. Leaves the
// buffer or handle and any scratch block alone.
void destroyStream(qoStreamRec_tag* stream);

// Frees every scratch block that is not inline storage and points the three
// scratch pointers back at their inline storage.
void resetNameBuffers(qoStreamRec_tag* stream);

std::uint64_t getStreamBufferSize(const qoStreamRec_tag* stream);
void setStreamBufferSize(qoStreamRec_tag* stream, std::uint64_t size);
void* getStreamUserData(const qoStreamRec_tag* stream);
void setStreamUserData(qoStreamRec_tag* stream, void* user_data);

// The stream position an exception reports: the tell function's result on
// the handle (0 when negative), or 0 for a stream without one.
std::uint64_t streamPosition(qoStreamRec_tag* stream);

// The bytes a read from the current offset can still get, when the stream
// itself can tell: a buffer stream read by the default callback over data of
// known length (or known capacity). unknown_length otherwise (file streams,
// compressed items, other read callbacks).
std::uint64_t knownBytesLeft(const qoStreamRec_tag* stream);

// The largest block a reader allocates up front for data whose size only a
// tag states, when the stream cannot tell how many bytes are left. A block
// from the data heap costs address space, not memory, until it is written,
// so a hostile size up to this costs nothing but the mapping; beyond it the
// block grows as the bytes arrive and never runs more than twice ahead of
// them. 64 MiB keeps every item up to that size to one allocation.
inline constexpr std::uint64_t unbounded_first_block = std::uint64_t{64} << 20;

// Whether a reader may allocate size bytes before reading them: they are
// known to be there, or the stream cannot tell and the size is within
// unbounded_first_block.
inline bool mayAllocateUpFront(const qoStreamRec_tag* stream, std::uint64_t size)
{
    const std::uint64_t left = knownBytesLeft(stream);
    return left == unknown_length ? size <= unbounded_first_block : size <= left;
}

// The default callbacks of buffer streams. Read and write stay inside the
// known data length or the capacity; grow resizes to exactly the room asked
// for (one resize per item at most) and zero-fills the new bytes, except,
// while the item writer has said it writes them (grow_request_written_),
// those from the requested offset on.
int defaultGrow(qoStreamRec_tag* stream, std::uint64_t* offset, bool at_current, std::uint64_t* size);
std::uint64_t defaultRead(qoStreamRec_tag* stream, void* destination, std::uint64_t n);
std::uint64_t defaultWrite(qoStreamRec_tag* stream, const void* source, std::uint64_t n);

// The callbacks of file streams: through the compression state while it is
// active, otherwise through the file functions, seeking by 0 from the
// current position when the direction changes (not for sequential streams).
std::uint64_t fileStreamRead(qoStreamRec_tag* stream, void* destination, std::uint64_t n);
std::uint64_t fileStreamWrite(qoStreamRec_tag* stream, const void* source, std::uint64_t n);

}  // namespace matrix::serialize

namespace matrix::detail::noninlined::ry_array_api {

// A buffer stream over buffer (NULL: a new, empty stream). Version 0 means
// 0x0100, endian 0 means 0x514F, NULL callbacks the defaults. Over a buffer
// that starts with a nonzero word the stream header is read; an invalid one
// throws "NUMORA:Deserialize:BadVersionOrEndian". NULL when the stream block
// cannot be allocated. The length of existing data is unknown here (see
// qoCreateBufferStreamOfLength); reads are then bounded by the buffer size
// once the caller sets it.
qoStreamRec_tag* qoCreateBufferStream(void* buffer, std::uint16_t version, std::uint16_t endian,
                                                qoGrowFcn grow, qoReadFcn read, qoWriteFcn write, void* user_data,
                                                std::uint16_t flags);
// qoCreateBufferStream over length bytes of existing data: no read passes
// buffer + length, the header check included (matrix::serialize::
// createBufferStream). With a NULL buffer the length plays no part.
qoStreamRec_tag* qoCreateBufferStreamOfLength(void* buffer, std::uint64_t length, std::uint16_t version,
                                                        std::uint16_t endian, qoGrowFcn grow, qoReadFcn read,
                                                        qoWriteFcn write, void* user_data, std::uint16_t flags);
// A file stream over handle, starting at the handle's position. NULL when the
// handle or grow is NULL, the block cannot be allocated, or the version and
// endian indicator are not (0x0100, 0x514F) or (0x0001, 0x4F51) after the
// defaults. The handle stays the caller's; file_name (or NULL) is copied.
qoStreamRec_tag* qoCreateFileStream(FILE* handle, std::uint16_t version, std::uint16_t endian,
                                              qoGrowFcn grow, void* user_data, qoFileReadFcn file_read,
                                              qoFileWriteFcn file_write, qoFileSeekFcn file_seek,
                                              qoFileTellFcn file_tell, std::uint16_t flags,
                                              const char16_t* file_name);
// A file stream whose handle cannot seek: flags exactly 0x04, no subsystem
// slots, no file name.
qoStreamRec_tag* qoCreateSequentialStream(FILE* handle, std::uint16_t version, std::uint16_t endian,
                                                    qoGrowFcn grow, void* user_data, qoFileReadFcn file_read,
                                                    qoFileWriteFcn file_write, std::uint16_t flags);

// Releases the buffer through the grow callback (unless the caller took it
// with qoSetStreamPtr(s, NULL)) and destroys the stream. NULL is allowed.
void qoDisposeBufferStream(qoStreamRec_tag* stream);
// Destroys the stream; the handle is the caller's. NULL is allowed.
void qoDisposeFileStream(qoStreamRec_tag* stream);

// Offset 0 and header pending: the next item starts a new stream.
void qoResetBufferStream(qoStreamRec_tag* stream);
void* qoGetStreamPtr(const qoStreamRec_tag* stream);
void qoSetStreamPtr(qoStreamRec_tag* stream, void* buffer);
std::uint64_t qoGetStreamOffset(const qoStreamRec_tag* stream);
// Moves no file position.
void qoSetStreamOffset(qoStreamRec_tag* stream, std::uint64_t offset);
gzipString_tag* qoGetGzipString(const qoStreamRec_tag* stream);
// The tell / seek functions on the handle; -1 for a stream without them.
std::int64_t qoStreamTell(qoStreamRec_tag* stream);
int qoStreamSeek(qoStreamRec_tag* stream, std::int64_t offset, int whence);
// A copy of the stream file name; empty for a stream without one.
std::u16string qoGetStreamFileName(const qoStreamRec_tag* stream);

// 64-bit positioning of a stdio handle: whence 0 from the start, 1 relative,
// 2 from the end; another whence, a NULL handle or a position that would
// leave the signed 64-bit range gives -1. 0 on success.
int qoFseek64(FILE* handle, std::int64_t offset, int whence);
// The position, or -1.
std::int64_t qoFtell64(FILE* handle);

}  // namespace matrix::detail::noninlined::ry_array_api
