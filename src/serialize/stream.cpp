/*
 * Builds, resets and tears down the stream record and supplies the default callbacks through which
 * bytes reach a memory buffer or a stdio-shaped handle. The create functions share one pattern:
 * take a zero-filled record, apply the common defaults, install callbacks, then check the version
 * and endian pair, calling destroyStream on a failure after the record exists. Transfers go
 * through read_, write_ and grow_, which report byte counts or a new capacity but leave offset_
 * and buffer_size_ for their caller to update. The ry_array_api functions at the end are mostly
 * thin entry points over the same record.
 */
#include "serialize/stream.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "core/checked_math.h"
#include "memory/destroy.h"
#include "errors/raise.h"
#include "serialize/compression.h"
#include "serialize/services.h"
#include "serialize/stream_memory.h"

namespace matrix::serialize {

namespace {

using detail::streamCalloc;
using detail::streamFree;

// Built once at load; only read afterwards.
const std::string& bufferStreamNameBase()
{
    static const std::string base = "file:///tarnwheel/internal/name/for/nufFile/serialization/bufferStreamID/";
    return base;
}
// Binding this reference during static initialization forces the string to be built then. Because
// the string itself is a function-local static, an initializer elsewhere that runs earlier still
// gets a finished object.
const std::string& buffer_stream_name_base_at_load = bufferStreamNameBase();

// Adapts streamCalloc to the one-argument shape of alloc_. Going through the calloc form is what
// gives callers of alloc_ zero-filled bytes.
void* streamAlloc(std::uint64_t n) { return streamCalloc(1, n); }

// The result is one unit longer than the name, and the zero fill of streamCalloc supplies the
// terminator, so the memcpy copies just the characters. Returns null on overflow of length + 1 or
// on a failed allocation. The caller owns the block; destroyStream frees it with streamFree, so it
// has to come from the matching allocator.
char16_t* copyName(const char16_t* name, std::size_t length)
{
    std::uint64_t units = 0;
    if (matrix::checked::add_overflows(static_cast<std::uint64_t>(length), 1u, &units)) {
        return nullptr;
    }
    auto* copy = static_cast<char16_t*>(streamCalloc(units, sizeof(char16_t)));
    if (copy != nullptr && length != 0) {
        std::memcpy(copy, name, length * sizeof(char16_t));
    }
    return copy;
}

// The buffer-stream base followed by the stream's own address as a narrow
// stream prints a pointer ("0x" and hexadecimal digits). The text is ASCII,
// so its UTF-16 form is the same characters.
bool nameBufferStream(qoStreamRec_tag* s)
{
    // The base and the stream's address as printed by %p; built without a
    // string stream, since every byte-array serialization makes a stream.
    char address[32];
    const int n = std::snprintf(address, sizeof address, "%p", static_cast<const void*>(s));
    const std::string& base = bufferStreamNameBase();
    // The base is 73 characters and a 64-bit address printed as "0x" plus 16 digits adds 18,
    // giving 91 of the 160 units. The check below still guards the copy loops if the base is ever
    // lengthened.
    char16_t wide[160];
    const std::size_t length = base.size() + static_cast<std::size_t>(n > 0 ? n : 0);
    if (length >= sizeof wide / sizeof wide[0]) {
        return false;
    }
    std::size_t k = 0;
    for (char c : base) {
        wide[k++] = static_cast<unsigned char>(c);
    }
    for (int i = 0; i < n; ++i) {
        wide[k++] = static_cast<unsigned char>(address[i]);
    }
    s->file_name_ = copyName(wide, length);
    return s->file_name_ != nullptr;
}

// The parts common to every kind: scratch pointers at their inline storage,
// both subsystem slots empty, the untracked alloc and free functions.
void initCommon(qoStreamRec_tag* s, std::uint16_t version, std::uint16_t endian, void* user_data)
{
    // Zero selects the default, so after this line neither field is zero and callers can test the
    // stored pair directly. For example, version 0 with endian 0 becomes 0x0100 with 0x514F, a
    // pair that passes.
    s->version_ = version == 0 ? native_version : version;
    s->endian_ = endian == 0 ? native_endian : endian;
    s->user_data_ = user_data;
    s->alloc_ = &streamAlloc;
    s->free_ = &streamFree;
    // These pointers and the slot pointers below aim into the record itself. A bytewise copy of
    // the record would still refer to the original's storage, so a stream must stay at the address
    // where it was allocated.
    s->array_flags_scratch_ = s->array_flags_inline_;
    s->dims_scratch_ = s->dims_inline_;
    s->name_scratch_ = s->name_inline_;
    s->subsystem_slot1_ptr_ = &s->subsystem_slot1_;
    s->subsystem_slot2_ptr_ = &s->subsystem_slot2_;
    // Zero would mean a known length of no bytes, so the zero-filled field has to be set
    // explicitly. createBufferStream overwrites it afterwards when it was given a length, which is
    // why that assignment follows the initCommon call.
    s->data_length_ = unknown_length;
}

qoStreamRec_tag* allocateStream()
{
    void* block = streamCalloc(1, sizeof(qoStreamRec_tag));
    if (block == nullptr) {
        return nullptr;
    }
    // The record is plain data: zero-filled storage is its initial state.
    return new (block) qoStreamRec_tag;
}

// Reads one native 16-bit word of the stream header through the read
// callback; false when fewer than 2 bytes come back.
bool readHeaderWord(qoStreamRec_tag* s, std::uint16_t* word)
{
    unsigned char bytes[2] = {0, 0};
    if (s->read_(s, bytes, 2) != 2) {
        return false;
    }
    // The word is copied in machine order without swapping. A header written on a machine of the
    // other byte order therefore shows up as 0x4F51 and 0x0001, which is how readStreamHeader
    // recognises it.
    std::memcpy(word, bytes, 2);
    return true;
}

// Reads the header of existing data. Returns false when it is present but
// not valid.
bool readStreamHeader(qoStreamRec_tag* s)
{
    std::uint16_t version = 0;
    // A first word of zero, or fewer than two readable bytes, counts as no stream yet. A buffer of
    // known length 0 or 1 takes this path, because the default read returns a short count.
    if (!readHeaderWord(s, &version) || version == 0) {
        // Empty data: a new stream is written from offset 0.
        s->flags_ &= ~stream_flags::item_sizes_64;
        s->flags_ |= stream_flags::header_pending;
        return true;
    }
    // The read callback does not advance offset_, so each step sets it by hand before the next
    // word: version at 0, endian at 2, the wide-tag word at 4, and items from 8.
    s->offset_ = 2;
    std::uint16_t endian = 0;
    if (!readHeaderWord(s, &endian)) {
        // A header cut off after its version is not treated as invalid: the function reports
        // success with endian_ set to 0, and the stream is still created. The same happens below
        // when the wide-tag word is missing.
        s->endian_ = 0;
        return true;
    }
    // Both words must agree on the byte order. 0x514F with 0x0100 passes and 0x4F51 with 0x0001
    // passes, but a mix such as 0x514F with 0x0001 is rejected.
    const bool valid = (endian == native_endian && version == native_version) ||
                       (endian == swapped_endian && version == swapped_version);
    if (!valid) {
        return false;
    }
    // The values found in the data replace the ones the creator passed in, so for existing data
    // the header decides whether the stream is swapped.
    s->endian_ = endian;
    s->version_ = version;
    s->offset_ = 4;
    std::uint16_t wide = 0;
    if (!readHeaderWord(s, &wide)) {
        s->endian_ = 0;
        return true;
    }
    if (wide != 0) {
        s->flags_ |= stream_flags::item_sizes_64;
    }
    s->offset_ = 8;
    return true;
}

// The bytes a buffer stream may touch from its offset on: the data length
// when known, else the capacity when known, else unbounded.
std::uint64_t bufferRoom(const qoStreamRec_tag* s)
{
    std::uint64_t limit = s->data_length_;
    if (limit == unknown_length) {
        if (s->buffer_size_ == 0) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        limit = s->buffer_size_;
    }
    // Testing the offset first keeps the unsigned subtraction from wrapping. With a limit of 100,
    // offset 96 leaves 4 bytes, while offset 120 gives 0 instead of a huge count.
    return s->offset_ >= limit ? 0 : limit - s->offset_;
}

int noSeek(FILE*, std::int64_t, int) { return 0; }
std::int64_t noTell(FILE*) { return 0; }

FILE* handleOf(const qoStreamRec_tag* s) { return static_cast<FILE*>(s->buffer_); }

// Switching between reading and writing a stdio handle needs a positioning
// call in between.
void changeDirection(qoStreamRec_tag* s, Direction d)
{
    // A new file stream has Direction::none, so its first transfer also makes the positioning
    // call. Seeking by 0 from the current position moves nothing; it just satisfies the C rule for
    // switching an update stream between input and output.
    if (isSequentialStream(s) || s->last_direction_ == d) {
        return;
    }
    if (s->file_seek_ != nullptr) {
        s->file_seek_(handleOf(s), 0, SEEK_CUR);
    }
    s->last_direction_ = d;
}

}  // namespace

qoStreamRec_tag* createBufferStream(void* buffer, std::uint64_t length, std::uint16_t version, std::uint16_t endian,
                                    qoGrowFcn grow, qoReadFcn read, qoWriteFcn write, void* user_data,
                                    std::uint16_t flags)
{
    qoStreamRec_tag* s = allocateStream();
    if (s == nullptr) {
        return nullptr;
    }
    // Only the nesting counter, legacy_characters and item_sizes_64 are taken from the caller.
    // Kind bits, compression and header_pending are dropped here, so a caller cannot turn a buffer
    // stream into another kind.
    s->flags_ = (flags & (stream_flags::nesting_mask | stream_flags::legacy_characters | stream_flags::item_sizes_64)) |
                stream_flags::buffer;
    initCommon(s, version, endian, user_data);
    s->buffer_ = buffer;
    s->grow_ = grow != nullptr ? grow : &defaultGrow;
    // The read callback and the length must be in place before readStreamHeader runs below, since
    // the header is fetched through read_ and bounded by data_length_.
    s->read_ = read != nullptr ? read : &defaultRead;
    s->write_ = write != nullptr ? write : &defaultWrite;
    if (length != unknown_length) {
        s->data_length_ = length;
        s->buffer_size_ = length;
    }
    if (buffer == nullptr) {
        // A new stream records its version and byte order in its header;
        // only the pairs a reader accepts may be written.
        const bool valid_pair = (s->version_ == native_version && s->endian_ == native_endian) ||
                                (s->version_ == swapped_version && s->endian_ == swapped_endian);
        if (!valid_pair) {
            destroyStream(s);
            return nullptr;
        }
        s->flags_ |= stream_flags::header_pending;
    } else {
        bool valid = false;
        // The read callback may be the caller's and may throw. The record is not yet in anyone's
        // hands at that point, so it is destroyed here before the exception continues; the buffer
        // itself is left to the caller.
        try {
            valid = readStreamHeader(s);
        } catch (...) {
            destroyStream(s);
            throw;
        }
        if (!valid) {
            // Destruction comes before the error is raised, because control does not come back
            // here to release the record afterwards.
            destroyStream(s);
            ryErrMsgId(NUMORA::Deserialize::BadVersionOrEndian{});
        }
    }
    if (!nameBufferStream(s)) {
        destroyStream(s);
        return nullptr;
    }
    return s;
}

void destroyStream(qoStreamRec_tag* s)
{
    if (s == nullptr) {
        return;
    }
    destroyGzipState(s->gzip_);
    s->gzip_ = nullptr;
    // Slot pointers are null for sequential streams, hence the two-level test. They normally point
    // into the record, so this loop has to finish before the record is freed below.
    for (ryArray_tag** slot : {s->subsystem_slot1_ptr_, s->subsystem_slot2_ptr_}) {
        if (slot != nullptr && *slot != nullptr) {
            matrix::destroyArray(*slot);
            *slot = nullptr;
        }
    }
    streamFree(s->file_name_);
    s->~qoStreamRec_tag();
    streamFree(s);
}

void resetNameBuffers(qoStreamRec_tag* s)
{
    if (s == nullptr) {
        return;
    }
    // A scratch pointer that differs from its inline array is a separately allocated block, and
    // that comparison is the sole record of ownership. Inline storage must not reach free_. Call
    // this before destroyStream if a scratch block was replaced, since destroyStream does not look
    // at them.
    if (s->array_flags_scratch_ != s->array_flags_inline_) {
        s->free_(s->array_flags_scratch_);
        s->array_flags_scratch_ = s->array_flags_inline_;
    }
    if (s->dims_scratch_ != s->dims_inline_) {
        s->free_(s->dims_scratch_);
        s->dims_scratch_ = s->dims_inline_;
    }
    if (s->name_scratch_ != s->name_inline_) {
        s->free_(s->name_scratch_);
        s->name_scratch_ = s->name_inline_;
    }
}

std::uint64_t getStreamBufferSize(const qoStreamRec_tag* s) { return s->buffer_size_; }
void setStreamBufferSize(qoStreamRec_tag* s, std::uint64_t size) { s->buffer_size_ = size; }
void* getStreamUserData(const qoStreamRec_tag* s) { return s->user_data_; }
void setStreamUserData(qoStreamRec_tag* s, void* user_data) { s->user_data_ = user_data; }

std::uint64_t streamPosition(qoStreamRec_tag* s)
{
    if (s == nullptr || s->file_tell_ == nullptr) {
        return 0;
    }
    const std::int64_t p = s->file_tell_(handleOf(s));
    return p < 0 ? 0 : static_cast<std::uint64_t>(p);
}

// Returns 0 on success and 1 on failure, and reports the resulting capacity through size. It does
// not store that capacity in buffer_size_; the caller must do so, or defaultWrite will still
// refuse the new room.
int defaultGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    // A null size is the request to release the buffer, as qoDisposeBufferStream makes it.
    // Clearing buffer_ marks it as gone, and buffer_size_ keeps its old value, which is why the
    // capacity below is taken as 0 for a null buffer.
    if (size == nullptr) {
        streamFree(s->buffer_);
        s->buffer_ = nullptr;
        return 0;
    }
    if (at_current) {
        *offset = s->offset_;
    }
    std::uint64_t needed = 0;
    if (matrix::checked::add_overflows(*offset, *size, &needed)) {
        *size = s->buffer_size_;
        return 1;
    }
    // A buffer the caller took away has no capacity left.
    const std::uint64_t capacity = s->buffer_ == nullptr ? 0 : s->buffer_size_;
    // The buffer is not shrunk. This return also covers a request that needs 0 bytes, so the
    // reallocation below has a nonzero size.
    if (capacity >= needed) {
        *size = s->buffer_size_;
        return 0;
    }
    // The result goes into a separate variable so that buffer_ still holds the old block if the
    // allocation fails.
    void* grown = detail::streamRealloc(s->buffer_, needed);
    if (grown == nullptr) {
        *size = s->buffer_size_;
        return 1;
    }
    // Clearing 64 MiB that the item writer overwrites next cost as much as
    // the copy itself; the writer clears what it fails to write instead.
    std::uint64_t clear_end = needed;
    if (s->grow_request_written_) {
        // With capacity 100, offset 90 and size 20, needed is 110 and nothing is cleared, since
        // the writer fills everything from 90 on. With offset 105 and size 5, bytes 100 to 104 are
        // cleared because the write starts after them. Without grow_request_written_, the whole
        // range from 100 to 109 is cleared.
        clear_end = *offset < capacity ? capacity : (*offset < needed ? *offset : needed);
    }
    std::memset(static_cast<unsigned char*>(grown) + capacity, 0, clear_end - capacity);
    s->buffer_ = grown;
    *size = needed;
    return 0;
}

std::uint64_t knownBytesLeft(const qoStreamRec_tag* s)
{
    // A custom read callback need not follow buffer_ and offset_, so the room computed from them
    // would say nothing about what it can deliver.
    if (!isBufferStream(s) || s->read_ != &defaultRead || s->buffer_ == nullptr) {
        return unknown_length;
    }
    if (s->data_length_ == unknown_length && s->buffer_size_ == 0) {
        return unknown_length;
    }
    return bufferRoom(s);
}

// Copies at most what bufferRoom allows and returns that count; a short count is how the caller
// learns that the data has ended. offset_ stays put, so two calls in a row return the same bytes
// unless the caller advances it.
std::uint64_t defaultRead(qoStreamRec_tag* s, void* destination, std::uint64_t n)
{
    if (s->buffer_ == nullptr) {
        return 0;
    }
    const std::uint64_t room = bufferRoom(s);
    const std::uint64_t count = n < room ? n : room;
    if (count != 0) {
        std::memcpy(destination, static_cast<const unsigned char*>(s->buffer_) + s->offset_, count);
    }
    return count;
}

// Bounded by the capacity rather than by data_length_. It does not grow the buffer: with
// buffer_size_ 100 and offset 96, a 10-byte write stores 4 bytes and returns 4, so room has to be
// requested through grow_ beforehand.
std::uint64_t defaultWrite(qoStreamRec_tag* s, const void* source, std::uint64_t n)
{
    if (s->buffer_ == nullptr || s->offset_ >= s->buffer_size_) {
        return 0;
    }
    const std::uint64_t room = s->buffer_size_ - s->offset_;
    const std::uint64_t count = n < room ? n : room;
    if (count != 0) {
        std::memcpy(static_cast<unsigned char*>(s->buffer_) + s->offset_, source, count);
    }
    return count;
}

std::uint64_t fileStreamRead(qoStreamRec_tag* s, void* destination, std::uint64_t n)
{
    // While decompression is active the handle belongs to the compression state, so the direction
    // change and the direct file read are both bypassed.
    if (isDecompressing(s->gzip_)) {
        return gzipInflateRead(s->gzip_, destination, n);
    }
    changeDirection(s, Direction::read);
    if (s->file_read_ == nullptr || n == 0) {
        return 0;
    }
    return s->file_read_(destination, 1, static_cast<std::size_t>(n), handleOf(s));
}

std::uint64_t fileStreamWrite(qoStreamRec_tag* s, const void* source, std::uint64_t n)
{
    if (isCompressing(s->gzip_)) {
        // gzipWrite takes an int count, so a block above 2147483647 bytes is refused with an error
        // before the cast below could change its value.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
        }
        const int written = gzipWrite(s->gzip_, source, static_cast<int>(n));
        // A negative result becomes 0 bytes written, because the unsigned return type would
        // otherwise turn it into an enormous count.
        return written < 0 ? 0 : static_cast<std::uint64_t>(written);
    }
    changeDirection(s, Direction::write);
    if (s->file_write_ == nullptr || n == 0) {
        return 0;
    }
    return s->file_write_(source, 1, static_cast<std::size_t>(n), handleOf(s));
}

}  // namespace matrix::serialize

namespace matrix::detail::noninlined::ry_array_api {

using namespace matrix::serialize;

qoStreamRec_tag* qoCreateBufferStream(void* buffer, std::uint16_t version, std::uint16_t endian, qoGrowFcn grow,
                                      qoReadFcn read, qoWriteFcn write, void* user_data, std::uint16_t flags)
{
    return createBufferStream(buffer, unknown_length, version, endian, grow, read, write, user_data, flags);
}

qoStreamRec_tag* qoCreateBufferStreamOfLength(void* buffer, std::uint64_t length, std::uint16_t version,
                                              std::uint16_t endian, qoGrowFcn grow, qoReadFcn read, qoWriteFcn write,
                                              void* user_data, std::uint16_t flags)
{
    // All ones is the internal mark of an unknown length; no caller's data
    // is that long, so it is taken as the largest known length instead.
    const std::uint64_t known = buffer == nullptr ? unknown_length : (length == unknown_length ? length - 1 : length);
    return createBufferStream(buffer, known, version, endian, grow, read, write, user_data, flags);
}

qoStreamRec_tag* qoCreateFileStream(FILE* handle, std::uint16_t version, std::uint16_t endian, qoGrowFcn grow,
                                    void* user_data, qoFileReadFcn file_read, qoFileWriteFcn file_write,
                                    qoFileSeekFcn file_seek, qoFileTellFcn file_tell, std::uint16_t flags,
                                    const char16_t* file_name)
{
    if (handle == nullptr || grow == nullptr) {
        return nullptr;
    }
    qoStreamRec_tag* s = allocateStream();
    if (s == nullptr) {
        return nullptr;
    }
    s->flags_ = stream_flags::file |
                (flags & (stream_flags::legacy_characters | stream_flags::item_sizes_64 | stream_flags::nesting_mask));
    // Compression is accepted only without legacy_characters; if both are requested, the
    // compression bit is silently dropped and the stream is still created.
    if ((flags & stream_flags::compression) != 0 && (flags & stream_flags::legacy_characters) == 0) {
        s->flags_ |= stream_flags::compression;
    }
    initCommon(s, version, endian, user_data);
    s->buffer_ = handle;
    s->grow_ = grow;
    s->read_ = &fileStreamRead;
    s->write_ = &fileStreamWrite;
    s->file_read_ = file_read;
    s->file_write_ = file_write;
    s->file_seek_ = file_seek;
    s->file_tell_ = file_tell;
    s->last_direction_ = Direction::none;
    if (file_name != nullptr) {
        // The copy is made while the record is otherwise complete enough for destroyStream, which
        // copes with the fields that are still zero.
        s->file_name_ = copyName(file_name, std::char_traits<char16_t>::length(file_name));
        if (s->file_name_ == nullptr) {
            destroyStream(s);
            return nullptr;
        }
    }
    // The starting offset is where the handle stands now, so a stream can begin in the middle of a
    // file. A missing tell function or a negative result gives 0.
    const std::int64_t position = file_tell != nullptr ? file_tell(handle) : 0;
    s->offset_ = position < 0 ? 0 : static_cast<std::uint64_t>(position);
    s->gzip_ = createGzipState();
    const bool valid_pair = (s->version_ == native_version && s->endian_ == native_endian) ||
                            (s->version_ == swapped_version && s->endian_ == swapped_endian);
    // Unlike a buffer stream over existing data, no header is read here, so the pair comes from
    // the arguments after defaults. Either failure goes through destroyStream, and the handle
    // stays open for the caller.
    if (s->gzip_ == nullptr || !valid_pair) {
        destroyStream(s);
        return nullptr;
    }
    return s;
}

qoStreamRec_tag* qoCreateSequentialStream(FILE* handle, std::uint16_t version, std::uint16_t endian,
                                          qoGrowFcn grow, void* user_data, qoFileReadFcn file_read,
                                          qoFileWriteFcn file_write, std::uint16_t flags)
{
    qoStreamRec_tag* s = qoCreateFileStream(handle, version, endian, grow, user_data, file_read, file_write, &noSeek,
                                            &noTell, flags, nullptr);
    if (s == nullptr) {
        return nullptr;
    }
    // Plain assignment replaces the flags set by qoCreateFileStream, including the file bit, so
    // isFileStream is false for this stream although it uses the same file callbacks. Nesting,
    // compression and item-size flags passed in are lost as well.
    s->flags_ = stream_flags::sequential;
    s->subsystem_slot1_ptr_ = nullptr;
    s->subsystem_slot2_ptr_ = nullptr;
    return s;
}

void qoDisposeBufferStream(qoStreamRec_tag* s)
{
    if (s == nullptr) {
        return;
    }
    if (s->buffer_ != nullptr) {
        std::uint64_t offset = 0;
        // The null size asks the callback to free the buffer, so a custom grow function must
        // handle it. It has to run before destroyStream, because the callback still needs the
        // record to find the buffer.
        s->grow_(s, &offset, true, nullptr);
    }
    destroyStream(s);
}

void qoDisposeFileStream(qoStreamRec_tag* s) { destroyStream(s); }

// The buffer, its capacity and data_length_ are kept, so the next stream reuses the memory already
// allocated and overwrites it from the start.
void qoResetBufferStream(qoStreamRec_tag* s)
{
    s->offset_ = 0;
    s->flags_ |= stream_flags::header_pending;
}

void* qoGetStreamPtr(const qoStreamRec_tag* s) { return s->buffer_; }
void qoSetStreamPtr(qoStreamRec_tag* s, void* buffer) { s->buffer_ = buffer; }
std::uint64_t qoGetStreamOffset(const qoStreamRec_tag* s) { return s->offset_; }
void qoSetStreamOffset(qoStreamRec_tag* s, std::uint64_t offset) { s->offset_ = offset; }
gzipString_tag* qoGetGzipString(const qoStreamRec_tag* s) { return s->gzip_; }

std::int64_t qoStreamTell(qoStreamRec_tag* s)
{
    return s->file_tell_ != nullptr ? s->file_tell_(handleOf(s)) : -1;
}

int qoStreamSeek(qoStreamRec_tag* s, std::int64_t offset, int whence)
{
    return s->file_seek_ != nullptr ? s->file_seek_(handleOf(s), offset, whence) : -1;
}

std::u16string qoGetStreamFileName(const qoStreamRec_tag* s)
{
    if (s == nullptr || s->file_name_ == nullptr) {
        return std::u16string();
    }
    return std::u16string(s->file_name_);
}

int qoFseek64(FILE* handle, std::int64_t offset, int whence)
{
    if (handle == nullptr) {
        return -1;
    }
    // The casts to off_t below keep the full range of the 64-bit argument only when off_t is that
    // wide, so a build with a narrower one stops here.
    static_assert(sizeof(off_t) == 8, "64-bit file positions");
    switch (whence) {
    case SEEK_SET:
        return fseeko(handle, static_cast<off_t>(offset), SEEK_SET);
    case SEEK_CUR: {
        // The relative move is turned into an absolute one so the sum can be checked first. At
        // position 10, an offset of -4 seeks to 6, while the largest 64-bit offset would overflow
        // and gives -1 without moving the handle. A failed ftello also ends here.
        const off_t here = ftello(handle);
        std::int64_t target = 0;
        if (here < 0 || matrix::checked::add_overflows(static_cast<std::int64_t>(here), offset, &target)) {
            return -1;
        }
        return fseeko(handle, static_cast<off_t>(target), SEEK_SET);
    }
    case SEEK_END:
        return fseeko(handle, static_cast<off_t>(offset), SEEK_END);
    default:
        return -1;
    }
}

std::int64_t qoFtell64(FILE* handle)
{
    if (handle == nullptr) {
        return -1;
    }
    const off_t p = ftello(handle);
    return p < 0 ? -1 : static_cast<std::int64_t>(p);
}

}  // namespace matrix::detail::noninlined::ry_array_api
