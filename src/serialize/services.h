// What the stream layer needs from outside it, as replaceable entries: the
// array item writer and reader (the contents of type-14 items), releasing
// and handing over arrays, and the warning of an unexpected end of
// compressed data. Each entry may be NULL; the layer then does without it
// as stated per entry. Destruction and the temporary scope start out as the
// lifetime layer's; the array codec and the warning are installed by the
// layers that provide them, once at load, before any stream is used.
#pragma once
#include <cstdint>

struct qoStreamRec_tag;
struct qoItem;
struct ryArray_tag;

namespace matrix::serialize {

struct StreamServices {
    // Sizing pass of an array item: stores the item's size in item->size.
    // storage_choice is true for file and sequential streams. Returns a
    // status. NULL: qoPutItem rejects type 14 (-1).
    int (*size_array_item)(qoStreamRec_tag* stream, qoItem* item, bool storage_choice);
    // Writing pass: the sub-elements after the tag. Returns a status.
    int (*write_array_item)(qoStreamRec_tag* stream, qoItem* item);
    // Reads the sub-elements of an array item whose tag (type 14, size > 0)
    // has been read, storing the name into name_buffer when it is not NULL.
    // Returns the owned array; throws the stream exceptions. NULL: reading
    // an array item fails with status -1.
    ryArray_tag* (*read_array_item)(qoStreamRec_tag* stream, const qoItem& tag, char* name_buffer);
    // Destroys an array with its contents (matrix::destroyArray). NULL:
    // nothing is destroyed.
    void (*destroy_array)(ryArray_tag* array);
    // Gives an array read for a caller the temporary scope, entering it on
    // the current array list (rySetArrayScope). NULL: as it is.
    ryArray_tag* (*to_temporary)(ryArray_tag* array);
    // Issues "NUMORA:matrix:warning_unexpected_end_of_file"; may throw when
    // the host makes the warning an error. NULL: not issued.
    void (*warn_unexpected_end_of_file)();
};

// The installed services.
StreamServices& streamServices();

}  // namespace matrix::serialize
