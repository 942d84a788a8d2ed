/*
 * Lets the stream tests drive array items without the real array codec. A fake array is a real
 * empty uint8 array whose data pointer holds a byte vector, and it is sized, written and read as
 * one type-2 sub-element. FakeArrayCodec puts these functions into the shared service table and
 * puts the old table back when it ends, and WarningCounter does the same for one warning hook. The
 * counters and the forced write status are shared by the whole process, so codecs and counters
 * must end in the reverse order of their creation.
 */
#include "stream_test_support.h"

#include <atomic>
#include <new>

#include "memory/create.h"
#include "ry/array_ptr.h"

namespace serialize_test {

namespace {
std::atomic<long> live_fakes{0};
std::atomic<int> warnings{0};

struct FakePayload {
    Bytes bytes;
};

// Valid just for arrays from makeFakeArray; the cast is unchecked.
FakePayload* payloadOf(const ryArray_tag* a) { return static_cast<FakePayload*>(a->pdata_); }

// One type-2 sub-element holding the bytes.
std::uint64_t subElementBytes(qoStreamRec_tag* s, std::uint64_t n)
{
    // With 8-byte tags, 200 bytes need 8 + 200 = 208 and 5 bytes need 8 + 8 = 16. Data within the
    // small limit sits inside the tag. This must match what fakeWrite puts out.
    const std::uint64_t width = ser::tagWidth(s);
    if (n <= ser::smallElementLimit(s)) {
        return width;
    }
    return width + (n + 7) / 8 * 8;
}

int fakeSize(qoStreamRec_tag* s, qoItem* item, bool)
{
    const auto* a = static_cast<const ryArray_tag*>(item->data);
    item->size = a == nullptr ? 0 : subElementBytes(s, payloadOf(a)->bytes.size());
    return 0;
}

std::atomic<int> write_failure{0};

int fakeWrite(qoStreamRec_tag* s, qoItem* item)
{
    const auto* a = static_cast<const ryArray_tag*>(item->data);
    const Bytes& b = payloadOf(a)->bytes;
    qoItem sub = plainItem(ser::item_type::uint8, b.data(), b.size());
    if (const int failure = write_failure.load()) {
        // Only the sub-element's tag gets out before the writer gives up.
        ser::writeTag(s, &sub);
        return failure;
    }
    return api::qoPutItem(s, &sub, nullptr);
}

ryArray_tag* fakeRead(qoStreamRec_tag* s, const qoItem& tag, char* name_buffer)
{
    // Both positions are taken before the sub-element's tag is read, because skipToItemEnd
    // measures the item from its start.
    const std::uint64_t start = api::qoGetStreamOffset(s);
    const std::uint64_t produced_at_start = ser::gzipDecompressedTotal(api::qoGetGzipString(s));
    qoItem sub{};
    ser::getCurrentItemTag(s, &sub);
    if (sub.type != ser::item_type::uint8) {
        ser::raise<ser::WrongTagInContainerArray>(s);
    }
    Bytes bytes;
    // Non-null data means the bytes came with the tag, in smallData; otherwise they are still in
    // the stream.
    if (sub.data != nullptr) {
        bytes.assign(sub.smallData, sub.smallData + sub.size);
    } else {
        ser::StreamBlock block = ser::readItemDataGrowing(s, &sub);
        bytes.assign(block.get(), block.get() + sub.size);
    }
    // The padding of the sub-element is what remains of the item.
    ser::skipToItemEnd(s, tag.size, start, 1, produced_at_start);
    if (name_buffer != nullptr) {
        std::strcpy(name_buffer, "fake");
    }
    return makeFakeArray(bytes);
}

void fakeWarning() { ++warnings; }

void deleteFakePayload(void* p)
{
    delete static_cast<FakePayload*>(p);
    --live_fakes;
}
}  // namespace

ryArray_tag* makeFakeArray(const Bytes& bytes)
{
    // A real (empty) array whose data is the payload, released by a deleter
    // that counts: the stream layer destroys it as it destroys any array.
    const std::uint64_t dims[2] = {0, 0};
    // release() gives up the owning pointer, so the caller must destroy the array or hand it to a
    // stream.
    ryArray_tag* a = matrix::detail::do_create_numeric(dims, ryUINT8_CLASS, ryREAL).release();
    a->set_pdata_and_deleter(new FakePayload{bytes}, &deleteFakePayload);
    ++live_fakes;
    return a;
}

Bytes fakeArrayBytes(const ryArray_tag* a) { return payloadOf(a)->bytes; }

void destroyFakeArray(ryArray_tag* a) { matrix::destroyArray(a); }

long liveFakeArrays() { return live_fakes.load(); }

void FakeArrayCodec::failWritesWith(int status) { write_failure = status; }

FakeArrayCodec::FakeArrayCodec() : saved_(ser::streamServices())
{
    // Clears a failure status left over from an earlier test.
    write_failure = 0;
    ser::StreamServices& s = ser::streamServices();
    s.size_array_item = &fakeSize;
    s.write_array_item = &fakeWrite;
    s.read_array_item = &fakeRead;
}

FakeArrayCodec::~FakeArrayCodec() { ser::streamServices() = saved_; }

WarningCounter::WarningCounter() : saved_(ser::streamServices().warn_unexpected_end_of_file)
{
    warnings = 0;
    ser::streamServices().warn_unexpected_end_of_file = &fakeWarning;
}

WarningCounter::~WarningCounter() { ser::streamServices().warn_unexpected_end_of_file = saved_; }

int WarningCounter::count() const { return warnings.load(); }

}  // namespace serialize_test
