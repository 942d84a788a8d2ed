/*
 * Stores, replaces and shows the last error of the current instance, with a private copy of its
 * array. setLastError copies the array first, then finds or creates the record in the per-instance
 * store, swaps the new values in and releases the old array last. getLastError hands out views
 * into that record without creating one. Copying and releasing go through a replaceable pair of
 * functions, and the record remembers the release that belongs to the array it holds.
 */
#include "core/last_error.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/array.h"
#include "core/checked_math.h"
#include "core/destroy.h"
#include "except/except.h"
#include "mem/mem.h"
#include "usm/usm.h"

namespace matrix::detail {

LastErrorArrayOps last_error_array_ops{&copy_flat_array_for_last_error, &release_last_error_array};

namespace {
// The range test relies on the numeric class ids from double to uint64 being consecutive.
bool has_flat_data(const ryArray_tag& a)
{
    const int c = a.class_id_;
    const bool flat_class = c == ryLOGICAL_CLASS || c == ryCHAR_CLASS || (c >= ryDOUBLE_CLASS && c <= ryUINT64_CLASS);
    return flat_class && !a.is_sparse() && !a.has_flag(flags::colon_object) &&
           !a.has_flag(flags::opaque_dims_incomplete);
}

// Header storage that holds no header yet.
struct HeaderStorageDeleter {
    // Frees the raw header storage alone; a dimension list or data block hanging from the header
    // is not released.
    void operator()(ryArray_tag* h) const { ryArray_tag::operator delete(h); }
};
}  // namespace

ryArray_tag* copy_flat_array_for_last_error(const ryArray_tag* a)
{
    if (a == nullptr || !has_flat_data(*a)) {
        return nullptr;
    }
    std::uint64_t bytes;
    // The byte count is checked before anything is allocated, so this throw has nothing to undo.
    if (matrix::checked::mul_overflows(a->numel(), static_cast<std::uint64_t>(element_size(a->type_code())), &bytes)) {
        throw foundation::core::except::bad_alloc();
    }
    std::unique_ptr<ryArray_tag, HeaderStorageDeleter> storage(
        static_cast<ryArray_tag*>(ryArray_tag::operator new(sizeof(ryArray_tag))));
    ryArray_tag::copy_header(storage.get(), *a);
    ryArray_tag* h = storage.get();
    if (bytes != 0) {
        void* data = foundation::core::mem::aligned_heap::allocate(static_cast<std::size_t>(bytes));
        if (data == nullptr) {
            // The guard on storage frees just the header block, so the dimension list made by
            // copy_header has to go by hand before the throw.
            h->free_dims_list();
            throw foundation::core::except::bad_alloc();
        }
        if (a->pdata_ != nullptr) {
            std::memcpy(data, a->pdata_, static_cast<std::size_t>(bytes));
        } else {
            // A source that has a size but no data block is copied as zeros, so the copy holds
            // readable elements.
            std::memset(data, 0, static_cast<std::size_t>(bytes));
        }
        h->pdata_ = data;
    }
    return storage.release();
}

void release_last_error_array(ryArray_tag* a) noexcept { ryDestroy_deleter{}(a); }

}  // namespace matrix::detail

namespace matrix {
namespace {
using Store = foundation::usm::Detail<foundation::usm::scope::Wyn>;

struct LastErrorRecord {
    std::string identifier;
    std::u16string message;
    ryArray_tag* array = nullptr;
    void (*release)(ryArray_tag*) = nullptr;  // the release that goes with array

    LastErrorRecord() = default;
    LastErrorRecord(const LastErrorRecord&) = delete;
    LastErrorRecord& operator=(const LastErrorRecord&) = delete;
    ~LastErrorRecord()
    {
        if (array != nullptr && release != nullptr) {
            release(array);
        }
    }
};

std::size_t record_type_id()
{
    // The id is drawn once, on first use, so that each later lookup addresses the same slot of the
    // store.
    static const std::size_t id = Store::getNextID();
    return id;
}

void destroy_record(void* p) { delete static_cast<LastErrorRecord*>(p); }

struct ArrayReleaser {
    void (*release)(ryArray_tag*);
    void operator()(ryArray_tag* a) const { release(a); }
};
}  // namespace

// The views and the pointer borrow from the record. They must not be used after the next
// setLastError or resetLastError, which replaces the strings and releases the array.
std::tuple<std::string_view, std::u16string_view, const ryArray*> getLastError()
{
    try {
        if (auto* r = static_cast<const LastErrorRecord*>(Store::find(record_type_id()))) {
            return {r->identifier, r->message, r->array};
        }
    } catch (const foundation::usm::TypeError&) {
        // No instance reachable: there is no record to show.
    }
    return {std::string_view{}, std::u16string_view{}, nullptr};
}

void setLastError(std::string identifier, std::u16string message, const ryArray* array)
{
    // The pair is read once into a local, so the copy made here is stored with its matching
    // release even if the global pair is replaced later.
    const detail::LastErrorArrayOps ops = detail::last_error_array_ops;
    // Copying comes before the record is touched: if it throws, the previous error stays whole. It
    // also allows the array returned by getLastError to be passed back in, since the old one is
    // released at the very end.
    std::unique_ptr<ryArray_tag, ArrayReleaser> copy(array != nullptr ? ops.copy(array) : nullptr,
                                                     ArrayReleaser{ops.release});
    LastErrorRecord* r = nullptr;
    try {
        r = static_cast<LastErrorRecord*>(
            Store::findOrInsert(record_type_id(), [] { return new LastErrorRecord; }, &destroy_record));
    } catch (const foundation::usm::TypeError&) {
        return;  // the store refuses: nothing to change
    }
    ryArray_tag* old = r->array;
    void (*old_release)(ryArray_tag*) = r->release;
    r->identifier = std::move(identifier);
    r->message = std::move(message);
    r->release = ops.release;
    r->array = copy.release();
    // By now the record is complete with its new values, so the release function cannot meet a
    // half-updated one.
    if (old != nullptr && old_release != nullptr) {
        old_release(old);
    }
}

// Clearing takes the same path as setting, so it creates an empty record where there was none.
void resetLastError() { setLastError(std::string(), std::u16string(), nullptr); }

}  // namespace matrix
