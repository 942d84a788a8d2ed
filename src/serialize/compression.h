// Compressed items: a tag of type 15 whose data is one zlib stream holding a
// whole inner item (tag, data and padding). File streams with the
// compression flag write every item this way; readers of file streams open
// them transparently. The state, gzipString_tag, belongs to one file stream
// and is reused item after item; buffer streams have none.
#pragma once
#include <zlib.h>

#include <cstdint>

#include "ry.h"
#include "ry/stream.h"
#include "serialize/stream.h"

struct qoItem;

namespace matrix::serialize {

// Uncompressed bytes gathered before each deflate call, and the output
// blocks in which compressed bytes are collected before a file write.
inline constexpr std::uint32_t gzip_input_bytes = 8192;
inline constexpr std::uint32_t gzip_output_bytes = 32768;

}  // namespace matrix::serialize

struct gzipString_tag {
    z_stream zs_;
    FILE* handle_;
    qoFileReadFcn read_;
    qoFileWriteFcn write_;
    std::uint64_t compressed_consumed_;  // reading: compressed bytes read so far
    std::uint64_t compressed_size_;      // reading: from the tag; writing: compressed bytes written (no placeholder)
    std::uint64_t data_start_;           // file position of the first compressed byte
    std::uint64_t produced_;             // reading: uncompressed bytes delivered
    std::uint64_t buffered_;             // bytes held in input_
    std::uint8_t decompressing_;
    std::uint8_t compressing_;
    std::uint8_t finished_;
    // Which zlib state is allocated (0 none, 1 deflate, 2 inflate): a state
    // abandoned by an exception is ended by the next init or by destruction.
    std::uint8_t zlib_live_;
    std::uint8_t placeholder_written_;
    std::uint32_t placeholder_bytes_;
    std::uint8_t input_[matrix::serialize::gzip_input_bytes];
    std::uint8_t output_[matrix::serialize::gzip_output_bytes];
    std::uint8_t collect_[matrix::serialize::gzip_output_bytes];
};

namespace matrix::serialize {

// A zero-filled state, or NULL. destroyGzipState ends any live zlib state.
gzipString_tag* createGzipState();
void destroyGzipState(gzipString_tag* state);

// Compression or decompression of the current item is under way.
inline bool isCompressing(const gzipString_tag* g) { return g != nullptr && g->compressing_ && !g->finished_; }
inline bool isDecompressing(const gzipString_tag* g) { return g != nullptr && g->decompressing_ && !g->finished_; }

// Starts compressing one item at the handle's position: the first output
// is preceded by placeholder_bytes zero bytes (the room of the type-15 tag).
// Returns 0, or 1 when zlib cannot allocate its state.
int gzipDeflateInit(gzipString_tag* state, FILE* handle, qoFileWriteFcn write, qoFileTellFcn tell,
                    std::uint32_t placeholder_bytes);
// Takes n uncompressed bytes; n = 0 finishes. Returns n, or -1 when a file
// write falls short; 0 (and does nothing) when not compressing or n < 0.
// Throws "NUMORA:legacy_two_part:p64bitsize" when the compressed total
// reaches 2^31.
int gzipWrite(gzipString_tag* state, const void* bytes, int n);
// Compresses what is buffered with Z_FINISH and ends the deflate state.
// Returns the compressed size (placeholder not counted) or -1.
int gzipFinish(gzipString_tag* state);

// Starts decompressing an item of compressed_size bytes that begins at the
// handle's position. Throws "NUMORA:legacy_two_part:p64bitsize" when the
// position is negative and std::bad_alloc when zlib cannot allocate.
void gzipInflateInit(gzipString_tag* state, FILE* handle, qoFileReadFcn read, qoFileTellFcn tell,
                     std::uint64_t compressed_size);
// Up to n decompressed bytes into destination (NULL: discarded). Never reads
// past the item's compressed bytes; at their end without the zlib stream's
// end the unexpected-end warning is issued. A short count means the data
// ended or was corrupt. Throws "NUMORA:legacy_two_part:p64bitsize" for a
// count of 2^31 or more.
std::uint64_t gzipInflateRead(gzipString_tag* state, void* destination, std::uint64_t n);
// Decompresses and discards up to n bytes (in pieces, so any n is allowed);
// returns the count discarded.
std::uint64_t gzipSkip(gzipString_tag* state, std::uint64_t n);
void gzipInflateEnd(gzipString_tag* state);

std::uint64_t gzipCompressedSize(const gzipString_tag* state);
std::uint64_t gzipDataStart(const gzipString_tag* state);
std::uint64_t gzipDecompressedTotal(const gzipString_tag* state);

// Writes the item inside a compressed item at *offset (NULL: at the handle's
// position), then leaves the handle and the stream's offset after it.
// Status as qoPutItem, plus -1 when finishing fails and a failing seek's
// result.
int putItemMaybeCompressed(qoStreamRec_tag* stream, qoItem* item, std::uint64_t* offset);

}  // namespace matrix::serialize

namespace matrix::detail::noninlined::ry_array_api {
// True while compression or decompression of an item is under way.
bool qoIsNUFVariableCompressionEnabled(const gzipString_tag* state);
// Write an item, inside a compressed item when the stream compresses;
// status as qoPutItem.
int qoPutItemAtCurrentOffsetWrapper(qoStreamRec_tag* stream, qoItem* item);
int qoPutItemAtOffsetWrapper(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset);
}  // namespace matrix::detail::noninlined::ry_array_api
