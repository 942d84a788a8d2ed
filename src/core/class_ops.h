// The class-operations registry: what a class or a service brings from a
// higher layer and what lower layers call without knowing that layer.
//
// One ClassOps row per class id holds the per-class operations (destroying
// contents, copying and comparing payloads, equality and identity,
// dimension completion, byte count); the service groups hold what one
// subsystem offers the layers under it. Every slot starts out empty, and an empty
// slot means "the class or service has nothing of its own to do": the
// callers state per slot what they do then. The defaults are the member
// initialisers here and nowhere else.
//
// The registry is filled once, by register_class_operations() (defined at
// the top of the layer order, in api/, where every layer is known), on the
// first use of class_operations() and at module start-up. No static
// initialiser installs anything, so a program linked against the static
// archive sees the same registry as one that loads libry.so. Tests may
// replace slots afterwards (and restore them).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "ry.h"

struct qoStreamRec_tag;
struct qoItem;

// matrix::NanHandling, the NaN rule of value equality, is part of the host
// interface (ry/operations.h, through core/array.h).

namespace matrix::detail {

// Operations of one class. Later additions belong here too (conversion,
// the array-item codec, indexing kernels).
struct ClassOps {
    // Destruction: releases what the class's subsystem keeps for the array
    // (an object's hook, before its fields go; an opaque array's foreign
    // object or elements). Empty: nothing of its own to release.
    void (*release_contents)(ryArray_tag* a) = nullptr;
    // Element payloads (function handles): released from the array h that
    // held it (a destruction, or an element that an indexed assignment
    // overwrites), told that it now also lives in h (a copy, an indexed
    // reference or assignment), compared by equality and identity. Empty:
    // copies and destruction have nothing to release or announce, indexing
    // refuses to move such elements; payloads compare unequal.
    void (*release_payload)(void* payload, ryArray_tag* h) = nullptr;
    void (*copy_payload)(void* payload, ryArray_tag* h) = nullptr;
    bool (*payloads_equal)(const void* a, const void* b) = nullptr;
    // A copy made a new array of the class (the object create hook).
    void (*created)(ryArray_tag* a) = nullptr;
    // Fills in dimensions marked incomplete (opaque arrays). Empty: the
    // dimensions stay as stored.
    void (*complete_dimensions)(ryArray_tag* a) = nullptr;
    // Value equality and identity of two arrays of the class and the same
    // subsystem (identity is asked only for equal sizes). Empty: unequal.
    bool (*arrays_equal)(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan) = nullptr;
    bool (*arrays_identical)(const ryArray_tag* a, const ryArray_tag* b) = nullptr;
    // Byte count of a value whose size only its subsystem knows (opaque
    // arrays); false when it cannot say. Empty: the size is unknown.
    bool (*byte_size)(const ryArray_tag* a, std::uint64_t* bytes) = nullptr;
};

// The function table of an opaque array's subsystem, as the opaque registry
// installs it. An empty entry is a table without that slot.
struct OpaqueSeams {
    // A header copy of a giblet adds its reference to the giblet.
    void (*share_giblet)(ryArray_tag* source) = nullptr;
    // Copies one element of source's block for the copy header h into *dst.
    void (*copy_element)(ryArray_tag* h, void* source_element, void** dst) = nullptr;
    // The same for indexed reference and assignment and element-run copies,
    // where a subsystem may bring a copy of its own for indexing (filled with
    // that one when the subsystem has it, else with its element copy).
    // Empty: indexing refuses to move opaque elements.
    void (*copy_element_for_indexing)(ryArray_tag* h, void* source_element, void** dst) = nullptr;
    // Releases one stored element value of a (an element that indexing
    // overwrites or removes). Empty: indexing refuses to move opaque elements.
    void (*release_element)(void* value, ryArray_tag* a) = nullptr;
    // The class name, is-class and is-a tests, and the class id.
    const char* (*class_name)(const ryArray_tag* a) = nullptr;
    bool (*is_class)(const ryArray_tag* a, const char* name) = nullptr;
    bool (*is_a)(const ryArray_tag* a, const char* text) = nullptr;
    int (*class_id)(const ryArray_tag* a) = nullptr;
    // The subsystem's name and the array's subclass (NULL when none).
    const char* (*subsystem_name)(const ryArray_tag* a) = nullptr;
    const char* (*subclass)(const ryArray_tag* a) = nullptr;
    // The property slots; NULL where the subsystem's table has none.
    ryArray_tag* (*get_property)(ryArray_tag* a, ztIndex i, const char* name) = nullptr;
    void (*set_property)(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value) = nullptr;
    // True when the subsystem's table has a get-property (set-property) slot.
    bool (*has_get_property)(const ryArray_tag* a) = nullptr;
    bool (*has_set_property)(const ryArray_tag* a) = nullptr;
    // A new, empty giblet of source's subsystem (an empty copy of a giblet),
    // holding one reference that passes to the caller.
    ryArray_tag* (*create_giblet)(const ryArray_tag* source) = nullptr;
    // The array converted to class target (the table's conversion slot): a
    // new array holding one reference that passes to the caller, or NULL when
    // the subsystem does not convert to that class. An empty slot converts
    // nothing.
    ryArray_tag* (*convert)(const ryArray_tag* a, int target) = nullptr;
};

// The root records, sharing rings and reachability walks of arrays that can
// hold references (cell, struct, function handle, opaque, object). Each
// entry left empty does what an array without a record needs: nothing to
// link, nothing to fail.
struct RootRecordSeams {
    // Before a shared copy: makes the records of both headers and, when the
    // source's record is in no ring, a spare for the ring's link dummy.
    // False when a record cannot be made (the copy raises out-of-memory).
    bool (*prepare_for_copy)(ryArray_tag* copy, ryArray_tag* source, RootRecord** spare) = nullptr;
    // A fresh spare record for the copy action of unshare_others; NULL with
    // failed set when it cannot be allocated.
    RootRecord* (*make_spare)(bool& failed) = nullptr;
    // Releases a spare that no ring consumed.
    void (*release_spare)(RootRecord* spare) = nullptr;
    // Joins sharer's record to source's ring; takes the spare over.
    void (*link_into_ring)(ryArray_tag* sharer, ryArray_tag* source, RootRecord* spare) = nullptr;
    // Takes a's record out of its ring.
    void (*remove_from_ring)(ryArray_tag* a) = nullptr;
    // The array's record, made on demand; false when it cannot be allocated.
    bool (*get_or_create)(ryArray_tag* a) = nullptr;
    // Makes container's record the parent of element's; false on exhaustion.
    bool (*parent_to_container)(ryArray_tag* element, ryArray_tag* container) = nullptr;
    // Whether a departing sharer of reference-holding data may simply leave
    // it (true) or must take a private copy first (false).
    bool (*reachable_elsewhere)(ryArray_tag* a) = nullptr;
    // The record half of replacing an array: the replacement's record takes
    // the old record's parent, root bit and old-system bit.
    void (*replace_links)(ryArray_tag* old_array, ryArray_tag* replacement) = nullptr;
    // Whether element's record already names container's record as a parent.
    bool (*is_child_of)(const ryArray_tag* element, const ryArray_tag* container) = nullptr;
    // Makes container's record element's parent and clears its root bit;
    // throws std::bad_alloc when a record cannot be made.
    void (*add_root_container)(ryArray_tag* element, ryArray_tag* container) = nullptr;
    bool (*has_cycle_detection_contents)(const ryArray_tag* a) = nullptr;
    bool (*should_contain_internal_reference)(const ryArray_tag* a) = nullptr;
    bool (*holds_tracked_references)(const ryArray_tag* a) = nullptr;
    bool (*is_referenced_by_old_system)(const ryArray_tag* a) = nullptr;
    void (*unroot)(ryArray_tag* a) = nullptr;
    // The record half of the header move: before h's old contents go
    // (state records what has to survive) and after h took s's contents.
    void (*move_begin)(ryArray_tag* h, ryArray_tag* s, void** state) = nullptr;
    void (*move_end)(ryArray_tag* h, ryArray_tag* s, void* state) = nullptr;
    // Unlinks and releases the record of an array being destroyed.
    void (*release_root_record)(ryArray_tag* a) = nullptr;
    // Applies the array's new scope to its record (member and property
    // scopes clear the root bit, every other scope sets it).
    void (*root_from_scope)(ryArray_tag* a) = nullptr;
    // Clears the root bit of a containment copy's record.
    void (*clear_root_bit)(ryArray_tag* a) = nullptr;
};

// The host's object reference counting, installed with its interface.
struct ObjectRefCountSeams {
    void (*add_reference)(ryArray_tag* a, bool referenced_by_old_system) = nullptr;
    void (*remove_reference)(ryArray_tag* a) = nullptr;
};

// Where the separate-complex view is built from an array's interleaved
// data (the complex-storage code registers it). While empty no view can be
// built and get_or_create_scData gives NULL.
struct SeparateComplexSeams {
    scData* (*build)(ryArray_tag* a) = nullptr;
};

// The char-array-to-text conversion of the text code (ryTxtCmp). It returns
// a block from ryMallocEx (freed with ryFreeEx) or NULL. While empty, the
// UTF-16 code units are converted to UTF-8.
struct TextSeams {
    char* (*array_to_string)(const ryArray_tag* a) = nullptr;
};

// What class and storage conversion and the struct-from-cell conversion
// (data/) call in the layers above them. Empty: the class-table name stands
// for a class name; without an element store or a permutation the
// conversions that need them raise std::logic_error.
struct ConversionSeams {
    // The class name of a (ryGetClassName: opaque and object arrays ask
    // their subsystem or class record).
    const char* (*class_name)(const ryArray_tag* a) = nullptr;
    // Stores value (may be NULL) as element i of cell a, the caller's
    // reference passing to the cell (rySetCell).
    void (*set_cell)(ryArray_tag* a, ztIndex i, ryArray_tag* value) = nullptr;
    // The permutation of a by order (ryPermuteFcn); the result is the
    // caller's and in temporary scope.
    ryArray_tag* (*permute)(const ryArray_tag* a, const ryArray_tag* order) = nullptr;
};

// What the array-item codec needs of the classes that live above it
// (function handles, opaque values and the opaque class registry). While a
// slot is empty the codec cannot write such values (status -1) and reads
// them as each slot says.
struct ArrayItemSeams {
    // The saved struct of one function-handle element (key: the stream file
    // name, empty when none), a new array passing to the caller, or NULL.
    // Empty: function handles cannot be written.
    ryArray_tag* (*handle_to_saved_struct)(const void* payload, const char16_t* key) = nullptr;
    // Whether function handles can be rebuilt from saved structs. Empty: no
    // (a stored function-handle array reads as NULL).
    bool (*handle_constructors_registered)() = nullptr;
    // Rebuilds the element payload of fh from its saved struct.
    void (*handle_from_saved_struct)(ryArray_tag* fh, void* payload, const ryArray_tag* saved,
                                     const char16_t* key) = nullptr;
    // The save and load slots of an opaque value's subsystem: field points
    // at the subsystem's field of the stream's subsystem data (the save may
    // replace it). Save gives the saved form (a new array) or NULL; load
    // gives the loaded value (a new array) or NULL. Empty: opaque values
    // cannot be written, and stored ones do not load.
    ryArray_tag* (*opaque_save)(ryArray_tag* a, ryArray_tag** field, const char16_t* file_name) = nullptr;
    ryArray_tag* (*opaque_load)(ryArray_tag* instance, const ryArray_tag* saved, ryArray_tag** field,
                                const char16_t* file_name) = nullptr;
    // An instance of the registered opaque class of that name, or NULL; may
    // throw (a library that cannot be used on this thread among others).
    ryArray_tag* (*search_class)(const char* class_name) = nullptr;
    // A placeholder of the "unknown" class keeping both names (and a shared
    // copy of saved when given), or NULL.
    ryArray_tag* (*create_unknown)(const char* type_system, const char* class_name, const ryArray_tag* saved) = nullptr;
};

}  // namespace matrix::detail

namespace matrix::serialize {

// What the stream layer calls as replaceable entries: the array item writer
// and reader (the contents of type-14 items) and the warning of an
// unexpected end of compressed data, each registered by the code that
// provides it. Destruction and the temporary scope lie below the stream
// layer, which calls them directly.
struct StreamServices {
    // Sizing pass of an array item: stores the item's size in item->size.
    // storage_choice is true for file and sequential streams. Returns a
    // status. Empty: qoPutItem rejects type 14 (-1).
    int (*size_array_item)(qoStreamRec_tag* stream, qoItem* item, bool storage_choice) = nullptr;
    // Writing pass: the sub-elements after the tag. Returns a status.
    int (*write_array_item)(qoStreamRec_tag* stream, qoItem* item) = nullptr;
    // Reads the sub-elements of an array item whose tag (type 14, size > 0)
    // has been read, storing the name into name_buffer when it is not NULL.
    // Returns the owned array; throws the stream exceptions. Empty: reading
    // an array item fails with status -1.
    ryArray_tag* (*read_array_item)(qoStreamRec_tag* stream, const qoItem& tag, char* name_buffer) = nullptr;
    // Issues "NUMORA:matrix:warning_unexpected_end_of_file"; may throw when
    // the host makes the warning an error. Empty: not issued.
    void (*warn_unexpected_end_of_file)() = nullptr;
};

}  // namespace matrix::serialize

namespace matrix::detail {

// What catenation calls from the layers above shape: storing the elements
// of cell, struct, object, function-handle and opaque inputs into the
// result's block (indexing's copyArrayIntoBlock), and what an opaque
// subsystem brings to a join (the opaque registry). While a slot is empty:
// element blocks are not joined (the join fails as for a failed element
// copy), the lead hook is not called, and opaque inputs are refused as of
// incompatible types.
struct CatenateSeams {
    bool (*copy_array_into_block)(const void* source, const std::uint64_t* block_extents, void* dest,
                                  const std::uint64_t* dest_extents, std::size_t n, ryArray_tag* dest_array) = nullptr;
    // Told once about the lead opaque input of a join; its answer is not used.
    void (*opaque_lead)(const ryArray_tag* lead) = nullptr;
    // The subsystem of owner joins the n inputs along d (from 0): a new
    // array in local or temporary scope, or NULL when it refuses them.
    ryArray_tag* (*opaque_catenate)(const ryArray_tag* owner, int d, int n, const ryArray_tag* const* inputs) = nullptr;
    // A new opaque array of the subsystem record info with the dimensions and
    // empty elements; NULL when it cannot be made.
    ryArray_tag* (*opaque_create)(std::size_t ndims, const std::uint64_t* dims, void* info) = nullptr;
};

// The indexing slots of an opaque array's subsystem, for arrays whose
// dimensions only the subsystem knows (dims-incomplete). Empty: such arrays
// are refused by reference and assignment, and no fill is spread.
struct OpaqueIndexingSeams {
    // Fills result (an empty copy already given its dimensions) from source
    // through n index lists (NULL for a whole dimension) and their counts.
    void (*subscripted_reference)(ryArray_tag* source, std::size_t n, ryArray_tag* result, void* const* indices,
                                  const std::size_t* counts) = nullptr;
    // lhs(lists) = rhs, done entirely by the subsystem.
    void (*subscripted_assignment)(ryArray_tag* lhs, std::size_t n, void* const* indices, const std::size_t* counts,
                                   const std::size_t* needed, const ryArray_tag* rhs) = nullptr;
    // Spreads the fill array's value over the elements that growth created.
    void (*fill_new_elements)(ryArray_tag* lhs, const ryArray_tag* fill, std::uint8_t flag) = nullptr;
};

struct ClassOperations {
    // By class id.
    ClassOps classes[32];

    OpaqueSeams opaque;
    RootRecordSeams roots;
    ObjectRefCountSeams object_refs;
    SeparateComplexSeams separate_complex;
    TextSeams text;
    serialize::StreamServices stream;
    CatenateSeams catenate;
    ConversionSeams conversion;
    ArrayItemSeams array_item;

    // Adds a new root-tracked array to the collection set (the collection
    // list). Header constructors call it only when collection is on and the
    // collection list is enabled.
    void (*collection_list_add)(ryArray_tag* a) = nullptr;
    // Makes the per-instance library context when none exists yet; start-up
    // in mode 1 calls it when the platform's per-instance context is active.
    void (*create_library_context)() = nullptr;
    // Frees the 32-bit interface's int copy of the dimensions.
    void (*free_int_dims)(ryArray_tag* a) = nullptr;
    // The element count of a colon object, for the shape predicates. Empty:
    // the stored element count.
    std::uint64_t (*colon_count)(const ryArray_tag* a) = nullptr;
    // The identity test of any two arrays (the equality layer's), for the
    // layers below it that compare arrays they keep. Empty: unequal.
    bool (*identical)(const ryArray_tag* a, const ryArray_tag* b) = nullptr;
    OpaqueIndexingSeams opaque_indexing;
};

// The registry, filled on first use. Never throws.
ClassOperations& class_operations() noexcept;
// The row of class id c (0..31).
inline ClassOps& class_ops(int c) noexcept { return class_operations().classes[c]; }

// The start-up function that fills the registry: every layer's registration
// call, in layer order. Defined in api/ (the only layer that knows them
// all); called once, by class_operations().
void register_class_operations(ClassOperations& ops) noexcept;

// The service groups under the names their callers use.
inline OpaqueSeams& opaque_seams() noexcept { return class_operations().opaque; }
inline RootRecordSeams& root_record_seams() noexcept { return class_operations().roots; }
inline ObjectRefCountSeams& object_ref_count_seams() noexcept { return class_operations().object_refs; }
inline SeparateComplexSeams& separate_complex_seams() noexcept { return class_operations().separate_complex; }
inline TextSeams& text_seams() noexcept { return class_operations().text; }
inline CatenateSeams& catenate_seams() noexcept { return class_operations().catenate; }
inline ConversionSeams& conversion_seams() noexcept { return class_operations().conversion; }
inline OpaqueIndexingSeams& opaque_indexing_seams() noexcept { return class_operations().opaque_indexing; }
inline ArrayItemSeams& array_item_seams() noexcept { return class_operations().array_item; }

}  // namespace matrix::detail

namespace matrix::serialize {
// The stream services of the registry.
inline StreamServices& streamServices() noexcept { return detail::class_operations().stream; }
}  // namespace matrix::serialize
