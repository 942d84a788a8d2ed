// Array serialization for the host: byte-array serialization of any array
// (rySerialize*, ryDeserialize*), the subsystem data of a stream, the
// header-only reads that list a data file without loading it, and the
// handler for classes the library cannot store itself. The stream objects
// and items themselves are in ry/stream.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

struct qoStreamRec_tag;
struct qoItem;

// What a header-only read says about one stored variable.
struct BasicVariableInfo {
    std::string name;        // at most 2,048 characters
    std::string class_name;  // the class-table name ("double", "logical", "struct", "object", ...)
    std::uint64_t number_of_dimensions = 0;
    std::vector<std::uint64_t> dimensions;
    std::uint64_t number_of_fields = 0;  // structs only
    std::vector<std::string> field_names;
    bool complex = false;
    bool sparse = false;
    bool global = false;
};

namespace matrix::detail {
// The host's handler for classes that the library cannot write or read
// itself (opaque values of foreign class systems).
class UnknownClassSerializationHandler {
public:
    virtual ~UnknownClassSerializationHandler() = default;
    // The class name to store for a value of class_name (empty: keep it).
    virtual std::string storedClassName(const std::string& class_name) = 0;
    // May rewrite the class name a header-only read reports.
    virtual void rewriteClassName(std::string& class_name) = 0;
    // The value for a saved form of an unknown class, given its field of the
    // stream's subsystem data; NULL when it has none.
    virtual ryArray_tag* loadUnknown(const ryArray_tag* saved, ryArray_tag** field) = 0;
};
// Replaces the process-wide handler (atomically; the old one is neither
// returned nor destroyed). NULL unregisters.
RY_HOST_API void registerUnknownClassSerializationHandler(UnknownClassSerializationHandler* handler);
// The current handler, or NULL.
RY_HOST_API UnknownClassSerializationHandler* getUnknownClassSerializationHandler();
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
// The array as a new 1-by-N uint8 array holding a complete buffer stream
// (header, the array item named name, and the subsystem data when there is
// any); flags 0x10 legacy characters, 0x20 16-byte tags. NULL when the
// stream cannot be made; write failures raise "NUMORA:Serialize:OutOfMemory"
// or "NUMORA:legacy_two_part:Serialize".
RY_HOST_API ryArray_tag* rySerializeWithTagEx(const ryArray_tag* a, const char* name, std::uint16_t flags);
// rySerializeWithTagEx with no name and/or flags 0.
RY_HOST_API ryArray_tag* rySerialize(const ryArray_tag* a);
RY_HOST_API ryArray_tag* rySerializeEx(const ryArray_tag* a, std::uint16_t flags);
RY_HOST_API ryArray_tag* rySerializeWithTag(const ryArray_tag* a, const char* name);
// The array stored in n bytes of data (temporary scope), NULL for NULL
// data; *name (when given) receives the interned stored name or NULL.
// Raises "NUMORA:Deserialize:BadVersionOrEndian", "NUMORA:Deserialize:OutOfMemory"
// or "NUMORA:legacy_two_part:Deserialize". The data stays the caller's.
RY_HOST_API ryArray_tag* ryDeserializeWithTag(const void* data, std::uint64_t n, const char** name);
RY_HOST_API ryArray_tag* ryDeserialize(const void* data, std::uint64_t n);

// The stream's subsystem data in its serialized (uint8) form, or NULL; the
// stream keeps it.
RY_HOST_API ryArray_tag* qoGetSubsystemData(qoStreamRec_tag* stream);
// Stores the array as the stream's subsystem data (ownership passes; a
// previous one is destroyed; a stream without slots destroys the array).
RY_HOST_API void qoSetSubsystemData(qoStreamRec_tag* stream, ryArray_tag* data);
// The named field of the subsystem data, or NULL; the stream keeps it.
RY_HOST_API ryArray_tag* qoGetSubsystemDataForRead(qoStreamRec_tag* stream, const char* field);
// Stores value as the named field of the subsystem data: 0, or 1 on
// failure; ownership passes in every case.
RY_HOST_API int qoSetSubclassDataForPkgMetaData(qoStreamRec_tag* stream, matrix::unique_ryarray_ptr value,
                                                const char* field);

// Header-only read of the array item at offset (all ones: the current
// position) or at the current position: the array without data goes to
// item->data (temporary scope), item->size receives the item's whole
// length, and 0 is returned; otherwise the stream status (1 out of memory).
RY_HOST_API int qoGetMatrixHeader(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset, int recurse);
RY_HOST_API int qoGetMatrixHeaderAtCurrentOffset(qoStreamRec_tag* stream, qoItem* item, int recurse);
}  // namespace matrix::detail::noninlined::ry_array_api

// Fills info from the array item at *offset (NULL: the current position)
// and leaves the stream after the item: 0 (also at the end of the stream,
// info untouched), the stream status, or 1 out of memory.
RY_HOST_API int qoGetBasicHeaderInfo(qoStreamRec_tag* stream, BasicVariableInfo& info, const std::uint64_t* offset);

// Function handles and their saved structs (the form a stream holds): NULL
// when no function-handle constructors are registered (to a handle) or the
// handle's kind gives no struct (to a struct). The key, when not empty, is
// the stream file name the handle is saved with.
RY_HOST_API ryArray_tag* rySavedStructToFunctionHandle(const ryArray_tag* saved);
RY_HOST_API ryArray_tag* rySavedStructToFunctionHandleWithKey(const ryArray_tag* saved, const std::u16string& key);
RY_HOST_API ryArray_tag* ryFunctionHandleToSavedStruct(const ryArray_tag* fh);
RY_HOST_API ryArray_tag* ryFunctionHandleToSavedStructWithKey(const ryArray_tag* fh, const std::u16string& key);
