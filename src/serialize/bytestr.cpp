// Byte-array serialization (rySerialize*, ryDeserialize*), the subsystem
// data of a stream, the package-metadata hooks and the handler for unknown
// classes.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "access/accessors.h"
#include "access/setters.h"
#include "core/checked_math.h"
#include "core/class_ops.h"
#include "errors/raise.h"
#include "except/except.h"
#include "log/log.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "memory/scope.h"
#include "memory/temporary.h"
#include "ry/serialize.h"
#include "serialize/array_item/format.h"
#include "serialize/array_item/reader.h"
#include "serialize/array_item/writer.h"
#include "serialize/item.h"
#include "serialize/services.h"
#include "serialize/stream.h"
#include "serialize/stream_exception.h"
#include "serialize/stream_memory.h"
#include "serialize/subsystem.h"
#include "services/content_history.h"
#include "services/load_context.h"
#include "services/service_registry.h"
#include "usm/usm.h"
#include "ut/ut.h"
#include "ut/utf16.h"

namespace pkg = Tarnwheel::NumoraPackages::Serialization;
namespace api = matrix::detail::noninlined::ry_array_api;

namespace matrix::serialize {
// ryDeserializeWithTag over a stream with these flags (the nesting counter
// of an enclosing stream's subsystem data).
ryArray_tag* deserializeWithFlags(const void* data, std::uint64_t n, const char** name, std::uint16_t flags);

namespace {

// The serializer's diagnostic channel, made when the library is loaded.
const foundation::log::basic_diagnostic_logger& bytestrLog()
{
    // Built on the first call, so code that logs during static initialization elsewhere also finds
    // it ready.
    static const foundation::log::basic_diagnostic_logger channel("nuffile::bytestr");
    return channel;
}
// Binding this reference forces that first call during static initialization.
const foundation::log::basic_diagnostic_logger& bytestr_log_at_load = bytestrLog();

void logDiagnostic(const std::string& text)
{
    // The caller has built text either way; these checks spare just the log call.
    if (foundation::log::any_channel_configured() && bytestrLog().enables(4)) {
        bytestrLog().log(4, text);
    }
}

// A trace record on entry (severity 32) and exit (64) of an operation.
class ScopedTrace {
public:
    // Keeps the pointer and not the text, so signature must outlive the object, as a string
    // literal does. active_ is settled once here, which keeps entry and exit records paired.
    explicit ScopedTrace(const char* signature)
        : signature_(signature),
          active_(foundation::log::any_channel_configured() && bytestrLog().enables(32)),
          exceptions_(std::uncaught_exceptions())
    {
        if (active_) {
            bytestrLog().log(32, signature_);
        }
    }
    ~ScopedTrace()
    {
        if (active_) {
            // Compared with the count at entry, not with zero: an object made during unwinding
            // starts at 1, and only a further exception, giving 2, means that its own scope is
            // being left by a throw.
            bytestrLog().log(64, std::string(signature_) + (std::uncaught_exceptions() > exceptions_ ? " [throw]" : ""));
        }
    }
    // A copy would log a second exit record for one entry.
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    const char* signature_;
    bool active_;
    int exceptions_;
};

using SerializerHandle = std::shared_ptr<pkg::IContentHistoryCollectionSerializer>;

std::shared_ptr<pkg::IContentHistoryCollectionSerializerFactory> factory()
{
    foundation::cppmicroservices::Framework* fw = foundation::cppmicroservices::getFramework();
    if (fw == nullptr) {
        return nullptr;
    }
    auto service = foundation::cppmicroservices::getServiceFromContext<pkg::IContentHistoryCollectionSerializerFactory>(
        fw->getBundleContext(), "");
    foundation::cppmicroservices::detail::assertIfPerConfigService(service);
    return service;
}

// Gives one '?' for each code unit outside ASCII, so a surrogate pair gives two. The result goes
// into log text; the factory gets the full name.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t u : text) {
        out.push_back(u < 0x80 ? static_cast<char>(u) : '?');
    }
    return out;
}

// The factory's serializer for the stream (created, or the one already
// made), where the per-instance context is active and the service exists.
SerializerHandle serializerFor(qoStreamRec_tag* s, bool create)
{
    if (!foundation::usm::Detail<foundation::usm::scope::Wyn>::isRequiredContextActive()) {
        return nullptr;
    }
    logDiagnostic("On NUMORA Interpreter thread, initializing package metadata service");
    auto f = factory();
    if (!f) {
        return nullptr;
    }
    // Creation and lookup both use the stream's file name as the key, which ties a later
    // getSerializer call to the serializer made at the start.
    const std::u16string name = api::qoGetStreamFileName(s);
    logDiagnostic((create ? "Initialize package metadata service for stream file: "
                          : " getContentHistoryCollectionSerializer for stream file: ") +
                  narrow(name));
    return create ? f->createSerializer(name) : f->getSerializer(name);
}

SerializerHandle initializePackageMetadataService(qoStreamRec_tag* s)
{
    ScopedTrace trace("initializePackageMetadataService(SerializerHandle&, qoStreamRec_tag*)");
    return serializerFor(s, true);
}

SerializerHandle getContentHistoryCollectionSerializer(qoStreamRec_tag* s) { return serializerFor(s, false); }

// Shared by all threads and not owned: nothing here deletes the handler, so it must stay alive
// while it is registered.
std::atomic<matrix::detail::UnknownClassSerializationHandler*> g_unknown_class_handler{nullptr};

// Streams made here are disposed on every way out: a serializer's buffer
// with it, a deserializer's data left to its caller.
struct WriteStreamDispose {
    void operator()(qoStreamRec_tag* s) const { api::qoDisposeBufferStream(s); }
};
struct ReadStreamDispose {
    void operator()(qoStreamRec_tag* s) const
    {
        // The stream lies over the caller's const data, so that pointer is detached before the
        // stream is disposed.
        api::qoSetStreamPtr(s, nullptr);
        api::qoDisposeBufferStream(s);
    }
};

// Puts one array as an item and turns a failing status into a raised error; the overload that
// takes a qoItem returns the status instead.
void writeArrayItem(qoStreamRec_tag* s, const ryArray_tag* a, const char* name)
{
    qoItem item{};
    item.type = item_type::array;
    item.data = const_cast<ryArray_tag*>(a);
    item.name = name;
    const int rc = api::qoPutItem(s, &item, nullptr);
    if (rc == 0) {
        return;
    }
    // With the name x the message gets " of " and "x"; without a name both parts are empty.
    const std::string of = name != nullptr ? " of " : "";
    const std::string named = name != nullptr ? name : "";
    if (rc == status_out_of_memory) {
        ryErrMsgId(NUMORA::Serialize::OutOfMemory(of, named));
    }
    ryErrMsgId(NUMORA::legacy_two_part::Serialize(of, named));
}

// Reads the array item at offset; the status of a failure, 0 otherwise.
int readItemAt(qoStreamRec_tag* s, std::uint64_t offset, char* name_buffer, ArrayHandle& out)
{
    try {
        qoItem item{};
        item.nameBuffer = name_buffer;
        out = getItem(s, &item, offset);
        return 0;
    } catch (const Exception& e) {
        // An exception that carries status 0 must not pass for success, so it becomes
        // status_malformed. out is set only when getItem returns normally.
        return e.status() == 0 ? status_malformed : e.status();
    } catch (const std::bad_alloc&) {
        return status_out_of_memory;
    }
}

[[noreturn]] void raiseReadStatus(int rc)
{
    if (rc == status_out_of_memory) {
        ryErrMsgId(NUMORA::Deserialize::OutOfMemory());
    }
    ryErrMsgId(NUMORA::Deserialize::BadVersionOrEndian());
}

// Returns a reference to the stream's own pointer, so assigning to it changes what the stream
// holds. hasSlots must be true before the call, as the slot pointers are dereferenced directly.
// Any number other than 2 means slot 1.
ryArray_tag*& slotOf(qoStreamRec_tag* s, int slot)
{
    return slot == 2 ? *s->subsystem_slot2_ptr_ : *s->subsystem_slot1_ptr_;
}

// An array that the library keeps (in a stream slot) leaves the temporaries.
void keepLocal(ryArray_tag* a)
{
    // The scope is set directly only when leave_temporary_scope reports that it did not move the
    // array. Without this step an array in a slot could be cleaned up with the temporaries while
    // the stream still points to it.
    if (a != nullptr && !matrix::detail::leave_temporary_scope(a)) {
        api::rySetArrayScope(a, ryLOCAL_SCOPE);
    }
}

bool hasSlots(const qoStreamRec_tag* s) { return s->subsystem_slot1_ptr_ != nullptr; }

// Tells apart the two forms a slot can hold: the struct with one field per subsystem, or the
// serialized bytes of that struct.
bool isStructLike(const ryArray_tag* a) { return a->class_id_ == rySTRUCT_CLASS || a->class_id_ == ryOBJECT_CLASS; }

// Turns a slot's serialized form back into its struct.
void slotAsStruct(qoStreamRec_tag* s, int slot)
{
    ryArray_tag*& held = slotOf(s, slot);
    if (held == nullptr || isStructLike(held)) {
        return;
    }
    // The struct is read one nesting level down, as it was written, and
    // not at all beyond the last level.
    if (nestingLevel(s->flags_) >= 15) {
        return;
    }
    held->_complete_opaque_dimensions();
    // Only the deeper nesting counter is passed on; the other flag bits are masked off.
    ryArray_tag* rebuilt = deserializeWithFlags(held->pdata_, held->numel(), nullptr,
                                                static_cast<std::uint16_t>(deeperNesting(s->flags_) & stream_flags::nesting_mask));
    keepLocal(rebuilt);
    // Destroyed after the rebuild, so an exception while deserializing leaves the slot with its
    // bytes. A null result empties the slot, which the callers test for.
    matrix::destroyArray(held);
    held = rebuilt;
}

}  // namespace

// Returns a pointer still owned by the slot's struct, or null when the slot is empty, still
// serialized beyond the last nesting level, or without such a field. The call can replace the
// slot's array, so a pointer taken from the slot earlier may no longer be valid.
ryArray_tag* getSubsystemField(qoStreamRec_tag* s, const char* name, int slot)
{
    if (!hasSlots(s)) {
        ryErrMsgId(NUMORA::matrix::object_wont_fit_down_pipe());
    }
    slotAsStruct(s, slot);
    ryArray_tag* st = slotOf(s, slot);
    if (st == nullptr || !isStructLike(st)) {
        return nullptr;
    }
    const int k = api::ryGetFieldNumber(st, name);
    return k < 0 ? nullptr : api::ryGetFieldByNumber(st, 0, k);
}

// Owns value from its first line on, so each failing path destroys it. Returns 0 on success and
// also for a stream without slots, where value is dropped; returns 1 when the struct cannot be
// made, rebuilt or extended.
int setSubsystemField(qoStreamRec_tag* s, ryArray_tag* value, const char* name, int slot)
{
    matrix::unique_ryarray_ptr owned(value);
    if (!hasSlots(s)) {
        return 0;
    }
    ryArray_tag*& held = slotOf(s, slot);
    if (held == nullptr) {
        const char* names[1] = {name};
        matrix::unique_ryarray_ptr st;
        try {
            const std::uint64_t dims[2] = {1, 1};
            st = matrix::detail::do_create_struct(dims, names);
        } catch (...) {
            return 1;
        }
        // release hands the value to the struct, and the struct itself goes into the slot only
        // once it is complete.
        api::rySetFieldByNumber(st.get(), 0, 0, owned.release());
        held = st.release();
        return 0;
    }
    slotAsStruct(s, slot);
    if (held == nullptr) {
        return 1;
    }
    int k = api::ryGetFieldNumber(held, name);
    if (k >= 0) {
        ryArray_tag* old = api::ryGetFieldByNumber(held, 0, k);
        // The value is already in the field. It is released without being destroyed, or the field
        // would point at freed memory.
        if (old == owned.get()) {
            (void)owned.release();
            return 0;
        }
        // Setting a field does not free what it held, so the old value is destroyed separately
        // once the struct no longer refers to it.
        api::rySetFieldByNumber(held, 0, k, owned.release());
        matrix::destroyArray(old);
        return 0;
    }
    k = api::ryAddField(held, name);
    if (k < 0) {
        return 1;
    }
    api::rySetFieldByNumber(held, 0, k, owned.release());
    return 0;
}

}  // namespace matrix::serialize

namespace matrix::detail {

// Replaces an earlier handler without destroying it, and null removes it. The writer looks the
// handler up each time it stores the class name of an opaque value.
void registerUnknownClassSerializationHandler(UnknownClassSerializationHandler* handler)
{
    serialize::g_unknown_class_handler.exchange(handler, std::memory_order_seq_cst);
}

UnknownClassSerializationHandler* getUnknownClassSerializationHandler()
{
    return serialize::g_unknown_class_handler.load(std::memory_order_seq_cst);
}

// Makes the array item functions reachable through the stream operations table, so its callers
// need no direct link to the reader or writer.
void register_array_item_services(ClassOperations& ops) noexcept
{
    ops.stream.size_array_item = &serialize::sizeArrayItem;
    ops.stream.write_array_item = &serialize::writeArrayItem;
    ops.stream.read_array_item = &serialize::readArrayItem;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

using namespace matrix::serialize;

// The result is a 1-by-n uint8 array holding the array item and, when the slot received subsystem
// data, a second item with that data. A stream or result array that cannot be made gives null,
// while an item that cannot be written raises.
ryArray_tag* rySerializeWithTagEx(const ryArray_tag* a, const char* name, std::uint16_t flags)
{
    // Only the format bits and the nesting counter of the caller count here.
    const std::uint16_t stream_flags_word = static_cast<std::uint16_t>(
        flags & (stream_flags::legacy_characters | stream_flags::item_sizes_64 | stream_flags::nesting_mask));
    std::unique_ptr<qoStreamRec_tag, WriteStreamDispose> s(
        createBufferStream(nullptr, unknown_length, 0, 0, nullptr, nullptr, nullptr, nullptr, stream_flags_word));
    if (!s) {
        return nullptr;
    }
    // Held until the function returns, which keeps the serializer alive for the lookup made after
    // the array is written.
    SerializerHandle serializer = initializePackageMetadataService(s.get());
    // Must come before the subsystem data is asked for, because sizing and writing opaque values
    // is what fills the slot.
    writeArrayItem(s.get(), a, name);
    ryArray_tag* sub = qoGetSubsystemData(s.get());
    if (sub != nullptr) {
        if (SerializerHandle history = getContentHistoryCollectionSerializer(s.get())) {
            logDiagnostic("Serialize package metadata collection");
            if (ryArray_tag* collection = history->serializeCollection()) {
                logDiagnostic("Write package metadata collection to qoStream");
                // sub points to serialized bytes at this moment. Adding a field first turns the
                // slot back into a struct and destroys those bytes.
                const int rc = qoSetSubclassDataForPkgMetaData(s.get(), matrix::unique_ryarray_ptr(collection),
                                                               "PKG_METADATA_SUBSYSTEM");
                logDiagnostic("Status of adding pkgMetaData to susbsytems struct: " + std::to_string(rc));
                if (rc == 0) {
                    logDiagnostic("Write updated subystem(with pkgmetadata) to the qostream");
                }
                // Fetched again whatever rc is: the array that sub pointed to may be gone, and
                // this call serializes the slot anew, with the added field in it.
                sub = qoGetSubsystemData(s.get());
            }
        }
        writeArrayItem(s.get(), sub, nullptr);
    }
    // Made before the buffer is taken from the stream, so after a failure here the stream still
    // disposes of it.
    ryArray_tag* result = ryCreateNumericMatrix(0, 0, ryUINT8_CLASS, ryREAL);
    if (result == nullptr) {
        return nullptr;
    }
    // Writing started at the front of the buffer, so the current offset is the length of the
    // result.
    const std::uint64_t n = s->offset_;
    void* bytes = qoGetStreamPtr(s.get());
    // From here until set_pdata_untrusted the buffer belongs to this function alone, which is why
    // the handler below frees it. Left in the stream, it would be disposed of together with it.
    qoSetStreamPtr(s.get(), nullptr);
    const std::uint64_t dims[2] = {1, n};
    try {
        result->set_dimensions(dims, 2);
    } catch (...) {
        matrix::serialize::detail::streamFree(bytes);
        matrix::destroyArray(result);
        throw;
    }
    result->set_pdata_untrusted(bytes, nullptr);
    return result;
}

ryArray_tag* rySerialize(const ryArray_tag* a) { return rySerializeWithTagEx(a, nullptr, 0); }
ryArray_tag* rySerializeEx(const ryArray_tag* a, std::uint16_t flags) { return rySerializeWithTagEx(a, nullptr, flags); }
ryArray_tag* rySerializeWithTag(const ryArray_tag* a, const char* name) { return rySerializeWithTagEx(a, name, 0); }

ryArray_tag* ryDeserializeWithTag(const void* data, std::uint64_t n, const char** name)
{
    return deserializeWithFlags(data, n, name, 0);
}

}  // namespace matrix::detail::noninlined::ry_array_api

// Takes the items out of order. The first tag shows where the array ends, the subsystem item
// behind it is loaded into the slot, and then the array is read from its start, so that lookups
// made on the way find the subsystem data in place.
ryArray_tag* matrix::serialize::deserializeWithFlags(const void* data, std::uint64_t n, const char** name,
                                                     std::uint16_t flags)
{
    using namespace api;
    if (name != nullptr) {
        *name = nullptr;
    }
    if (data == nullptr) {
        return nullptr;
    }
    std::unique_ptr<qoStreamRec_tag, ReadStreamDispose> s(
        createBufferStream(const_cast<void*>(data), n, 0, 0, nullptr, nullptr, nullptr, nullptr, flags));
    if (!s) {
        matrix::detail::throw_legacy_bad_alloc();
    }
    save_load_context::LoadContextInfosStackManager load_context;
    // Kept because reading the tag moves offset_, and the array is later read from its tag again.
    const std::uint64_t first = s->offset_;
    SerializerHandle serializer = initializePackageMetadataService(s.get());

    qoItem tag{};
    const int rc = getCurrentItemTagStatus(s.get(), &tag);
    if (rc != 0) {
        raiseReadStatus(rc);
    }
    if (tag.type != item_type::array) {
        ryErrMsgId(NUMORA::legacy_two_part::Deserialize());
    }
    // The first item must end inside the data; a second item, when there is
    // room for one, carries the subsystem data.
    std::uint64_t end = 0;
    // Offset 8 behind the tag and size 56 end at 64: data of 64 bytes holds one item, and data of
    // 200 bytes has a second one at 64. A size near the 64-bit limit would wrap to a small end,
    // which the overflow check refuses.
    if (tag.data != nullptr || matrix::checked::add_overflows(s->offset_, tag.size, &end) || end > n) {
        ryErrMsgId(NUMORA::Deserialize::BadVersionOrEndian());
    }
    // Returns before a second item is looked for and leaves the caller's name null.
    if (tag.size == 0) {
        // A missing array: what rySerialize(NULL) writes.
        return nullptr;
    }
    if (end != n) {
        ArrayHandle sub;
        const int rc2 = readItemAt(s.get(), end, nullptr, sub);
        if (rc2 != 0) {
            raiseReadStatus(rc2);
        }
        qoSetSubsystemData(s.get(), sub.release());
        logDiagnostic("Get the 'ContentHistoryCollectionSerializer' service");
        SerializerHandle history = getContentHistoryCollectionSerializer(s.get());
        if (history) {
            if (ryArray_tag* field = qoGetSubsystemDataForRead(s.get(), "PKG_METADATA_SUBSYSTEM")) {
                logDiagnostic("Make a shared copy of the package metadata ryArray present in the struct array.");
                // field still belongs to the struct in the slot, so deserializeCollection is given
                // an array of its own.
                matrix::unique_ryarray_ptr copy = matrix::detail::do_shared_copy(field);
                logDiagnostic("Invoking 'deserializeCollection' on the package metadata interface.");
                history->deserializeCollection(copy.release());
            }
        }
    }
    char name_buffer[array_item::name_buffer_bytes];
    name_buffer[0] = '\0';
    ArrayHandle result;
    const int rc3 = readItemAt(s.get(), first, name_buffer, result);
    if (rc3 != 0) {
        raiseReadStatus(rc3);
    }
    // name_buffer ends with this call, so the caller gets the pointer from ut_symtab_add instead.
    // An unnamed array leaves the caller's name null.
    if (name != nullptr && name_buffer[0] != '\0') {
        *name = ut_symtab_add(name_buffer);
    }
    ryArray_tag* a = result.release();
    if (a != nullptr) {
        // The result is returned as a temporary; code that keeps it in a slot takes it out again
        // with keepLocal.
        matrix::detail::enter_temporary_scope(a);
    }
    return a;
}

namespace matrix::detail::noninlined::ry_array_api {

ryArray_tag* ryDeserialize(const void* data, std::uint64_t n) { return ryDeserializeWithTag(data, n, nullptr); }

// Serializes a struct in slot 1 on first demand and keeps the bytes in its place, so another call
// returns the same array. The slot stays the owner. The answer is null without slots, with an
// empty slot or at nesting level 15.
ryArray_tag* qoGetSubsystemData(qoStreamRec_tag* s)
{
    if (s == nullptr || nestingLevel(s->flags_) >= 15 || !hasSlots(s)) {
        return nullptr;
    }
    ryArray_tag*& held = slotOf(s, 1);
    if (held != nullptr && isStructLike(held)) {
        // The nested serialization runs one level deeper with a stream of its own, and the level
        // test above ends the chain when subsystem data has subsystem data in turn.
        const std::uint16_t flags = static_cast<std::uint16_t>(
            deeperNesting(s->flags_ & (stream_flags::compression | stream_flags::legacy_characters |
                                       stream_flags::item_sizes_64 | stream_flags::nesting_mask)));
        // Made before held is destroyed, so a raised error leaves the struct in the slot.
        ryArray_tag* bytes = rySerializeEx(held, flags);
        keepLocal(bytes);
        matrix::destroyArray(held);
        held = bytes;
    }
    return held;
}

// Takes ownership of data in each case; with no slot to put it in, data is destroyed.
void qoSetSubsystemData(qoStreamRec_tag* s, ryArray_tag* data)
{
    if (s == nullptr || !hasSlots(s)) {
        matrix::destroyArray(data);
        return;
    }
    ryArray_tag*& held = slotOf(s, 1);
    // Storing the array that is already there must not destroy it, hence the comparison.
    if (held != nullptr && held != data) {
        // A full slot gives up its old array rather than leaking it.
        matrix::destroyArray(held);
    }
    held = data;
}

ryArray_tag* qoGetSubsystemDataForRead(qoStreamRec_tag* s, const char* field)
{
    if (s == nullptr || field == nullptr || !hasSlots(s)) {
        return nullptr;
    }
    return getSubsystemField(s, field, 1);
}

// The early return destroys value through its unique pointer; otherwise release passes it to
// setSubsystemField, which owns it from there on.
int qoSetSubclassDataForPkgMetaData(qoStreamRec_tag* s, matrix::unique_ryarray_ptr value, const char* field)
{
    if (s == nullptr || field == nullptr) {
        return 1;
    }
    return setSubsystemField(s, value.release(), field, 1);
}

}  // namespace matrix::detail::noninlined::ry_array_api

// Gives null when a needed seam is unset or the handle constructors are not registered. A null
// saved struct still gives a 1-by-1 function handle array, with nothing restored into it.
ryArray_tag* rySavedStructToFunctionHandleWithKey(const ryArray_tag* saved, const std::u16string& key)
{
    auto& seams = matrix::detail::array_item_seams();
    if (seams.handle_constructors_registered == nullptr || seams.handle_from_saved_struct == nullptr ||
        !seams.handle_constructors_registered()) {
        return nullptr;
    }
    ryArray_tag* fh = api::ryCreateNumericMatrix(1, 1, ryFUNCTION_CLASS, ryREAL);
    if (fh != nullptr && saved != nullptr) {
        seams.handle_from_saved_struct(fh, fh->pdata_, saved, key.c_str());
    }
    return fh;
}

ryArray_tag* rySavedStructToFunctionHandle(const ryArray_tag* saved)
{
    return rySavedStructToFunctionHandleWithKey(saved, u"");
}

// Converts the first handle of the array only, whereas the writer walks all of them in steps of 32
// bytes. Null, an array of another class, one without data and an unset seam all give null.
ryArray_tag* ryFunctionHandleToSavedStructWithKey(const ryArray_tag* fh, const std::u16string& key)
{
    auto to_struct = matrix::detail::array_item_seams().handle_to_saved_struct;
    if (fh == nullptr || fh->class_id_ != ryFUNCTION_CLASS || fh->pdata_ == nullptr || to_struct == nullptr) {
        return nullptr;
    }
    return to_struct(fh->pdata_, key.c_str());
}

ryArray_tag* ryFunctionHandleToSavedStruct(const ryArray_tag* fh) { return ryFunctionHandleToSavedStructWithKey(fh, u""); }
