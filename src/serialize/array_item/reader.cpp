/*
 * Rebuilds arrays from the array items of a stream, either whole or as headers without their data.
 * A full read runs from readArray into Reader, which reads flags, dimensions and name in stream
 * order and then hands over to the code for the stored class; containers come back through nested
 * for their elements. A header read runs through HeaderReader, which skips what it doesn't need.
 * Both share a Frame per item, which checks sub-elements against the item's end while the stream's
 * offset_ moves on. Sub-elements must therefore be read exactly in stored order, and a failure
 * leaves by exception until the status functions at the end turn it into a number.
 */
#include "serialize/array_item/reader.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/accessors.h"
#include "access/setters.h"
#include "core/array.h"
#include "core/checked_math.h"
#include "core/class_ops.h"
#include "data/convert/convert.h"
#include "errors/raise.h"
#include "errors/warning.h"
#include "except/except.h"
#include "i18n/converter.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "memory/temporary.h"
#include "serialize/array_item/format.h"
#include "serialize/compression.h"
#include "serialize/stream.h"
#include "serialize/stream_exception.h"
#include "serialize/stream_memory.h"
#include "serialize/subsystem.h"
#include "services/load_context.h"

namespace matrix::serialize {

namespace {

using namespace array_item;
namespace api = matrix::detail::noninlined::ry_array_api;

// Serves both as the largest 64-bit value in overflow checks and as the answer "unknown" from
// knownDataEnd. As an end it makes the test f.end > knownDataEnd(s) false for whatever item is
// read.
constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// The end of the bytes a buffer stream holds, when it is known.
std::uint64_t knownDataEnd(const qoStreamRec_tag* s)
{
    // Other streams give no end here, so size checks against the data are left to the reads
    // themselves.
    if (!isBufferStream(s)) {
        return no_limit;
    }
    // The data length wins over the buffer size: a 4096-byte buffer known to hold 100 bytes ends
    // at 100.
    if (s->data_length_ != unknown_length) {
        return s->data_length_;
    }
    // A buffer size of 0 means that the size is not known, not that the stream is empty.
    return s->buffer_size_ != 0 ? s->buffer_size_ : no_limit;
}

// Has to be asked before getSubsystemField; the callers pass on a null field when there are no
// slots.
bool hasSubsystemSlots(const qoStreamRec_tag* s) { return s->subsystem_slot1_ptr_ != nullptr; }

bool acceptedSubType(std::uint32_t t)
{
    // Array items are absent from this list, so a nested array can't be read through Frame::tag;
    // Reader::nested and HeaderReader::item read those tags themselves.
    return (t >= 1 && t <= 13 && t != 8) || t == item_type::utf8 || t == item_type::utf16;
}



// Double data may be stored in any numeric type and is widened.
bool acceptedForDouble(std::uint32_t t)
{
    // Whatever passes here must be something widenToDoubleInPlace can turn into doubles, since the
    // callers hand it the same type code.
    return (t >= 1 && t <= 7) || t == item_type::double_ || t == item_type::int64 || t == item_type::uint64;
}

// Moves ownership from the creating functions' pointer type to the handle used here; p is empty
// afterwards, so the array has one owner throughout.
ArrayHandle adopt(matrix::unique_ryarray_ptr p) { return ArrayHandle(p.release()); }

// One sub-element whose tag has been read.
struct Sub {
    // For a small element the data came with the tag and the stream already stands at the next
    // tag. Otherwise the stream stands at the first data byte, and the data must be read before
    // the next tag is.
    std::uint32_t type = 0;
    std::uint64_t size = 0;
    bool small = false;
    std::uint8_t small_data[8] = {};
};

// Sub-element data read into a block of its own, or carried in its tag.
class DataBytes {
public:
    // An empty element has no block and size 0, so data() then points at the zeroed small_ array
    // and is never null.
    DataBytes() = default;
    DataBytes(StreamBlock block, std::size_t n) : block_(std::move(block)), size_(n) {}
    // n must be at most 8, the room in small_. The one caller passes the size of a small
    // sub-element.
    DataBytes(const std::uint8_t* small, std::size_t n) : size_(n) { std::memcpy(small_, small, n); }
    // For small data the pointer leads into this object itself, so it must not be kept after the
    // object is moved or destroyed.
    const unsigned char* data() const { return block_ ? block_.get() : small_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + size_; }

private:
    StreamBlock block_;
    unsigned char small_[8] = {};
    std::size_t size_ = 0;
};

// What one array item's reading needs: the stream and the end of the item,
// which no sub-element may pass.
struct Frame {
    // Borrowed. The frames of nested items share this stream and its offset_, which is how a
    // parent sees how far its children have read.
    qoStreamRec_tag* s;
    // Stream offset of the first byte after the item's own tag; end is start plus the size in that
    // tag.
    std::uint64_t start;
    std::uint64_t end;
    // Nesting level of this item, 0 for the outermost one; children are read with depth + 1.
    int depth;

    [[noreturn]] void malformed() const { raise<Exception>(s, status_malformed); }

    // Returns 0 once the offset has reached or passed the end, because the plain difference would
    // wrap to a huge number and let every size check pass.
    std::uint64_t left() const { return s->offset_ >= end ? 0 : end - s->offset_; }

    // Reads a sub-element's tag: an accepted type, data inside the item.
    Sub tag()
    {
        // Checked before the read, so that an item with no sub-elements left doesn't take the tag
        // of whatever follows it.
        if (s->offset_ >= end) {
            raise<WrongSize>(s, status_malformed, std::uint64_t{0}, tagWidth(s));
        }
        qoItem it{};
        getCurrentItemTag(s, &it);
        // The tag itself may straddle the end. With 4 bytes left and an 8-byte tag the offset is
        // now 4 past the end, and the subtraction gives back those 4 bytes for the message.
        if (s->offset_ > end) {
            raise<WrongSize>(s, status_malformed, end - (s->offset_ - tagWidth(s)), tagWidth(s));
        }
        Sub sub;
        sub.type = it.type;
        sub.size = it.size;
        // A data pointer set by the tag read marks the small form, whose data is in the tag; it is
        // copied because the item lives only in this call.
        if (it.data != nullptr) {
            sub.small = true;
            std::memcpy(sub.small_data, it.smallData, sizeof sub.small_data);
        }
        if (!acceptedSubType(sub.type)) {
            raise<WrongTag>(s, sub.type);
        }
        // The padding counts as part of the item: 5 data bytes need 8 left. Small elements are
        // exempt, as their data has already been consumed.
        if (!sub.small && padded(sub.size) > left()) {
            // Also catches sizes whose padding would wrap.
            raise<WrongSize>(s, status_malformed, left(), sub.size);
        }
        // Sizes close to 2^64 wrap in padded and get past the test above: 2^64 - 1 plus 7 wraps to
        // 6, which rounds down to 0. They are refused here by their own value.
        if (!sub.small && sub.size > no_limit - 8) {
            raise<WrongSize>(s, status_malformed, left(), sub.size);
        }
        return sub;
    }

    void skipPadding(std::uint64_t size)
    {
        // 5 data bytes give 3 bytes of padding, 16 give none. The callers skip this for small
        // elements, which carry no padding after them.
        const std::uint64_t pad = padded(size) - size;
        if (pad == 0) {
            return;
        }
        // No bytes need fetching here, and the move stays inside the item because tag() has
        // checked the padded size.
        if (isBufferStream(s)) {
            s->offset_ += pad;
            return;
        }
        // pad is at most 7, so 8 bytes are enough. A stream that isn't a buffer has to read the
        // bytes to get past them.
        unsigned char bytes[8];
        const std::uint64_t got = s->read_(s, bytes, pad);
        if (got != pad) {
            raise<WrongSize>(s, status_end_of_data, pad, got);
        }
        // The offset is moved by hand after a direct call of read_, and only once all the bytes
        // have arrived.
        s->offset_ += pad;
    }

    // The data into destination (exactly sub.size bytes of room).
    void data(const Sub& sub, void* destination)
    {
        // Returns before destination is looked at, so an empty array may pass its null data
        // pointer.
        if (sub.size == 0) {
            return;
        }
        if (sub.small) {
            std::memcpy(destination, sub.small_data, static_cast<std::size_t>(sub.size));
            return;
        }
        // The item is rebuilt from the Sub because readItemData takes its type, size and
        // destination from there. The padding must follow at once, or the next tag would be read
        // from the middle of it.
        qoItem it{};
        it.type = sub.type;
        it.size = sub.size;
        it.data = destination;
        readItemData(s, &it);
        skipPadding(sub.size);
    }

    // The data into a block of its own (see readItemDataGrowing for how a
    // size the stream may not hold is met).
    DataBytes dataGrowing(const Sub& sub)
    {
        if (sub.size == 0) {
            return DataBytes();
        }
        if (sub.small) {
            return DataBytes(sub.small_data, static_cast<std::size_t>(sub.size));
        }
        qoItem it{};
        it.type = sub.type;
        it.size = sub.size;
        // The block is obtained as data arrives, not from the claimed size alone. Callers use this
        // path for sizes that nothing has confirmed yet.
        StreamBlock block = readItemDataGrowing(s, &it);
        skipPadding(sub.size);
        return DataBytes(std::move(block), static_cast<std::size_t>(sub.size));
    }

    // Whether size bytes of data can be read straight into a block made for
    // them: they lie inside the item, and the item inside the known data.
    bool presentFor(std::uint64_t size) const
    {
        // Both bounds are needed: the first keeps the data inside the item, the second shows that
        // the item's claimed end really lies in the buffer. Streams with no known end answer
        // false.
        const std::uint64_t known = knownDataEnd(s);
        return known != no_limit && size <= left() && end <= known;
    }

    // Room to set aside for count nested items: all of it when their tags
    // are known to be there, else a little (the list grows as they arrive).
    std::size_t reserveFor(std::uint64_t count) const
    {
        // The division comes first so that count * tagWidth(s) can't overflow. With 8-byte tags
        // and 4000 bytes left, a claimed count of 1000000 fails it and reserves 1024 places.
        const bool present = count <= left() / tagWidth(s) && presentFor(count * tagWidth(s));
        return static_cast<std::size_t>(present ? count : std::min<std::uint64_t>(count, 1024));
    }

    void finish()
    {
        // Only passing the end is an error. Stopping short is allowed, and Reader::array then
        // skips the rest.
        if (s->offset_ > end) {
            raise<WrongSize>(s, status_malformed, end - start, s->offset_ - start);
        }
    }
};

// The array flags: the flags word and the nonzero count, with the class.
struct Flags {
    // The whole stored word, kept because the logical, sparse, complex and global bits are tested
    // later by different methods.
    std::uint64_t word = 0;
    // Count from the stream, not yet checked against anything; Reader::sparse uses it as an upper
    // bound.
    std::uint64_t nnz = 0;
    // Class code below class_count. An object's stored code is already translated, but sparse and
    // uint8 codes stay as stored, so headerClass and numeric still have to combine them with the
    // flag bits.
    int c = 0;
};

Flags readFlags(Frame& f)
{
    const Sub sub = f.tag();
    const std::uint64_t unit = integerUnit(sub.type);
    // Refuses types that aren't 32- or 64-bit integers, and elements too short for one entry.
    if (unit == 0 || sub.size < unit) {
        // Without a whole flags word the class is unknown.
        raise<WrongClassID>(f.s, std::uint32_t{0});
    }
    // Two 64-bit entries are the most the element can hold, and 16 is also the size of the buffer
    // that f.data fills below.
    if (sub.size > 16) {
        raise<WrongSize>(f.s, status_malformed, std::uint64_t{16}, sub.size);
    }
    // Zero-filled, so that an element holding just the flags word yields a nonzero count of 0.
    unsigned char bytes[16] = {};
    f.data(sub, bytes);
    Flags out;
    if (unit == 4) {
        std::uint32_t w[2] = {};
        std::memcpy(w, bytes, 8);
        out.word = w[0];
        out.nnz = w[1];
    } else {
        std::memcpy(&out.word, bytes, 8);
        std::memcpy(&out.nnz, bytes + 8, 8);
    }
    // The low byte is the class and the higher bits are flags: 0x0A06 is class 6 with the logical
    // (0x200) and complex (0x800) bits.
    const std::uint64_t code = out.word & stored_flags::class_mask;
    // The upper bound matters later, when the class is used as an index into class_name_table.
    if (code == ryUNKNOWN_CLASS || code >= matrix::detail::class_count) {
        raise<WrongClassID>(f.s, static_cast<std::uint32_t>(code));
    }
    // Stored code 3 is the id of logical in memory, so without this step an object would be read
    // as a logical array.
    out.c = code == stored_class::object ? ryOBJECT_CLASS : static_cast<int>(code);
    return out;
}

std::vector<std::uint64_t> readDims(Frame& f)
{
    const Sub sub = f.tag();
    const std::uint64_t unit = integerUnit(sub.type);
    if (unit == 0) {
        raise<WrongTag>(f.s, sub.type);
    }
    // An array has at least two dimensions. With 4-byte entries, 12 bytes give three dimensions,
    // while 4 bytes or 10 bytes are refused. Later code relies on dims[0] and dims[1] being there.
    if (sub.size % unit != 0 || sub.size / unit < 2) {
        raise<WrongSize>(f.s, status_malformed, 2 * unit, sub.size);
    }
    // The dimension count comes from an unconfirmed size, so the bytes are fetched before the
    // vector of that length is made.
    const DataBytes bytes = f.dataGrowing(sub);
    const std::uint64_t n = sub.size / unit;
    std::vector<std::uint64_t> dims(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        if (unit == 4) {
            // Copied instead of read through a cast pointer, as the bytes carry no alignment
            // promise for wider integers.
            std::uint32_t v = 0;
            std::memcpy(&v, bytes.data() + 4 * i, 4);
            // Signed 32-bit dimensions: a negative one is not a size.
            if (sub.type == item_type::int32 && v > 0x7FFFFFFFu) {
                raise<WrongSize>(f.s, status_malformed, std::uint64_t{0x7FFFFFFF}, std::uint64_t{v});
            }
            dims[i] = v;
        } else {
            std::memcpy(&dims[i], bytes.data() + 8 * i, 8);
        }
    }
    return dims;
}

// A name, class name or type-system name: its bytes up to the first NUL,
// at most max_name_length of them.
std::string readNameText(Frame& f)
{
    const Sub sub = f.tag();
    if (sub.type != item_type::int8 && sub.type != item_type::uint8 && sub.type != item_type::utf8) {
        raise<WrongTag>(f.s, sub.type);
    }
    // All the bytes are read even when the text is cut below, so that the stream ends up at the
    // next sub-element.
    const DataBytes bytes = f.dataGrowing(sub);
    std::string text(bytes.begin(), bytes.end());
    // Without a NUL find returns npos and the minimum is max_name_length. This cut is what lets
    // callers copy name.size() + 1 bytes into a buffer of name_buffer_bytes with no further check.
    text = text.substr(0, std::min<std::size_t>(text.find('\0'), max_name_length));
    return text;
}

std::uint64_t elementCount(Frame& f, const std::vector<std::uint64_t>& dims)
{
    std::uint64_t n = 1;
    for (std::uint64_t d : dims) {
        // The product is used to size allocations and loops, so a wrapped value must not get
        // through. A dimension of 0 gives 0 elements, which is valid.
        if (matrix::checked::mul_overflows(n, d, &n)) {
            raise<WrongSize>(f.s, status_malformed, no_limit, d);
        }
    }
    return n;
}

// Field names: the slot length L and the names block, each name NUL-ended
// inside its slot, no name twice.
std::vector<std::string> readFieldNames(Frame& f)
{
    const Sub lsub = f.tag();
    if (lsub.type != item_type::int32 && lsub.type != item_type::uint32) {
        raise<WrongTag>(f.s, lsub.type);
    }
    // slot has room for 4 bytes, and f.data writes as many as the element claims.
    if (lsub.size > 4) {
        raise<WrongSize>(f.s, status_malformed, std::uint64_t{4}, lsub.size);
    }
    // Starts at 0 so that an empty length element reads as slot length 0, the case without fields.
    std::uint32_t slot = 0;
    f.data(lsub, &slot);
    const Sub nsub = f.tag();
    if (nsub.type != item_type::int8 && nsub.type != item_type::uint8) {
        raise<WrongTag>(f.s, nsub.type);
    }
    // A slot length of 0 is valid only with an empty names block. Leaving here also keeps the
    // modulo and the division below from dividing by 0.
    if (slot == 0) {
        if (nsub.size != 0) {
            raise<WrongSize>(f.s, status_malformed, std::uint64_t{0}, nsub.size);
        }
        return {};
    }
    // The block must hold whole slots: 96 bytes with slots of 32 are 3 names, 100 bytes are
    // refused.
    if (nsub.size % slot != 0) {
        raise<WrongSize>(f.s, status_malformed, nsub.size - nsub.size % slot, nsub.size);
    }
    const std::uint64_t count = nsub.size / slot;
    // Field numbers are passed as int when the fields are set, so the count has to fit one.
    if (count > 0x7FFFFFFF) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize());
    }
    const DataBytes block = f.dataGrowing(nsub);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    std::set<std::string_view> seen;
    for (std::uint64_t k = 0; k < count; ++k) {
        const char* p = reinterpret_cast<const char*>(block.data() + k * slot);
        // The search stops at the end of the slot, so a name without a NUL can't run into its
        // neighbour. An empty name, with the NUL in first place, is refused too.
        const void* nul = std::memchr(p, 0, slot);
        if (nul == nullptr || nul == p) {
            raise<WrongSize>(f.s, status_malformed, std::uint64_t{slot}, std::uint64_t{slot});
        }
        names.emplace_back(p, static_cast<const char*>(nul));
    }
    // Runs after the loop above because seen holds views of the strings in names; those stay valid
    // only while names is no longer changed.
    for (const std::string& n : names) {
        if (!seen.insert(n).second) {
            raise<Exception>(f.s, status_malformed);
        }
    }
    return names;
}

// UTF-8 bytes into exactly n UTF-16 units; false when they are not that.
bool decodeUtf8(const unsigned char* p, std::uint64_t size, char16_t* out, std::uint64_t n)
{
    // i counts input bytes and k counts UTF-16 units written; they advance at different rates.
    std::uint64_t i = 0;
    std::uint64_t k = 0;
    while (i < size) {
        // The high bits of the lead byte tell how many continuation bytes follow, and the mask
        // keeps its payload bits. A continuation byte in lead position fits none of the cases and
        // is refused.
        std::uint32_t cp = p[i];
        int extra = 0;
        if (cp < 0x80) {
            extra = 0;
        } else if ((cp & 0xE0) == 0xC0) {
            cp &= 0x1F;
            extra = 1;
        } else if ((cp & 0xF0) == 0xE0) {
            cp &= 0x0F;
            extra = 2;
        } else if ((cp & 0xF8) == 0xF0) {
            cp &= 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes must all be there: a lead that needs 2 more
        // with 2 bytes left in total is refused before p[i + e] reads past the end.
        if (size - i <= static_cast<std::uint64_t>(extra) && extra != 0) {
            return false;
        }
        for (int e = 1; e <= extra; ++e) {
            if ((p[i + e] & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds 6 bits. E2 82 AC starts as 0x2, becomes 0x82 and then
            // 0x20AC.
            cp = (cp << 6) | (p[i + e] & 0x3F);
        }
        i += 1 + extra;
        if (cp > 0x10FFFF) {
            return false;
        }
        // Code points above 0xFFFF take two units, so room for both is checked before either is
        // written. 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            if (k + 2 > n) {
                return false;
            }
            cp -= 0x10000;
            out[k++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[k++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            if (k + 1 > n) {
                return false;
            }
            out[k++] = static_cast<char16_t>(cp);
        }
    }
    // Too few units is a failure as well, so a true result means that all n units of out were
    // written.
    return k == n;
}

// Legacy code-page units into n UTF-16 units (the rest zero).
void decodeCodePage(Frame& f, const std::uint16_t* units, std::uint64_t n, char16_t* out)
{
    // The units are first turned back into a byte string, since the converter works on bytes and
    // not on 16-bit units.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        // A unit with a high byte stands for a two-byte character, high byte first: 0x8140 becomes
        // 81 40, while 0x0041 becomes just 41.
        if ((units[i] >> 8) != 0) {
            bytes.push_back(static_cast<char>(units[i] >> 8));
        }
        bytes.push_back(static_cast<char>(units[i] & 0xFF));
    }
    // The converter is shared by whatever uses it on this thread, so it is reset to drop state
    // left by an earlier conversion.
    UConverter* conv = Tarnwheel::I18N::UnicodeConverterX::getThreadSpecific(nullptr);
    ucnv_reset(conv);
    UErrorCode status = U_ZERO_ERROR;
    // One place more than the bytes leaves room for a terminating zero. It is sized by
    // bytes.size(), which can reach 2n.
    std::vector<UChar> wide(static_cast<std::size_t>(bytes.size() + 1));
    const std::int32_t got = ucnv_toUChars(conv, wide.data(), static_cast<std::int32_t>(wide.size()), bytes.data(),
                                           static_cast<std::int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
        raise<FailedUCNV>(f.s, static_cast<std::int32_t>(status));
    }
    // The conversion may yield more or fewer units than the array has. Surplus units are cut off,
    // and the fill below clears what was not written, which matters because out may still hold the
    // undecoded units.
    const std::uint64_t copy = std::min<std::uint64_t>(n, got < 0 ? 0 : static_cast<std::uint64_t>(got));
    std::memcpy(out, wide.data(), static_cast<std::size_t>(copy * 2));
    std::fill(out + copy, out + n, u'\0');
}

// The class instance of a stored opaque value: a registered class of that
// name whose subsystem is the stored one (an old "handle" object may now be
// a "VELT" one), else a placeholder of the "unknown" class; or the note that
// the class's library cannot be used on this thread.
struct ClassLookup {
    std::string type_system;
    std::string class_name;
    // Null on return only when not_on_this_thread is set; in the other cases lookUpClass fills it
    // or throws.
    ArrayHandle instance;
    bool not_on_this_thread = false;
    // Set when instance is a placeholder, which gives Reader::opaque its chance to use the handler
    // for unknown classes.
    bool unknown = false;
};

ClassLookup lookUpClass(Frame& f)
{
    qoStreamRec_tag* s = f.s;
    ClassLookup out;
    // The type-system name is stored ahead of the class name. After both, the stream stands at the
    // saved form, which is left for the caller to read or skip.
    out.type_system = readNameText(f);
    out.class_name = readNameText(f);
    const std::string& type_system = out.type_system;
    const std::string& class_name = out.class_name;
    if (type_system.empty() || class_name.empty()) {
        raise<InvalidOpaqueData>(s);
    }
    auto& seams = matrix::detail::array_item_seams();
    auto subsystem = matrix::detail::opaque_seams().subsystem_name;
    if (seams.search_class != nullptr) {
        try {
            out.instance.reset(seams.search_class(class_name.c_str()));
        } catch (const foundation::core::except::IMsgIDException& e) {
            // Other message identifiers leave the flag false, and the class is then treated as
            // unknown like after any failed lookup.
            out.not_on_this_thread =
                e.GetBaseMsgIDObj().identifier() == "NUMORA:trelk:constraints:NonConcurrentLibrary";
        } catch (const Exception&) {
            // Stream errors must reach the caller; this handler stands before the general one so
            // that they aren't swallowed as a failed lookup.
            throw;
        } catch (const std::exception&) {
            // Any other refusal of the lookup: the class is unknown here.
        }
    }
    // No placeholder is made in this case, so callers must test the flag before they touch
    // instance.
    if (out.not_on_this_thread) {
        return out;
    }
    if (out.instance && subsystem != nullptr) {
        const char* sub = subsystem(out.instance.get());
        // A class without a subsystem name counts as having an empty one. It never matches, as
        // type_system was checked to be non-empty.
        const std::string have = sub == nullptr ? "" : sub;
        // A class of the right name but another subsystem would misread the saved form, so it is
        // dropped and the placeholder below takes its place. A stored "handle" with a class now in
        // "VELT" is let through.
        if (have != type_system && !(type_system == "handle" && have == "VELT")) {
            out.instance.reset();
        }
    }
    if (!out.instance) {
        if (seams.create_unknown == nullptr) {
            // No class system is installed that could even keep the value.
            raise<Exception>(s, status_malformed);
        }
        out.instance.reset(seams.create_unknown(type_system.c_str(), class_name.c_str(), nullptr));
        if (!out.instance) {
            // A creator that gives back null is treated as lack of memory, not as a malformed
            // stream.
            throw foundation::core::except::bad_alloc();
        }
        out.unknown = true;
    }
    return out;
}

ArrayHandle emptyDouble()
{
    const std::uint64_t none[2] = {0, 0};
    return adopt(matrix::detail::do_create_numeric(none, ryDOUBLE_CLASS, ryREAL));
}

// Declared ahead because the container methods of Reader drop placeholders, while its definition
// stands after them.
bool isUnknownPlaceholder(const ryArray_tag* v);

// Reads whole values. The class methods expect the stream to stand just after the parts that array
// has read, and they may return an empty handle, which means a missing value and not an error.
// They needn't consume the whole item, since array skips what is left.
struct Reader {
    qoStreamRec_tag* s;

    // name_buffer may be null; if not, it needs name_buffer_bytes of room. Only the outermost item
    // gets one.
    ArrayHandle array(const qoItem& tag, char* name_buffer, int depth);
    ArrayHandle nested(Frame& parent);
    ArrayHandle numeric(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims);
    ArrayHandle sparse(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims, ryClassID cls);
    ArrayHandle charArray(Frame& f, const std::vector<std::uint64_t>& dims, std::uint64_t n);
    ArrayHandle cells(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims);
    ArrayHandle structs(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims, const char* class_name);
    ArrayHandle opaque(Frame& f, const Flags& fl);
};

ArrayHandle Reader::nested(Frame& parent)
{
    // The same check as in Frame::tag, which can't be used here because it refuses array items.
    if (parent.left() == 0) {
        raise<WrongSize>(s, status_malformed, std::uint64_t{0}, tagWidth(s));
    }
    qoItem it{};
    getCurrentItemTag(s, &it);
    if (it.type != item_type::array) {
        raise<WrongTagInContainerArray>(s);
    }
    // An array item can't have the small form, as its sub-elements need tags of their own.
    if (it.data != nullptr) {
        raise<WrongTagSize>(s, it.type, it.size);
    }
    // The child must fit in what the parent has left. Its own frame then holds all deeper reads
    // inside this size.
    if (s->offset_ > parent.end || it.size > parent.left()) {
        raise<WrongSize>(s, status_malformed, parent.left(), it.size);
    }
    // Size 0 is how a missing element is stored; the containers leave its slot empty.
    if (it.size == 0) {
        return ArrayHandle();
    }
    return array(it, nullptr, parent.depth + 1);
}

ArrayHandle Reader::array(const qoItem& tag, char* name_buffer, int depth)
{
    // Tested before anything is read, so a stream of cells inside cells can't exhaust the call
    // stack.
    if (depth > max_nesting_depth) {
        raise<WrongSize>(s, status_malformed, std::uint64_t(max_nesting_depth), std::uint64_t(depth));
    }
    // The caller has read the tag, so offset_ is the first byte of the contents. end is filled in
    // by the checked addition below.
    Frame f{s, s->offset_, 0, depth};
    if (matrix::checked::add_overflows(f.start, tag.size, &f.end)) {
        raise<WrongSize>(s, status_malformed, no_limit - f.start, tag.size);
    }
    // Refuses an item that claims more than the buffer holds before any part of it is read. With
    // no known end the test always passes.
    if (f.end > knownDataEnd(s)) {
        raise<WrongSize>(s, status_end_of_data, knownDataEnd(s) - f.start, tag.size);
    }
    // Has to be taken before the first sub-element is read, because skipToItemEnd at the end needs
    // the total as it was at the item's start.
    const std::uint64_t inflated_at_start = isDecompressing(s->gzip_) ? gzipDecompressedTotal(s->gzip_) : 0;
    const Flags fl = readFlags(f);
    ArrayHandle result;
    // Opaque values store no dimensions, so their name follows the flags directly. Reading
    // dimensions here would take the name for them.
    if (fl.c == ryOPAQUE_CLASS) {
        const std::string name = readNameText(f);
        if (name_buffer != nullptr) {
            // Fits because readNameText cuts the name at max_name_length; the extra byte copies
            // the NUL.
            std::memcpy(name_buffer, name.c_str(), name.size() + 1);
        }
        result = opaque(f, fl);
    } else {
        const std::vector<std::uint64_t> dims = readDims(f);
        const std::string name = readNameText(f);
        if (name_buffer != nullptr) {
            std::memcpy(name_buffer, name.c_str(), name.size() + 1);
        }
        switch (fl.c) {
        case ryCELL_CLASS:
        case ryFUNCTION_CLASS: result = cells(f, fl, dims); break;
        case rySTRUCT_CLASS: result = structs(f, fl, dims, nullptr); break;
        case ryOBJECT_CLASS: {
            const std::string cname = readNameText(f);
            // An object without a class name can't be given its class later, so it is refused
            // before its elements are read.
            if (cname.empty()) {
                raise<InvalidOpaqueData>(s);
            }
            result = structs(f, fl, dims, cname.c_str());
            break;
        }
        // Numeric, logical, char and sparse classes all end up in numeric, which sorts them by
        // flag bits.
        default: result = numeric(f, fl, dims); break;
        }
    }
    // Must come before the skip: it rules out an offset past the end, so the inequality below can
    // only mean that bytes remain.
    f.finish();
    // Whatever the item holds beyond what its array needs is passed over,
    // so that a parent goes on at the next element.
    if (s->offset_ != f.end) {
        skipToItemEnd(s, tag.size, f.start, depth + 1, inflated_at_start);
    }
    // A missing value is a null handle, so it is tested before the flag is set.
    if (result && (fl.word & stored_flags::global) != 0) {
        result->set_flag(matrix::flags::from_global_workspace);
    }
    return result;
}

ArrayHandle Reader::numeric(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims)
{
    const bool complex = (fl.word & stored_flags::complex) != 0;
    // Sparse data is marked either by its flag bit or by class code 5; either one is enough.
    const bool is_sparse = (fl.word & stored_flags::sparse) != 0 || fl.c == stored_class::sparse;
    ArrayHandle a;
    if (is_sparse) {
        ryClassID cls = ryDOUBLE_CLASS;
        if (fl.c == stored_class::sparse) {
            // With class code 5 both the logical and the sparse bit are needed for a sparse
            // logical; otherwise the data is read as double.
            const bool logical = (fl.word & stored_flags::logical) != 0 && (fl.word & stored_flags::sparse) != 0;
            cls = logical ? ryLOGICAL_CLASS : ryDOUBLE_CLASS;
        } else if (fl.c == ryDOUBLE_CLASS || fl.c == rySINGLE_CLASS) {
            cls = static_cast<ryClassID>(fl.c);
        } else {
            // Sparse integer data is not a stored form of its own; it is
            // read as the sparse double it can be converted to.
            ryWarningMsgId(NUMORA::NufFile::unsupportedSparseDatatype());
            cls = ryDOUBLE_CLASS;
        }
        a = sparse(f, fl, dims, cls);
    } else if (fl.c == ryCHAR_CLASS) {
        // The data is left unread; array skips to the end of the item after this return.
        if (complex) {
            // No complex characters: the value reads as missing.
            return ArrayHandle();
        }
        a = charArray(f, dims, elementCount(f, dims));
    } else {
        const std::uint64_t n = elementCount(f, dims);
        const int c = fl.c;
        const Sub real = f.tag();
        // Only double may be stored in another type. An int16 array, for instance, must carry
        // int16 data.
        const bool ok_type = c == ryDOUBLE_CLASS ? acceptedForDouble(real.type) : real.type == ownType(c);
        if (!ok_type) {
            raise<WrongTag>(s, real.type);
        }
        std::uint64_t want = 0;
        // The size must match exactly. A 3 x 4 double stored as int16 needs 12 * 2 = 24 bytes;
        // fewer is reported as missing data, more as a malformed item.
        if (matrix::checked::mul_overflows(n, entryBytes(real.type), &want) || real.size != want) {
            raise<WrongSize>(s, real.size < want ? status_end_of_data : status_malformed, want, real.size);
        }
        const ryComplexity cx = complex ? ryCOMPLEX : ryREAL;
        if (!complex) {
            // Straight into the array's block when that block may be made
            // before the bytes are seen.
            if (f.presentFor(real.size) || mayAllocateUpFront(s, real.size)) {
                a = adopt(matrix::detail::do_create_uninitnumeric(dims, static_cast<ryClassID>(c), ryREAL));
                f.data(real, a->pdata_);
            } else {
                const DataBytes bytes = f.dataGrowing(real);
                a = adopt(matrix::detail::do_create_uninitnumeric(dims, static_cast<ryClassID>(c), ryREAL));
                if (!bytes.empty()) {
                    std::memcpy(a->pdata_, bytes.data(), bytes.size());
                }
            }
            // The narrow values lie at the front of the block. They fit, since an accepted type
            // takes at most the 8 bytes per element that the block has.
            if (c == ryDOUBLE_CLASS && real.type != item_type::double_ && n != 0) {
                widenToDoubleInPlace(static_cast<double*>(a->pdata_), a->pdata_, n, real.type);
            }
        } else {
            // The stream holds all real parts and then all imaginary parts, while the array keeps
            // them in pairs, so neither can be read straight into place.
            const DataBytes re = f.dataGrowing(real);
            const Sub imag = f.tag();
            // The two parts may be stored in different types when the class is double, so the
            // imaginary one gets its own type and size checks.
            const bool ok_imag = c == ryDOUBLE_CLASS ? acceptedForDouble(imag.type) : imag.type == ownType(c);
            if (!ok_imag) {
                raise<WrongTag>(s, imag.type);
            }
            std::uint64_t want_imag = n * entryBytes(imag.type);
            if (imag.size != want_imag) {
                raise<WrongSize>(s, imag.size < want_imag ? status_end_of_data : status_malformed, want_imag, imag.size);
            }
            const DataBytes im = f.dataGrowing(imag);
            a = adopt(matrix::detail::do_create_uninitnumeric(dims, static_cast<ryClassID>(c), cx));
            const std::size_t part = matrix::detail::element_size(c);
            auto* out = static_cast<unsigned char*>(a->pdata_);
            if (c == ryDOUBLE_CLASS) {
                // Sized for n doubles, so that both parts can be widened in place before they are
                // interleaved.
                std::vector<double> wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n));
                if (n != 0) {
                    std::memcpy(wr.data(), re.data(), re.size());
                    std::memcpy(wi.data(), im.data(), im.size());
                    widenToDoubleInPlace(wr.data(), wr.data(), n, real.type);
                    widenToDoubleInPlace(wi.data(), wi.data(), n, imag.type);
                }
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::memcpy(out + 16 * i, &wr[i], 8);
                    std::memcpy(out + 16 * i + 8, &wi[i], 8);
                }
            } else {
                for (std::uint64_t i = 0; i < n; ++i) {
                    // part is the width of one half of a pair. With int16, element 3 has its real
                    // half at byte 12 and its imaginary half at byte 14.
                    std::memcpy(out + 2 * part * i, re.data() + part * i, part);
                    std::memcpy(out + 2 * part * i + part, im.data() + part * i, part);
                }
            }
        }
    }
    // Logical arrays are stored as uint8 with the logical bit and become logical only here. A
    // sparse array already made as logical skips the copy.
    if (a && (fl.word & stored_flags::logical) != 0 && a->class_id_ != ryLOGICAL_CLASS) {
        matrix::unique_ryarray_ptr copy = matrix::create_converted_copy(a.get(), ryLOGICAL_CLASS);
        if (!copy) {
            raise<Exception>(s, status_out_of_memory);
        }
        a = adopt(std::move(copy));
    }
    return a;
}

ArrayHandle Reader::sparse(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims, ryClassID cls)
{
    // The column structure below has meaning only for rows by columns, so further dimensions are
    // refused.
    if (dims.size() != 2) {
        raise<WrongSize>(s, status_malformed, std::uint64_t{2}, std::uint64_t(dims.size()));
    }
    const std::uint64_t m = dims[0];
    const std::uint64_t ncols = dims[1];
    const bool complex = (fl.word & stored_flags::complex) != 0;
    if (complex && cls == ryLOGICAL_CLASS) {
        raise<Exception>(s, status_malformed);
    }
    // Widens 32-bit and 64-bit index elements alike to 64 bits, so that the checks and the copies
    // into the array handle a single form.
    auto readIndex = [&](std::vector<std::uint64_t>& out) {
        const Sub sub = f.tag();
        const std::uint64_t unit = integerUnit(sub.type);
        if (unit == 0) {
            raise<WrongTag>(s, sub.type);
        }
        if (sub.size % unit != 0) {
            raise<WrongSize>(s, status_malformed, sub.size - sub.size % unit, sub.size);
        }
        const DataBytes bytes = f.dataGrowing(sub);
        const std::uint64_t count = sub.size / unit;
        out.resize(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            if (unit == 4) {
                std::uint32_t v = 0;
                std::memcpy(&v, bytes.data() + 4 * i, 4);
                out[i] = v;
            } else {
                std::memcpy(&out[i], bytes.data() + 8 * i, 8);
            }
        }
    };
    std::vector<std::uint64_t> ir;
    std::vector<std::uint64_t> jc;
    // Row indices come first in the stream, then column starts; the order of these two calls can't
    // be changed.
    readIndex(ir);
    readIndex(jc);
    // A valid compressed-column structure: N + 1 column starts from 0 that
    // never decrease, ending at the number of row indices, each below M.
    if (ncols == no_limit || jc.size() != ncols + 1) {
        raise<WrongSize>(s, status_malformed, ncols + 1, std::uint64_t(jc.size()));
    }
    const std::uint64_t nnz = jc.back();
    // Three sources must agree: the last column start, the number of row indices and the count in
    // the flags, which is an upper limit. A flags count of 0 still allows one entry.
    if (jc[0] != 0 || nnz != ir.size() || nnz > std::max<std::uint64_t>(fl.nnz, 1)) {
        raise<WrongSize>(s, status_malformed, std::uint64_t(ir.size()), nnz);
    }
    // Column k covers entries jc[k] up to jc[k + 1]: starts {0, 2, 3} put entries 0 and 1 in the
    // first column and entry 2 in the second. With rising starts and the end checked, no column
    // can reach outside ir.
    for (std::size_t k = 1; k < jc.size(); ++k) {
        if (jc[k] < jc[k - 1]) {
            raise<WrongSize>(s, status_malformed, jc[k - 1], jc[k]);
        }
    }
    for (std::uint64_t r : ir) {
        if (r >= m) {
            raise<WrongSize>(s, status_malformed, m, r);
        }
    }
    auto readPart = [&](DataBytes& out, std::uint32_t& type) {
        const Sub sub = f.tag();
        const bool ok = cls == ryDOUBLE_CLASS ? acceptedForDouble(sub.type) : sub.type == ownType(cls);
        if (!ok) {
            raise<WrongTag>(s, sub.type);
        }
        // Can't overflow, as nnz is also the length of ir, which already holds 8 bytes in memory
        // for each entry.
        const std::uint64_t want = nnz * entryBytes(sub.type);
        if (sub.size != want) {
            raise<WrongSize>(s, sub.size < want ? status_end_of_data : status_malformed, want, sub.size);
        }
        out = f.dataGrowing(sub);
        type = sub.type;
    };
    DataBytes re;
    DataBytes im;
    std::uint32_t re_type = 0;
    std::uint32_t im_type = 0;
    readPart(re, re_type);
    if (complex) {
        readPart(im, im_type);
    }
    // Created only after the structure and the data sizes have been checked, with room for at
    // least one entry even when none is stored.
    ArrayHandle a = adopt(matrix::detail::do_create_sparse(m, ncols, std::max<std::uint64_t>(nnz, 1), cls,
                                                           complex ? ryCOMPLEX : ryREAL, true));
    if (nnz != 0) {
        std::memcpy(a->word1_, ir.data(), static_cast<std::size_t>(nnz * 8));
    }
    // Copied even when there are no entries, since the ncols + 1 starts are needed for an empty
    // matrix as well.
    std::memcpy(a->word2_, jc.data(), static_cast<std::size_t>(jc.size() * 8));
    auto* out = static_cast<unsigned char*>(a->pdata_);
    const std::size_t part = matrix::detail::element_size(cls);
    auto place = [&](const DataBytes& bytes, std::uint32_t type, int which) {
        // For complex data the two parts alternate, and which selects the half. In a complex
        // double the imaginary part of entry 2 goes to byte 16 * 2 + 8 = 40.
        const std::size_t stride = complex ? 2 * part : part;
        if (cls == ryDOUBLE_CLASS) {
            std::vector<double> wide(static_cast<std::size_t>(nnz));
            if (nnz != 0) {
                std::memcpy(wide.data(), bytes.data(), bytes.size());
                widenToDoubleInPlace(wide.data(), wide.data(), nnz, type);
            }
            for (std::uint64_t i = 0; i < nnz; ++i) {
                std::memcpy(out + stride * i + which * part, &wide[i], 8);
            }
        } else {
            for (std::uint64_t i = 0; i < nnz; ++i) {
                std::memcpy(out + stride * i + which * part, bytes.data() + part * i, part);
            }
        }
    };
    place(re, re_type, 0);
    if (complex) {
        place(im, im_type, 1);
    }
    return a;
}

ArrayHandle Reader::charArray(Frame& f, const std::vector<std::uint64_t>& dims, std::uint64_t n)
{
    const Sub sub = f.tag();
    std::uint64_t twice = 0;
    // Checked first because twice is both the required size for 16-bit data and the byte count of
    // later copies.
    if (matrix::checked::mul_overflows(n, 2u, &twice)) {
        raise<WrongSize>(s, status_malformed, no_limit, n);
    }
    ArrayHandle a;
    switch (sub.type) {
    case item_type::utf16:
    case item_type::uint16: {
        if (sub.size != twice) {
            raise<WrongSize>(s, sub.size < twice ? status_end_of_data : status_malformed, twice, sub.size);
        }
        // Stays empty when the data can go straight into the array. The test below uses this to
        // pick the path; an empty array also takes the direct one, where f.data does nothing.
        DataBytes bytes;
        if (!f.presentFor(sub.size)) {
            bytes = f.dataGrowing(sub);
        }
        a = adopt(matrix::detail::do_create_char(dims, false));
        if (bytes.empty()) {
            f.data(sub, a->pdata_);
        } else {
            std::memcpy(a->pdata_, bytes.data(), bytes.size());
        }
        // uint16 marks units in the legacy code page, while utf16 data is final as copied. The
        // units are moved to a vector first because decoding writes over the block they came from.
        if (sub.type == item_type::uint16 && n != 0) {
            std::vector<std::uint16_t> units(static_cast<std::size_t>(n));
            std::memcpy(units.data(), a->pdata_, static_cast<std::size_t>(twice));
            decodeCodePage(f, units.data(), n, static_cast<char16_t*>(a->pdata_));
        }
        return a;
    }
    case item_type::utf8: {
        // n UTF-16 units take at least n and at most 3n UTF-8 bytes; other
        // sizes cannot be this array's and are refused before anything is
        // allocated or read.
        std::uint64_t most = 0;
        // For 4 units this admits 4 to 12 bytes. Four-byte sequences stay within the limit, as
        // each makes two units.
        if (matrix::checked::mul_overflows(n, 3u, &most) || sub.size > most || sub.size < n) {
            raise<WrongSize>(s, status_end_of_data, n, sub.size);
        }
        const DataBytes bytes = f.dataGrowing(sub);
        a = adopt(matrix::detail::do_create_char(dims, false));
        // The byte count alone doesn't prove the length, so a decoded text of another length than
        // n is refused too.
        if (!decodeUtf8(bytes.data(), bytes.size(), static_cast<char16_t*>(a->pdata_), n)) {
            raise<WrongSize>(s, status_end_of_data, n, sub.size);
        }
        return a;
    }
    default: raise<WrongTag>(s, sub.type);
    }
}

ArrayHandle Reader::cells(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims)
{
    const std::uint64_t n = elementCount(f, dims);
    // Every element takes at least one tag.
    if (n > f.left() / tagWidth(s)) {
        raise<WrongSize>(s, status_malformed, f.left(), n);
    }
    std::vector<ArrayHandle> elements;
    elements.reserve(f.reserveFor(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        elements.push_back(nested(f));
        // Keeps the slot but empties it, so the positions of the later elements don't shift.
        if (isUnknownPlaceholder(elements.back().get())) {
            elements.back().reset();
        }
    }
    if (fl.c == ryFUNCTION_CLASS) {
        auto& seams = matrix::detail::array_item_seams();
        // Without constructors the handle reads as missing. The elements have been consumed by
        // then, so the parent goes on at the right place.
        if (seams.handle_constructors_registered == nullptr || seams.handle_from_saved_struct == nullptr ||
            !seams.handle_constructors_registered()) {
            return ArrayHandle();
        }
        ArrayHandle fh = adopt(matrix::detail::do_create_numeric(dims, ryFUNCTION_CLASS, ryREAL));
        const std::u16string key = api::qoGetStreamFileName(s);
        for (std::uint64_t i = 0; i < n; ++i) {
            // A missing element leaves its slot as it was created. Slots lie 32 bytes apart, so
            // element 2 is written at byte 64.
            if (elements[i]) {
                seams.handle_from_saved_struct(fh.get(), static_cast<unsigned char*>(fh->pdata_) + 32 * i,
                                               elements[i].get(), key.c_str());
            }
        }
        return fh;
    }
    ArrayHandle cell = adopt(matrix::detail::do_create_cell(dims));
    for (std::uint64_t i = 0; i < n; ++i) {
        // release() hands the element to the cell, which leaves this vector with nothing to free
        // for it.
        api::rySetCell(cell.get(), static_cast<ztIndex>(i), elements[i].release());
    }
    return cell;
}

ArrayHandle Reader::structs(Frame& f, const Flags& fl, const std::vector<std::uint64_t>& dims, const char* class_name)
{
    (void)fl;
    const std::vector<std::string> names = readFieldNames(f);
    const std::uint64_t n = elementCount(f, dims);
    const std::uint64_t nf = names.size();
    std::uint64_t values = 0;
    // Without fields values stays 0 whatever the dimensions claim, because nothing is stored per
    // element. The same limit as for cells holds otherwise: one tag per value.
    if (nf != 0 && (matrix::checked::mul_overflows(n, nf, &values) || values > f.left() / tagWidth(s))) {
        raise<WrongSize>(s, status_malformed, f.left(), values);
    }
    std::vector<ArrayHandle> elements;
    elements.reserve(f.reserveFor(values));
    for (std::uint64_t k = 0; k < values; ++k) {
        elements.push_back(nested(f));
        if (isUnknownPlaceholder(elements.back().get())) {
            elements.back().reset();
        }
    }
    // Borrows the characters of names, which is left unchanged until the struct has been made.
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const std::string& name : names) {
        pointers.push_back(name.c_str());
    }
    ArrayHandle st = adopt(matrix::detail::do_create_struct(dims, pointers));
    for (std::uint64_t k = 0; k < values; ++k) {
        // Values are stored element by element, with all fields of one element together. With 3
        // fields, value 7 is field 1 of element 2, counting from 0. nf can't be 0 here, as there
        // would be no values.
        api::rySetFieldByNumber(st.get(), static_cast<ztIndex>(k / nf), static_cast<int>(k % nf), elements[k].release());
    }
    // A plain struct comes with a null class_name and skips this; for an object, a refused name
    // fails the read.
    if (class_name != nullptr && api::rySetClassName(st.get(), class_name) != 0) {
        raise<Exception>(s, status_malformed);
    }
    return st;
}

ArrayHandle Reader::opaque(Frame& f, const Flags& fl)
{
    (void)fl;
    ClassLookup found = lookUpClass(f);
    const std::string& type_system = found.type_system;
    const std::string& class_name = found.class_name;
    auto& seams = matrix::detail::array_item_seams();
    auto subsystem = matrix::detail::opaque_seams().subsystem_name;
    if (found.not_on_this_thread) {
        // The class's library cannot be used on this thread: recorded for
        // the load (one warning per class), the value read as an empty double.
        if (save_load_context::registerLoadOnThreadUnsupportedClassInLoadContextInfo(class_name)) {
            ryWarningMsgId(NUMORA::trelk::constraints::NonConcurrentLibrary(class_name));
        }
        // Read and then dropped, which moves the stream past the saved form.
        ArrayHandle saved = nested(f);
        return emptyDouble();
    }
    ArrayHandle instance = std::move(found.instance);
    const bool unknown = found.unknown;
    // May be null when the saved form is a missing array; it is passed on as it is.
    ArrayHandle saved = nested(f);
    const std::u16string file = api::qoGetStreamFileName(s);
    // A placeholder goes first to the handler for unknown classes, with the "VELT" subsystem data.
    // If that gives nothing, the ordinary load below is still tried.
    if (unknown && hasSubsystemSlots(s)) {
        ryArray_tag* field = getSubsystemField(s, "VELT", 1);
        auto* handler = matrix::detail::getUnknownClassSerializationHandler();
        if (field != nullptr && handler != nullptr) {
            if (ryArray_tag* v = handler->loadUnknown(saved.get(), &field)) {
                return ArrayHandle(v);
            }
        }
    }
    if (seams.opaque_load == nullptr) {
        raise<Exception>(s, status_malformed);
    }
    // The subsystem's field of the stream's subsystem data (a stream without
    // slots has none).
    const char* sub = subsystem != nullptr ? subsystem(instance.get()) : nullptr;
    // The class's own subsystem name is preferred to the stored one, since the two differ for an
    // old "handle" value whose class is now in "VELT".
    ryArray_tag* field = hasSubsystemSlots(s) ? getSubsystemField(s, sub != nullptr ? sub : type_system.c_str(), 1)
                                              : nullptr;
    ArrayHandle value(seams.opaque_load(instance.get(), saved.get(), &field, file.c_str()));
    // No value and no exception still counts as failure; returning the empty handle would make it
    // look like a missing array.
    if (!value) {
        raise<Exception>(s, status_malformed);
    }
    return value;
}

// A placeholder of the "unknown" class stands for a value that could not be
// rebuilt; inside a container it is dropped (the slot stays empty).
bool isUnknownPlaceholder(const ryArray_tag* v)
{
    // Safe to call with null, which is what missing elements hand in. Without the is_a hook
    // nothing counts as a placeholder.
    auto is_a = matrix::detail::opaque_seams().is_a;
    return v != nullptr && v->class_id_ == ryOPAQUE_CLASS && is_a != nullptr && is_a(v, "unknown");
}

// ---- header-only reads ----------------------------------------------------------------------

ryClassID headerClass(const Flags& fl)
{
    const bool logical = (fl.word & stored_flags::logical) != 0;
    const bool sparse_bit = (fl.word & stored_flags::sparse) != 0;
    // The same rule as in Reader::numeric: sparse code 5 needs both bits to be logical.
    if (fl.c == stored_class::sparse) {
        return logical && sparse_bit ? ryLOGICAL_CLASS : ryDOUBLE_CLASS;
    }
    // A flags word of 0x0209 is code 9 with the logical bit, so it is listed as logical and not as
    // uint8.
    if (fl.c == stored_class::uint8 && logical) {
        return ryLOGICAL_CLASS;
    }
    return static_cast<ryClassID>(fl.c);
}

// A header of class c with the dimensions and no data.
ArrayHandle dataless(int type_code, const std::vector<std::uint64_t>& dims)
{
    // No data block is made, so the dimensions may claim any size without costing memory.
    return ArrayHandle(new ryArray_tag(type_code, 0, false, dims.data(), dims.size()));
}

// Reads headers and passes over the data. item handles the tag and the skip to the end, body the
// contents. With recurse set, cells and structs are filled with the headers of their elements, and
// opaque values are loaded in full.
struct HeaderReader {
    qoStreamRec_tag* s;
    bool recurse;

    // A null offset means the current position, which nested items use. whole_size may be null.
    ArrayHandle item(const std::uint64_t* offset, std::uint64_t* whole_size, char* name_buffer, int depth);
    ArrayHandle body(Frame& f, char* name_buffer);
    ArrayHandle opaqueHeader(Frame& f, const Flags& fl, char* name_buffer);
};

// An opaque value is listed as its class instance (a registered class, or a
// placeholder of the "unknown" class); with recursion it is loaded from its
// saved form, and is empty when it does not load.
ArrayHandle HeaderReader::opaqueHeader(Frame& f, const Flags& fl, char* name_buffer)
{
    const std::string name = readNameText(f);
    if (name_buffer != nullptr) {
        std::memcpy(name_buffer, name.c_str(), name.size() + 1);
    }
    ClassLookup found = lookUpClass(f);
    const std::string& type_system = found.type_system;
    auto& seams = matrix::detail::array_item_seams();
    auto subsystem = matrix::detail::opaque_seams().subsystem_name;
    // The saved form is left unread, as item skips to the end of the value anyway.
    if (found.not_on_this_thread) {
        return emptyDouble();
    }
    ArrayHandle instance = std::move(found.instance);
    const bool global = (fl.word & stored_flags::global) != 0;
    if (global) {
        // instance can't be null here, since the only case without one has just returned.
        instance->set_flag(matrix::flags::from_global_workspace);
    }
    if (!recurse) {
        return instance;
    }
    // The saved form is needed in full and not as a header, so the full reader takes over on the
    // same stream and inside the same frame.
    Reader r{s};
    ArrayHandle saved = r.nested(f);
    if (seams.opaque_load == nullptr) {
        return ArrayHandle();
    }
    const std::u16string file = api::qoGetStreamFileName(s);
    const char* sub = subsystem != nullptr ? subsystem(instance.get()) : nullptr;
    ryArray_tag* field = hasSubsystemSlots(s) ? getSubsystemField(s, sub != nullptr ? sub : type_system.c_str(), 1)
                                              : nullptr;
    ArrayHandle value(seams.opaque_load(instance.get(), saved.get(), &field, file.c_str()));
    // A failed load gives an empty handle and no error here, unlike in Reader::opaque. The flag is
    // set again because value may be another array than instance.
    if (value && global) {
        value->set_flag(matrix::flags::from_global_workspace);
    }
    return value;
}

ArrayHandle HeaderReader::item(const std::uint64_t* offset, std::uint64_t* whole_size, char* name_buffer, int depth)
{
    if (depth > max_nesting_depth) {
        raise<WrongSize>(s, status_malformed, std::uint64_t(max_nesting_depth), std::uint64_t(depth));
    }
    qoItem tag{};
    readMatrixTag(s, &tag, offset);
    // Taken before the contents are read, for the skip at the end of this method.
    const std::uint64_t inflated_at_start = isDecompressing(s->gzip_) ? gzipDecompressedTotal(s->gzip_) : 0;
    Frame f{s, s->offset_, 0, depth};
    if (matrix::checked::add_overflows(f.start, tag.size, &f.end)) {
        raise<WrongSize>(s, status_malformed, no_limit - f.start, tag.size);
    }
    ArrayHandle result;
    // An item of size 0 gives an empty handle, but its tag still counts in whole_size.
    if (tag.size != 0) {
        result = body(f, name_buffer);
    }
    resetNameBuffers(s);
    // Runs whatever body has read, so the stream stands at the following item and the loop in
    // nestedHeaders can go straight on.
    skipToItemEnd(s, tag.size, f.start, depth, inflated_at_start);
    if (whole_size != nullptr) {
        *whole_size = tag.size + tagWidth(s);
    }
    return result;
}

ArrayHandle HeaderReader::body(Frame& f, char* name_buffer)
{
    const Flags fl = readFlags(f);
    if (fl.c == ryOPAQUE_CLASS) {
        return opaqueHeader(f, fl, name_buffer);
    }
    const std::vector<std::uint64_t> dims = readDims(f);
    const std::string name = readNameText(f);
    if (name_buffer != nullptr) {
        std::memcpy(name_buffer, name.c_str(), name.size() + 1);
    }
    const bool global = (fl.word & stored_flags::global) != 0;
    ArrayHandle a;
    // Reads count child headers one after the other. item reads each child's tag itself, so the
    // caller must have consumed all that comes before the first child.
    auto nestedHeaders = [&](std::uint64_t count) {
        if (count > f.left() / tagWidth(s)) {
            raise<WrongSize>(s, status_malformed, f.left(), count);
        }
        std::vector<ArrayHandle> out;
        out.reserve(f.reserveFor(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            if (f.left() == 0) {
                raise<WrongSize>(s, status_malformed, std::uint64_t{0}, tagWidth(s));
            }
            out.push_back(item(nullptr, nullptr, nullptr, f.depth + 1));
            // item doesn't know the parent's end, so a child that ran past it is caught here,
            // after each step.
            f.finish();
        }
        return out;
    };
    switch (fl.c) {
    case ryCELL_CLASS:
    case ryFUNCTION_CLASS: {
        if (!recurse) {
            a = dataless(fl.c, dims);
            break;
        }
        // The children of a function handle are read as well and so checked, though only a header
        // without data is returned for it.
        std::vector<ArrayHandle> elements = nestedHeaders(elementCount(f, dims));
        if (fl.c == ryFUNCTION_CLASS) {
            a = dataless(fl.c, dims);
            break;
        }
        a = adopt(matrix::detail::do_create_cell(dims));
        for (std::size_t i = 0; i < elements.size(); ++i) {
            api::rySetCell(a.get(), static_cast<ztIndex>(i), elements[i].release());
        }
        break;
    }
    case rySTRUCT_CLASS:
    case ryOBJECT_CLASS: {
        std::string class_name;
        if (fl.c == ryOBJECT_CLASS) {
            class_name = readNameText(f);
            if (class_name.empty()) {
                raise<InvalidOpaqueData>(s);
            }
        }
        const std::vector<std::string> names = readFieldNames(f);
        std::vector<const char*> pointers;
        pointers.reserve(names.size());
        for (const std::string& n : names) {
            pointers.push_back(n.c_str());
        }
        std::vector<ArrayHandle> values;
        // Without fields there are no values to read, and the divisions by names.size() below are
        // never reached.
        if (recurse && !names.empty()) {
            std::uint64_t count = 0;
            if (matrix::checked::mul_overflows(elementCount(f, dims), names.size(), &count)) {
                raise<WrongSize>(s, status_malformed, f.left(), no_limit);
            }
            values = nestedHeaders(count);
            a = adopt(matrix::detail::do_create_struct(dims, pointers));
            for (std::size_t k = 0; k < values.size(); ++k) {
                // The same order as in Reader::structs: quotient for the element, remainder for
                // the field.
                api::rySetFieldByNumber(a.get(), static_cast<ztIndex>(k / names.size()),
                                        static_cast<int>(k % names.size()), values[k].release());
            }
        } else {
            // No element storage: the fields of an empty struct, then the
            // stored dimensions.
            const std::uint64_t none[2] = {0, 0};
            // Made as 0 x 0 with the field names and then given its dimensions, so that a large
            // struct array can be listed without storage for its elements.
            a = adopt(matrix::detail::do_create_struct(none, pointers));
            a->set_dimensions(dims.data(), dims.size());
        }
        // An empty class_name means a plain struct, because objects with an empty name were
        // refused above.
        if (!class_name.empty() && api::rySetClassName(a.get(), class_name.c_str()) != 0) {
            raise<Exception>(s, status_malformed);
        }
        break;
    }
    default: {
        const ryClassID cls = headerClass(fl);
        // A complex bit on char or logical data is ignored, since the header's type code has no
        // such form for them here.
        const bool complex = (fl.word & stored_flags::complex) != 0 && cls != ryCHAR_CLASS && cls != ryLOGICAL_CLASS;
        if (fl.c == stored_class::sparse || (fl.word & stored_flags::sparse) != 0) {
            if (dims.size() != 2) {
                raise<WrongSize>(s, status_malformed, std::uint64_t{2}, std::uint64_t(dims.size()));
            }
            // The column starts are there to be counted (a zeroed block of
            // N + 1, so the stored-entry count answers 0), but only once
            // the stream has shown the bytes of that many entries.
            const Sub ir = f.tag();
            (void)f.dataGrowing(ir);
            const Sub jc = f.tag();
            // A type that isn't an integer index is measured as if it had 8-byte entries, so the
            // size test below still applies.
            const std::uint64_t unit = integerUnit(jc.type) == 0 ? 8 : integerUnit(jc.type);
            // For 3 columns in 4-byte entries the size must be 16. The largest column count is
            // refused first, as adding 1 to it would wrap.
            if (dims[1] == no_limit || jc.size != (dims[1] + 1) * unit) {
                raise<WrongSize>(s, status_malformed, (dims[1] + 1) * unit, jc.size);
            }
            (void)f.dataGrowing(jc);
            // Sparse data of other classes is listed as double, just as Reader::numeric would read
            // it.
            const ryClassID sparse_cls = cls == ryLOGICAL_CLASS || cls == rySINGLE_CLASS ? cls : ryDOUBLE_CLASS;
            a = ArrayHandle(new ryArray_tag(sparse_cls + (complex ? 32 : 0), dims[0], dims[1], 0, false));
        } else {
            // Adding 32 to the class marks the type code as complex: double, 6, becomes 38.
            a = dataless(cls + (complex ? 32 : 0), dims);
        }
        break;
    }
    }
    if (a && global) {
        a->set_flag(matrix::flags::from_global_workspace);
    }
    return a;
}

}  // namespace

ArrayHandle readArray(qoStreamRec_tag* s, const qoItem& tag, char* name_buffer, int depth)
{
    // The caller has read the tag, so the stream must stand right behind it.
    if (tag.type != item_type::array) {
        raise<WrongTagInContainerArray>(s);
    }
    // A missing array isn't an error; name_buffer is left as it was in that case.
    if (tag.size == 0) {
        return ArrayHandle();
    }
    Reader r{s};
    try {
        ArrayHandle a = r.array(tag, name_buffer, depth);
        resetNameBuffers(s);
        return a;
    } catch (...) {
        // The name buffers are reset on the failing path too, so the stream keeps no trace of a
        // read that was broken off.
        resetNameBuffers(s);
        throw;
    }
}

ryArray_tag* readArrayItem(qoStreamRec_tag* s, const qoItem& tag, char* name_buffer)
{
    // Cleared first, so that a missing array or a failed read leaves an empty name and not an old
    // one.
    if (name_buffer != nullptr) {
        name_buffer[0] = '\0';
    }
    // The caller owns the returned array; null means a missing one.
    return readArray(s, tag, name_buffer, 0).release();
}

}  // namespace matrix::serialize

namespace matrix::serialize {

ArrayHandle readArrayHeader(qoStreamRec_tag* s, qoItem* item, const std::uint64_t* offset, bool recurse, int depth)
{
    HeaderReader r{s, recurse};
    // Taken from the item before it is updated, and must have name_buffer_bytes of room if it
    // isn't null.
    char* const name_buffer = item->nameBuffer;
    if (name_buffer != nullptr) {
        name_buffer[0] = '\0';
    }
    std::uint64_t whole = 0;
    try {
        ArrayHandle a = r.item(offset, &whole, name_buffer, depth);
        // Written only after a successful read. The size now includes the tag, so adding it to the
        // item's offset gives the offset of the next one, for an uncompressed item.
        item->type = item_type::array;
        item->size = whole;
        return a;
    } catch (...) {
        resetNameBuffers(s);
        throw;
    }
}

ArrayHandle getMatrixHeader(qoStreamRec_tag* s, qoItem* item, std::uint64_t offset, bool recurse)
{
    return readArrayHeader(s, item, &offset, recurse, 0);
}

ArrayHandle getMatrixHeaderAtCurrentOffset(qoStreamRec_tag* s, qoItem* item, bool recurse)
{
    // The null offset makes readMatrixTag read from where the stream stands.
    return readArrayHeader(s, item, nullptr, recurse, 0);
}

void getBasicHeader(qoStreamRec_tag* s, BasicVariableInfo& info, const std::uint64_t* offset)
{
    qoItem tag{};
    // offset may be null here too, with the same meaning as in HeaderReader::item.
    readMatrixTag(s, &tag, offset);
    const std::uint64_t inflated_at_start = isDecompressing(s->gzip_) ? gzipDecompressedTotal(s->gzip_) : 0;
    Frame f{s, s->offset_, 0, 0};
    if (matrix::checked::add_overflows(f.start, tag.size, &f.end)) {
        raise<WrongSize>(s, status_malformed, no_limit - f.start, tag.size);
    }
    if (tag.size != 0) {
        const Flags fl = readFlags(f);
        const ryClassID cls = headerClass(fl);
        // Filled as a copy and moved back at the end, so a malformed header leaves the caller's
        // info unchanged.
        BasicVariableInfo out = info;
        out.complex = (fl.word & stored_flags::complex) != 0;
        out.sparse = (fl.word & stored_flags::sparse) != 0;
        out.global = (fl.word & stored_flags::global) != 0;
        if (fl.c == ryOPAQUE_CLASS) {
            out.name = readNameText(f);
            const std::string type_system = readNameText(f);
            // The type-system name is read to be checked and to get to the class name behind it;
            // it isn't reported.
            if (type_system.empty()) {
                raise<InvalidOpaqueData>(s);
            }
            out.class_name = readNameText(f);
        } else {
            const std::vector<std::uint64_t> dims = readDims(f);
            out.number_of_dimensions = dims.size();
            // Appended to what info already holds, so a caller that reuses one object must clear
            // dimensions and field_names between reads.
            out.dimensions.insert(out.dimensions.end(), dims.begin(), dims.end());
            out.name = readNameText(f);
            out.class_name = matrix::detail::class_name_table[cls == ryOBJECT_CLASS ? 18 : cls].text;
            if (fl.c == ryOBJECT_CLASS) {
                // The stored class name of an object is only checked for presence; class_name
                // keeps the entry from the table.
                if (readNameText(f).empty()) {
                    raise<InvalidOpaqueData>(s);
                }
            } else if (fl.c == rySTRUCT_CLASS) {
                const std::vector<std::string> names = readFieldNames(f);
                out.number_of_fields = names.size();
                out.field_names.insert(out.field_names.end(), names.begin(), names.end());
            }
        }
        info = std::move(out);
    }
    // These two steps run for empty items as well, leaving the stream ready for the next variable.
    resetNameBuffers(s);
    skipToItemEnd(s, tag.size, f.start, 0, inflated_at_start);
}

}  // namespace matrix::serialize

namespace matrix::detail::noninlined::ry_array_api {

namespace {
// Runs a header read and turns its result into a status, for callers that don't take exceptions.
// Stream errors and lack of memory become numbers; other exceptions pass through.
template <class Read>
int headerStatus(qoItem* item, Read read)
{
    try {
        matrix::serialize::ArrayHandle a = read();
        ryArray_tag* handed = a.release();
        // A missing array stays null and has no scope to change. Otherwise the array is handed out
        // as a temporary.
        if (handed != nullptr) {
            matrix::detail::enter_temporary_scope(handed);
        }
        // Set only on success, so a failed read leaves the item's data pointer alone.
        item->data = handed;
        return 0;
    } catch (const matrix::serialize::Exception& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return matrix::serialize::status_out_of_memory;
    }
}
}  // namespace

int qoGetMatrixHeader(qoStreamRec_tag* s, qoItem* item, std::uint64_t offset, int recurse)
{
    if (s == nullptr || item == nullptr) {
        return matrix::serialize::status_malformed;
    }
    // The lambda captures by reference, which is sound because headerStatus calls it before this
    // function returns.
    return headerStatus(item, [&] { return matrix::serialize::getMatrixHeader(s, item, offset, recurse != 0); });
}

int qoGetMatrixHeaderAtCurrentOffset(qoStreamRec_tag* s, qoItem* item, int recurse)
{
    if (s == nullptr || item == nullptr) {
        return matrix::serialize::status_malformed;
    }
    return headerStatus(item, [&] { return matrix::serialize::getMatrixHeaderAtCurrentOffset(s, item, recurse != 0); });
}

}  // namespace matrix::detail::noninlined::ry_array_api

int qoGetBasicHeaderInfo(qoStreamRec_tag* s, BasicVariableInfo& info, const std::uint64_t* offset)
{
    if (s == nullptr) {
        return matrix::serialize::status_malformed;
    }
    try {
        matrix::serialize::getBasicHeader(s, info, offset);
        // 0 stands for success. A null stream, checked above, gives the malformed status without a
        // read.
        return 0;
    } catch (const matrix::serialize::EndOfFile&) {
        // Running out of items is the normal end of a listing, so it answers 0 as well. This
        // handler has to come before the one for Exception to have any effect.
        return 0;
    } catch (const matrix::serialize::Exception& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return matrix::serialize::status_out_of_memory;
    }
}
