// The array item reader and the header-only reads.
//
// The reader builds an array back from an array item whose tag has been
// read. It trusts nothing it reads: every sub-element must lie inside its
// parent, every size must match what the array needs (shorter or longer
// data is refused, never zero-filled), sparse indices must describe a valid
// compressed-column structure, and nesting is capped. Nothing is allocated
// for a stored size before the bytes that back it have been seen (or, in a
// buffer stream of known length, are known to be there), so a few hostile
// bytes never ask for a large block. Failures are the stream exceptions
// (serialize/stream_exception.h); arrays built so far are released.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ry.h"
#include "ry/serialize.h"
#include "serialize/item.h"

namespace matrix::serialize {

// Reads the array item whose tag (type 14, size > 0) was just read; the
// name goes to name_buffer (array_item::name_buffer_bytes) when not NULL.
ArrayHandle readArray(qoStreamRec_tag* stream, const qoItem& tag, char* name_buffer, int depth);

// The stream service: readArray at depth 0, handing the array over.
ryArray_tag* readArrayItem(qoStreamRec_tag* stream, const qoItem& tag, char* name_buffer);

// Header-only read of the array item at *offset (NULL: the current
// position): an array of the stored class and dimensions without data
// (cells and fields holding header-only arrays when recurse). Empty for an
// item of size 0. item->size receives the whole item's length (tag
// included) and the stream stands after the item, also a compressed one.
ArrayHandle readArrayHeader(qoStreamRec_tag* stream, qoItem* item, const std::uint64_t* offset, bool recurse,
                            int depth);
ArrayHandle getMatrixHeader(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset, bool recurse);
ArrayHandle getMatrixHeaderAtCurrentOffset(qoStreamRec_tag* stream, qoItem* item, bool recurse);

// Fills info from the array item at *offset (NULL: the current position)
// and leaves the stream after the item.
void getBasicHeader(qoStreamRec_tag* stream, BasicVariableInfo& info, const std::uint64_t* offset);

}  // namespace matrix::serialize
