#include "serialize/compression.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "errors/raise.h"
#include "except/except.h"
#include "serialize/item.h"
#include "serialize/services.h"
#include "serialize/stream_memory.h"

namespace matrix::serialize {

namespace {

constexpr std::uint64_t count_limit = std::uint64_t{1} << 31;

// Ends whichever zlib state is allocated and clears every field before the
// buffers, so the state is as new for the next item.
void resetState(gzipString_tag* g)
{
    if (g->zlib_live_ == 1) {
        deflateEnd(&g->zs_);
    } else if (g->zlib_live_ == 2) {
        inflateEnd(&g->zs_);
    }
    std::memset(static_cast<void*>(g), 0, offsetof(gzipString_tag, input_));
}

void checkCount(std::uint64_t n)
{
    if (n >= count_limit) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
}

// Writes compressed bytes, preceded the first time by the placeholder that
// the type-15 tag later overwrites.
bool emit(gzipString_tag* g, const unsigned char* bytes, std::uint32_t n)
{
    if (!g->placeholder_written_) {
        static const unsigned char zeros[16] = {};
        const std::size_t p = g->placeholder_bytes_ <= sizeof zeros ? g->placeholder_bytes_ : sizeof zeros;
        g->placeholder_written_ = 1;
        if (p != 0 && g->write_(zeros, 1, p, g->handle_) != p) {
            return false;
        }
    }
    if (n == 0) {
        return true;
    }
    if (g->write_(bytes, 1, n, g->handle_) != n) {
        return false;
    }
    g->compressed_size_ += n;
    checkCount(g->compressed_size_);
    return true;
}

// Runs deflate over len input bytes with the flush mode into out, of which
// used bytes are already taken; a full out is written and reused.
bool deflateInto(gzipString_tag* g, const unsigned char* in, std::uint32_t len, int flush, unsigned char* out,
                 std::uint32_t& used)
{
    z_stream& zs = g->zs_;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = len;
    for (;;) {
        if (used == gzip_output_bytes) {
            if (!emit(g, out, used)) {
                return false;
            }
            used = 0;
        }
        zs.next_out = out + used;
        zs.avail_out = gzip_output_bytes - used;
        const int rc = deflate(&zs, flush);
        used = gzip_output_bytes - zs.avail_out;
        if (rc == Z_STREAM_ERROR) {
            return false;
        }
        if (flush == Z_FINISH) {
            if (rc == Z_STREAM_END) {
                return true;
            }
            if (zs.avail_out != 0) {
                return false;  // no progress possible
            }
            continue;
        }
        if (zs.avail_out != 0) {
            return zs.avail_in == 0;
        }
    }
}

void endDeflate(gzipString_tag* g)
{
    if (g->zlib_live_ == 1) {
        deflateEnd(&g->zs_);
        g->zlib_live_ = 0;
    }
}

// Abandons the compression of an item when its write fails by exception.
struct CompressionGuard {
    gzipString_tag* g;
    ~CompressionGuard()
    {
        if (isCompressing(g)) {
            endDeflate(g);
            g->finished_ = 1;
        }
    }
};

FILE* handleOf(const qoStreamRec_tag* s) { return static_cast<FILE*>(s->buffer_); }

int seekTo(qoStreamRec_tag* s, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || s->file_seek_ == nullptr) {
        return -1;
    }
    const int rc = s->file_seek_(handleOf(s), static_cast<std::int64_t>(offset), SEEK_SET);
    if (rc == 0) {
        // A positioning call separates reads from writes on a stdio handle.
        s->last_direction_ = Direction::write;
    }
    return rc;
}

}  // namespace

gzipString_tag* createGzipState()
{
    void* block = detail::streamCalloc(1, sizeof(gzipString_tag));
    return block != nullptr ? new (block) gzipString_tag : nullptr;
}

void destroyGzipState(gzipString_tag* g)
{
    if (g == nullptr) {
        return;
    }
    resetState(g);
    g->~gzipString_tag();
    detail::streamFree(g);
}

int gzipDeflateInit(gzipString_tag* g, FILE* handle, qoFileWriteFcn write, qoFileTellFcn tell,
                    std::uint32_t placeholder_bytes)
{
    resetState(g);
    if (deflateInit(&g->zs_, Z_DEFAULT_COMPRESSION) != Z_OK) {
        return 1;
    }
    g->zlib_live_ = 1;
    g->handle_ = handle;
    g->write_ = write;
    g->placeholder_bytes_ = placeholder_bytes;
    const std::int64_t position = tell != nullptr ? tell(handle) : -1;
    g->data_start_ = position < 0 ? 0 : static_cast<std::uint64_t>(position) + placeholder_bytes;
    g->compressing_ = 1;
    return 0;
}

int gzipWrite(gzipString_tag* g, const void* bytes, int n)
{
    if (g == nullptr || n < 0 || !isCompressing(g)) {
        return 0;
    }
    if (n == 0) {
        return gzipFinish(g);
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    const std::uint64_t room = gzip_input_bytes - g->buffered_;
    std::uint64_t left = static_cast<std::uint64_t>(n);
    if (left <= room) {
        std::memcpy(g->input_ + g->buffered_, p, left);
        g->buffered_ += left;
        return n;
    }
    // Fill the input buffer and compress it whole.
    std::memcpy(g->input_ + g->buffered_, p, room);
    p += room;
    left -= room;
    std::uint32_t used = 0;
    if (!deflateInto(g, g->input_, gzip_input_bytes, Z_FULL_FLUSH, g->output_, used) || !emit(g, g->output_, used)) {
        return -1;
    }
    g->buffered_ = 0;
    // Whole pieces straight from the caller's memory, the outputs gathered
    // into one block per file write.
    used = 0;
    while (left >= gzip_input_bytes) {
        if (!deflateInto(g, p, gzip_input_bytes, Z_FULL_FLUSH, g->collect_, used)) {
            return -1;
        }
        p += gzip_input_bytes;
        left -= gzip_input_bytes;
    }
    std::memcpy(g->input_, p, left);
    g->buffered_ = left;
    if (!emit(g, g->collect_, used)) {
        return -1;
    }
    return n;
}

int gzipFinish(gzipString_tag* g)
{
    if (!isCompressing(g)) {
        return -1;
    }
    std::uint32_t used = 0;
    const bool deflated =
        deflateInto(g, g->input_, static_cast<std::uint32_t>(g->buffered_), Z_FINISH, g->output_, used);
    endDeflate(g);
    g->buffered_ = 0;
    g->finished_ = 1;
    if (!deflated || !emit(g, g->output_, used)) {
        return -1;
    }
    return static_cast<int>(g->compressed_size_);
}

void gzipInflateInit(gzipString_tag* g, FILE* handle, qoFileReadFcn read, qoFileTellFcn tell,
                     std::uint64_t compressed_size)
{
    resetState(g);
    const std::int64_t position = tell != nullptr ? tell(handle) : 0;
    if (position < 0) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    if (inflateInit(&g->zs_) != Z_OK) {
        throw foundation::core::except::bad_alloc();
    }
    g->zlib_live_ = 2;
    g->handle_ = handle;
    g->read_ = read;
    g->compressed_size_ = compressed_size;
    g->data_start_ = static_cast<std::uint64_t>(position);
    g->decompressing_ = 1;
}

std::uint64_t gzipInflateRead(gzipString_tag* g, void* destination, std::uint64_t n)
{
    if (g == nullptr || !g->decompressing_ || g->compressing_ || g->finished_) {
        return 0;
    }
    auto* out = static_cast<unsigned char*>(destination);
    std::uint64_t produced = 0;
    while (produced < n) {
        // Read ahead, never past the item's compressed bytes.
        const std::uint64_t wanted_room = gzip_input_bytes - g->buffered_;
        const std::uint64_t remaining = g->compressed_size_ - g->compressed_consumed_;
        const std::uint64_t want = wanted_room < remaining ? wanted_room : remaining;
        std::uint64_t arrived = 0;
        if (want != 0 && g->read_ != nullptr) {
            arrived = g->read_(g->input_ + g->buffered_, 1, static_cast<std::size_t>(want), g->handle_);
            if (arrived > want) {
                arrived = want;
            }
            g->buffered_ += arrived;
            g->compressed_consumed_ += arrived;
        }
        if (g->buffered_ == 0) {
            if (auto warn = streamServices().warn_unexpected_end_of_file) {
                warn();
            }
            break;
        }
        z_stream& zs = g->zs_;
        zs.next_in = g->input_;
        zs.avail_in = static_cast<uInt>(g->buffered_);
        // As much output as this pass's input yields: inflate copies what
        // it wrote (up to 32 KiB) into its window after every call, and the
        // input it could not use is moved down, so capping a call at 8 KiB
        // of output copied the data about twice more. Reading a 64 MiB
        // double array item went from 1.07x to 1.04x zlib's uncompress of
        // the same bytes (medians of three interleaved runs). Without a
        // destination the output goes to the (idle) output block.
        const std::uint64_t left = n - produced;
        const std::uint64_t cap = out != nullptr ? std::numeric_limits<uInt>::max() : gzip_output_bytes;
        const auto chunk = static_cast<std::uint32_t>(left < cap ? left : cap);
        zs.next_out = out != nullptr ? out + produced : g->output_;
        zs.avail_out = chunk;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::uint32_t made = chunk - zs.avail_out;
        produced += made;
        const std::uint64_t taken = g->buffered_ - zs.avail_in;
        if (zs.avail_in != 0 && taken != 0) {
            std::memmove(g->input_, g->input_ + taken, zs.avail_in);
        }
        g->buffered_ = zs.avail_in;
        if (rc != Z_OK) {
            break;  // the end of the zlib stream, or corrupt data
        }
        if (made == 0 && taken == 0 && arrived == 0) {
            break;  // nothing moved: no further pass can do better
        }
    }
    g->produced_ += produced;
    checkCount(produced);
    return produced;
}

std::uint64_t gzipSkip(gzipString_tag* g, std::uint64_t n)
{
    constexpr std::uint64_t piece = std::uint64_t{1} << 30;
    std::uint64_t skipped = 0;
    while (skipped < n) {
        const std::uint64_t want = n - skipped < piece ? n - skipped : piece;
        const std::uint64_t got = gzipInflateRead(g, nullptr, want);
        skipped += got;
        if (got < want) {
            break;
        }
    }
    return skipped;
}

void gzipInflateEnd(gzipString_tag* g)
{
    if (g == nullptr) {
        return;
    }
    if (g->zlib_live_ == 2) {
        inflateEnd(&g->zs_);
        g->zlib_live_ = 0;
    }
    if (g->decompressing_) {
        g->finished_ = 1;
    }
}

std::uint64_t gzipCompressedSize(const gzipString_tag* g)
{
    return g != nullptr && g->decompressing_ ? g->compressed_size_ : 0;
}

std::uint64_t gzipDataStart(const gzipString_tag* g)
{
    return g != nullptr && (g->decompressing_ || g->compressing_) ? g->data_start_ : 0;
}

std::uint64_t gzipDecompressedTotal(const gzipString_tag* g)
{
    return g != nullptr && g->decompressing_ ? g->produced_ : 0;
}

int putItemMaybeCompressed(qoStreamRec_tag* s, qoItem* item, std::uint64_t* offset)
{
    using matrix::detail::noninlined::ry_array_api::qoPutItem;
    gzipString_tag* g = s->gzip_;
    if (g == nullptr || (s->flags_ & stream_flags::compression) == 0) {
        return qoPutItem(s, item, offset);
    }
    std::uint64_t start = 0;
    if (offset != nullptr && *offset != current_offset) {
        start = *offset;
    } else {
        const std::int64_t here = s->file_tell_ != nullptr ? s->file_tell_(handleOf(s)) : -1;
        if (here < 0) {
            return -1;
        }
        start = static_cast<std::uint64_t>(here);
    }
    // Positioned explicitly also at the current position: the compressor
    // writes to the handle directly, and the handle may have been read last.
    if (const int rc = seekTo(s, start); rc != 0) {
        return rc;
    }
    s->offset_ = start;
    if (offset != nullptr) {
        *offset = start;
    }
    if (gzipDeflateInit(g, handleOf(s), s->file_write_, s->file_tell_, tagWidth(s)) != 0) {
        return 1;
    }
    int put = 0;
    int compressed = 0;
    {
        CompressionGuard guard{g};
        put = qoPutItem(s, item, nullptr);
        compressed = gzipFinish(g);
    }
    if (compressed < 0) {
        return -1;
    }
    if (put != 0) {
        return put;
    }
    const std::int64_t end = s->file_tell_ != nullptr ? s->file_tell_(handleOf(s)) : -1;
    if (end < 0) {
        return -1;
    }
    if (const int rc = seekTo(s, start); rc != 0) {
        return rc;
    }
    s->offset_ = start;
    if (writeNormalTag(s, item_type::compressed, static_cast<std::uint64_t>(compressed)) != 0) {
        return 2;
    }
    const int rc = seekTo(s, static_cast<std::uint64_t>(end));
    if (rc == 0) {
        s->offset_ = static_cast<std::uint64_t>(end);
    }
    return rc;
}

}  // namespace matrix::serialize

namespace matrix::detail::noninlined::ry_array_api {

bool qoIsNUFVariableCompressionEnabled(const gzipString_tag* g)
{
    return g != nullptr && !g->finished_ && (g->compressing_ || g->decompressing_);
}

int qoPutItemAtCurrentOffsetWrapper(qoStreamRec_tag* s, qoItem* item)
{
    if (s == nullptr) {
        return -1;
    }
    return matrix::serialize::putItemMaybeCompressed(s, item, nullptr);
}

int qoPutItemAtOffsetWrapper(qoStreamRec_tag* s, qoItem* item, std::uint64_t offset)
{
    if (s == nullptr) {
        return -1;
    }
    return matrix::serialize::putItemMaybeCompressed(s, item, &offset);
}

}  // namespace matrix::detail::noninlined::ry_array_api
