// The array item writer: two passes over one array and everything nested
// in it. The sizing pass computes the item size (and of every nested item,
// and the storage type of every double array's data) into a plan kept on
// the writer's side; the writing pass writes the sub-elements front to back
// from that plan, so no level is sized twice and the array itself is never
// touched (two threads may write one array at once).
#pragma once
#include <cstdint>

#include "ry.h"

struct qoStreamRec_tag;
struct qoItem;

namespace matrix::serialize {

// Sizing pass of a type-14 item: stores the item's size in item->size.
// storage_choice allows double data in smaller integer types (file and
// sequential streams). Returns 0 or a status: -1 an array that cannot be
// written (class 0 at the top, a class whose subsystem gives no saved form,
// nesting deeper than the cap), 2 dimensions that do not fit 32 bits with
// 8-byte tags. Raises "NUMORA:legacy_two_part:p64bitsize" for counts and
// indices that do not fit 8-byte tags.
int sizeArrayItem(qoStreamRec_tag* stream, qoItem* item, bool storage_choice);
// Writing pass: the sub-elements after the tag of the item sized last on
// this thread for this stream and array (sized again when there is none).
int writeArrayItem(qoStreamRec_tag* stream, qoItem* item);

// The storage type of one part of double data (9, or 2, 3, 4 or 5 when every
// value is integral and in that type's range; 2 for no values).
std::uint32_t chooseStorageClass(const double* values, std::uint64_t n, std::uint64_t stride);

}  // namespace matrix::serialize
