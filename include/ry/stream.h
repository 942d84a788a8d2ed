// Serialization streams from the host: buffer, file and sequential streams,
// their disposal, offsets and accessors, and writing and reading items.
//
// Streams are opaque (qoStreamRec_tag); the creators hand out a stream the
// caller owns and releases with qoDisposeBufferStream or qoDisposeFileStream.
// Writers report by status: 0, 1 out of memory, 2 a short write or a size
// that cannot be written, -1 an unaccepted type, or a callback's own result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ry.h"
#include "ry/export.h"

struct gzipString_tag;
struct ryArray_tag;

// The stdio-like callbacks of file streams.
typedef std::size_t (*qoFileReadFcn)(void* destination, std::size_t size, std::size_t count, FILE* handle);
typedef std::size_t (*qoFileWriteFcn)(const void* source, std::size_t size, std::size_t count, FILE* handle);
typedef int (*qoFileSeekFcn)(FILE* handle, std::int64_t offset, int whence);
typedef std::int64_t (*qoFileTellFcn)(FILE* handle);

// One item of a stream: its type (1 int8 ... 13 uint64, 14 an array, 16
// UTF-8, 17 UTF-16), its data bytes and data.
struct qoItem {
    std::uint32_t type;
    std::uint64_t size;  // data bytes; for type 14 the whole array item
    void* data;          // the data; for type 14 the ryArray*; after reading a small element: smallData
    union {
        std::uint8_t smallData[8];  // reading: the data of a small element
        const char* name;           // writing an array item: its name, or NULL
        char* nameBuffer;           // reading an array item: where its name goes, or NULL
    };
};

namespace matrix::detail::noninlined::ry_array_api {
// A buffer stream over buffer (NULL: a new, empty stream). Version 0 means
// 0x0100, endian 0 means 0x514F, NULL callbacks the defaults. A buffer that
// starts with an invalid stream header throws
// "NUMORA:Deserialize:BadVersionOrEndian"; NULL when the stream cannot be allocated.
RY_HOST_API qoStreamRec_tag* qoCreateBufferStream(void* buffer, std::uint16_t version, std::uint16_t endian,
                                                  qoGrowFcn grow, qoReadFcn read, qoWriteFcn write, void* user_data,
                                                  std::uint16_t flags);
// A file stream over handle from its position (the handle stays the
// caller's; file_name, or NULL, is copied). NULL for a NULL handle or grow,
// a bad version or endian indicator, or exhausted memory.
RY_HOST_API qoStreamRec_tag* qoCreateFileStream(FILE* handle, std::uint16_t version, std::uint16_t endian,
                                                qoGrowFcn grow, void* user_data, qoFileReadFcn file_read,
                                                qoFileWriteFcn file_write, qoFileSeekFcn file_seek,
                                                qoFileTellFcn file_tell, std::uint16_t flags,
                                                const char16_t* file_name);
// A file stream whose handle cannot seek (no subsystem slots, no file name).
RY_HOST_API qoStreamRec_tag* qoCreateSequentialStream(FILE* handle, std::uint16_t version, std::uint16_t endian,
                                                      qoGrowFcn grow, void* user_data, qoFileReadFcn file_read,
                                                      qoFileWriteFcn file_write, std::uint16_t flags);
// Releases the buffer through the grow callback (unless the caller took it
// with qoSetStreamPtr(s, NULL)) and destroys the stream. NULL is allowed.
RY_HOST_API void qoDisposeBufferStream(qoStreamRec_tag* stream);
// Destroys a file stream; the handle is the caller's. NULL is allowed.
RY_HOST_API void qoDisposeFileStream(qoStreamRec_tag* stream);
// Offset 0 and header pending: the next item starts a new stream.
RY_HOST_API void qoResetBufferStream(qoStreamRec_tag* stream);
// The stream's buffer (file streams: the FILE*); setting it does not free the old one.
RY_HOST_API void* qoGetStreamPtr(const qoStreamRec_tag* stream);
RY_HOST_API void qoSetStreamPtr(qoStreamRec_tag* stream, void* buffer);
// The offset of the next item; setting it moves no file position.
RY_HOST_API std::uint64_t qoGetStreamOffset(const qoStreamRec_tag* stream);
RY_HOST_API void qoSetStreamOffset(qoStreamRec_tag* stream, std::uint64_t offset);
// The compression state of a file stream (NULL for others).
RY_HOST_API gzipString_tag* qoGetGzipString(const qoStreamRec_tag* stream);
// The tell / seek functions on the handle; -1 for a stream without them.
RY_HOST_API std::int64_t qoStreamTell(qoStreamRec_tag* stream);
RY_HOST_API int qoStreamSeek(qoStreamRec_tag* stream, std::int64_t offset, int whence);
// A copy of the stream file name; empty for a stream without one.
RY_HOST_API std::u16string qoGetStreamFileName(const qoStreamRec_tag* stream);
// 64-bit positioning of a stdio handle (whence 0, 1 or 2); -1 for another
// whence, a NULL handle or a position outside the signed 64-bit range, else 0.
RY_HOST_API int qoFseek64(FILE* handle, std::int64_t offset, int whence);
// The handle's position, or -1.
RY_HOST_API std::int64_t qoFtell64(FILE* handle);

// Writes the item at *offset (NULL: the current offset; *offset receives the
// offset used). Types 1 to 14, 16 and 17; the item is not modified.
RY_HOST_API int qoPutItem(qoStreamRec_tag* stream, qoItem* item, std::uint64_t* offset);
// The same inside a compressed item when the stream compresses.
RY_HOST_API int qoPutItemAtCurrentOffsetWrapper(qoStreamRec_tag* stream, qoItem* item);
RY_HOST_API int qoPutItemAtOffsetWrapper(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset);
// Reads one whole item at the current offset (at offset): 0 and the data in
// item, or the failure's status with item->data untouched.
RY_HOST_API int qoGetCurrentItem(qoStreamRec_tag* stream, qoItem* item);
RY_HOST_API int qoGetItem(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::serialize {
// Reads the tag at the current offset into item (type, size, small data):
// 0, or the status of the failure (1 out of memory).
RY_HOST_API int getCurrentItemTagStatus(qoStreamRec_tag* stream, qoItem* item);
// The buffer capacity as last reported by the grow callback, and its setter.
RY_HOST_API std::uint64_t getStreamBufferSize(const qoStreamRec_tag* stream);
RY_HOST_API void setStreamBufferSize(qoStreamRec_tag* stream, std::uint64_t size);
// The caller's pointer handed to the callbacks, and its setter.
RY_HOST_API void* getStreamUserData(const qoStreamRec_tag* stream);
RY_HOST_API void setStreamUserData(qoStreamRec_tag* stream, void* user_data);
}  // namespace matrix::serialize
