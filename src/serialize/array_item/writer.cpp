/*
 * Turns an array and everything nested in it into sub-elements of a stream by running the same
 * Writer code twice: once to add up sizes, once to put bytes. sizeArrayItem fills a per-thread
 * Plan with sizes, storage types and saved opaque values in the order they are met, and
 * writeArrayItem consumes them by running counters. Control goes from arrayItem to body, which
 * writes flags, dimensions and name and then picks the data method; cells, fields, handles and
 * opaque values come back through element. Both passes must visit the same items in the same
 * order.
 */
#include "serialize/array_item/writer.h"

#include <unicode/ucnv.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "access/accessors.h"
#include "core/array.h"
#include "core/class_ops.h"
#include "core/checked_math.h"
#include "errors/raise.h"
#include "i18n/converter.h"
#include "memory/destroy.h"
#include "serialize/array_item/format.h"
#include "serialize/item.h"
#include "serialize/stream.h"
#include "serialize/stream_exception.h"
#include "serialize/subsystem.h"
#include "ry/serialize.h"
#include "shape/colon.h"

namespace matrix::serialize {

namespace {

using namespace array_item;
namespace api = matrix::detail::noninlined::ry_array_api;

// The largest count or sparse index that the 32-bit words of the 8-byte-tag layout can hold.
constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();

// What the sizing pass learnt, in the order the writing pass needs it: the
// size of every array item (pre-order) and the storage types of every
// double array's parts.
struct Plan {
    // Null marks a spare plan that planFor may hand to another stream.
    qoStreamRec_tag* stream = nullptr;
    // Compared by address in writeArrayItem to tell whether the plan was made for the array now
    // being written.
    const ryArray_tag* top = nullptr;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint8_t> choices;  // real type | imaginary type << 4
    // Zero until the writing pass takes its first entry, which is how writeArrayItem knows that a
    // plan has not been used yet.
    std::size_t next_size = 0;
    std::size_t next_choice = 0;
    // Saved forms of opaque values, made once by the sizing pass.
    std::vector<std::unique_ptr<ryArray_tag, void (*)(ryArray_tag*)>> saved;
    std::size_t next_saved = 0;
};

// One plan per stream being written on this thread (a nested stream, for
// subsystem data, may be sized while an outer one is being written).
thread_local std::vector<std::unique_ptr<Plan>> t_plans;

// Finds the stream's own plan, else takes over the first spare one, else adds one. The plans sit
// behind unique_ptr, so a Plan reference held by an outer Writer stays valid when a nested stream
// makes the vector grow.
Plan& planFor(qoStreamRec_tag* s)
{
    Plan* spare = nullptr;
    for (auto& p : t_plans) {
        if (p->stream == s) {
            return *p;
        }
        if (p->stream == nullptr && spare == nullptr) {
            spare = p.get();
        }
    }
    if (spare == nullptr) {
        t_plans.push_back(std::make_unique<Plan>());
        spare = t_plans.back().get();
    }
    spare->stream = s;
    return *spare;
}

// A finished plan keeps its storage for the next write on this thread.
void dropPlan(qoStreamRec_tag* s)
{
    for (auto& p : t_plans) {
        if (p->stream == s) {
            p->stream = nullptr;
            p->top = nullptr;
            // clear keeps the capacity of the vectors. The counters stay as they are, since
            // sizeArrayItem zeroes them before the plan is used again.
            p->sizes.clear();
            p->choices.clear();
            p->saved.clear();
            return;
        }
    }
}

struct ArrayDestroy {
    void operator()(ryArray_tag* a) const { matrix::destroyArray(a); }
};
using Owned = std::unique_ptr<ryArray_tag, ArrayDestroy>;

// For blocks from std::malloc, which must go back through std::free and not delete.
struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeBlock>;

[[noreturn]] void raiseP64() { ryErrMsgId(NUMORA::legacy_two_part::p64bitsize()); }

// The number of values held in the data. For a sparse array this is the last column offset, so 3
// columns with offsets 0, 2, 2, 5 hold 5 values; for a full array it is the element count.
std::uint64_t storedCount(const ryArray_tag* a)
{
    if (a->is_sparse()) {
        return static_cast<const std::uint64_t*>(a->word2_)[a->get_n()];
    }
    return a->numel();
}

const std::uint64_t* sparseIr(const ryArray_tag* a) { return static_cast<const std::uint64_t*>(a->word1_); }
// There are get_n() + 1 column offsets, and the last one is the number of stored values.
const std::uint64_t* sparseJc(const ryArray_tag* a) { return static_cast<const std::uint64_t*>(a->word2_); }



// Legacy characters: the code units in the local code page, one 16-bit unit
// per character (lead byte * 256 + trail byte for a double-byte one).
std::vector<std::uint16_t> toCodePageUnits(const char16_t* units, std::uint64_t n)
{
    UConverter* conv = Tarnwheel::I18N::UnicodeConverterX::getThreadSpecific(nullptr);
    std::vector<std::uint16_t> out;
    out.reserve(static_cast<std::size_t>(n));
    char bytes[16];
    std::uint64_t i = 0;
    while (i < n) {
        std::int32_t len = 1;
        // A high surrogate followed by a low one is converted as one character; a lone surrogate
        // goes to the converter by itself.
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            len = 2;
        }
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(conv);
        const std::int32_t got = ucnv_fromUChars(conv, bytes, sizeof bytes, reinterpret_cast<const UChar*>(units + i),
                                                 len, &status);
        // Only one or two bytes fit the 16-bit unit, so a character that needs more is refused
        // along with one the converter rejects.
        if (U_FAILURE(status) || got < 1 || got > 2) {
            ryErrMsgId(NUMORA::NufFile::UnsupportedCharacters());
        }
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        // Bytes 0x82 0xA0 become 130 * 256 + 160 = 33440; a single byte is stored as it is.
        out.push_back(got == 1 ? b0 : static_cast<std::uint16_t>(b0 * 256 + static_cast<unsigned char>(bytes[1])));
        i += static_cast<std::uint64_t>(len);
    }
    // The dimensions count one unit per element. A surrogate pair that converts yields one unit
    // for two, which leaves out shorter than n and is refused here.
    if (out.size() != n) {
        ryErrMsgId(NUMORA::NufFile::UnsupportedCharacters());
    }
    return out;
}

// One pass over one array, with sizing telling which. width is the tag size in bytes: 8 selects
// 32-bit header words, dimensions and sparse indices, any other value the 64-bit ones. permission
// allows double data to be stored as integers. The methods return 0 or a status and add the space
// they occupy to total.
struct Writer {
    qoStreamRec_tag* s;
    bool permission;
    bool sizing;
    std::uint32_t width;
    Plan& plan;

    std::uint64_t space(std::uint64_t n) const { return subElementSpace(n, width); }

    // One plain sub-element.
    int put(std::uint32_t type, const void* data, std::uint64_t size, std::uint64_t& total)
    {
        // Counted in both passes. The sizing pass returns before data is looked at, so callers may
        // give null together with a nonzero size there.
        total += space(size);
        if (sizing) {
            return 0;
        }
        qoItem it{};
        it.type = type;
        it.size = size;
        it.data = const_cast<void*>(data);
        return api::qoPutItem(s, &it, nullptr);
    }

    int arrayItem(const ryArray_tag* a, const char* name, std::uint64_t& total, int depth);
    int body(const ryArray_tag* a, const char* name, std::uint64_t& total, int depth);
    int element(const ryArray_tag* e, std::uint64_t& total, int depth);
    int numericData(const ryArray_tag* a, std::uint64_t& total);
    int charData(const ryArray_tag* a, std::uint64_t& total);
    int fields(const ryArray_tag* a, std::uint64_t& total, int depth);
    int opaque(const ryArray_tag* a, std::uint64_t& total, int depth);
};

// A nested array item, tag included: sized (and its size recorded) in the
// sizing pass, written from the recorded size in the writing pass.
int Writer::element(const ryArray_tag* e, std::uint64_t& total, int depth)
{
    // Class 0 has no stored form; such an element is written as the empty
    // double it reads back as, so one stray value does not lose its parent.
    Owned replacement;
    if (e != nullptr && e->class_id_ == ryUNKNOWN_CLASS) {
        const std::uint64_t dims[2] = {0, 0};
        // Must live until arrayItem returns, so it is owned at function level. Both passes make
        // the same replacement, which keeps the recorded size valid.
        replacement.reset(new ryArray_tag(ryDOUBLE_CLASS, 0, true, dims, 2));
        e = replacement.get();
    }
    if (sizing) {
        // arrayItem adds only the content, and the tag in front takes width bytes more: content of
        // 48 bytes with 8-byte tags adds 56 to the parent.
        std::uint64_t size = 0;
        const int rc = arrayItem(e, nullptr, size, depth);
        if (rc != 0) {
            return rc;
        }
        total += width + size;
        return 0;
    }
    qoItem tag{};
    tag.type = item_type::array;
    // Read without advancing, because arrayItem moves next_size on when it starts on this same
    // item.
    tag.size = plan.sizes[plan.next_size];
    if (writeTag(s, &tag) != 0) {
        return status_short_write;
    }
    total += width + tag.size;
    return arrayItem(e, nullptr, total, depth);
}

int Writer::arrayItem(const ryArray_tag* a, const char* name, std::uint64_t& total, int depth)
{
    // The top array has depth 0 and each nested element is one deeper. The check comes before a
    // size entry is made or taken.
    if (depth > max_nesting_depth) {
        return status_malformed;
    }
    std::size_t index = 0;
    if (sizing) {
        // An index is kept, not a reference, since sizing nested items appends to the same vector
        // and can move its storage. The slot is reserved before the children are sized: a cell
        // with two numeric elements gets entry 0 and they get 1 and 2.
        index = plan.sizes.size();
        plan.sizes.push_back(0);
    } else {
        ++plan.next_size;
    }
    // A missing array has no sub-elements, and its recorded size stays 0.
    if (a == nullptr) {
        return 0;
    }
    std::uint64_t size = 0;
    int rc = 0;
    // A colon object is written as the range it stands for.
    if (a->has_flag(matrix::flags::colon_object)) {
        // The expansion is made anew in each pass and lives just long enough for body to use it.
        Owned expanded(api::ryExpandColonObj(a));
        if (!expanded) {
            return status_out_of_memory;
        }
        rc = body(expanded.get(), name, size, depth);
    } else {
        rc = body(a, name, size, depth);
    }
    if (rc != 0) {
        return rc;
    }
    if (sizing) {
        plan.sizes[index] = size;
    }
    total += size;
    return 0;
}

// Settles how the class appears in the stream before anything is put. c is the array's own class
// and stored the form that selects the layout; they differ for logical, void, object and sparse
// double arrays.
int Writer::body(const ryArray_tag* a, const char* name, std::uint64_t& total, int depth)
{
    const int c = a->class_id_;
    std::uint64_t flags = 0;
    std::uint32_t stored = 0;
    bool empty_double = false;
    switch (c) {
    case ryLOGICAL_CLASS:
        stored = a->is_sparse() ? stored_class::sparse : stored_class::uint8;
        flags = stored | stored_flags::logical | (a->is_sparse() ? stored_flags::sparse : 0);
        break;
    case ryVOID_CLASS:
        // The empty class has no layout of its own; it is stored as the
        // empty double it stands for.
        stored = stored_class::double_;
        flags = stored;
        empty_double = true;
        break;
    case ryOBJECT_CLASS:
        // Objects carry one class number in the flags word and another in stored, which steers the
        // switch below to the branch that writes a class name before the fields.
        stored = stored_class::object_alt;
        flags = stored_class::object;
        break;
    default:
        if (c == ryUNKNOWN_CLASS || !matrix::detail::has_class_row(c)) {
            return status_malformed;
        }
        stored = static_cast<std::uint32_t>(c);
        if (c == ryDOUBLE_CLASS && a->is_sparse()) {
            stored = stored_class::sparse;
        }
        flags = stored | (a->is_sparse() ? stored_flags::sparse : 0);
        break;
    }
    if (a->has_flag(matrix::flags::from_global_workspace)) {
        flags |= stored_flags::global;
    }
    if (!empty_double && a->is_complex()) {
        flags |= stored_flags::complex;
    }
    std::uint64_t nnz = 0;
    if (a->is_sparse()) {
        nnz = storedCount(a);
        // The header gives at least 1 for a sparse array, while numericData still writes the true
        // number of values.
        if (nnz == 0) {
            nnz = 1;
        }
        // Tested before the cast to 32 bits below, which would drop the high bits.
        if (width == 8 && nnz > max_u32) {
            raiseP64();
        }
    }
    int rc = 0;
    if (width == 8) {
        const std::uint32_t words[2] = {static_cast<std::uint32_t>(flags), static_cast<std::uint32_t>(nnz)};
        rc = put(item_type::uint32, words, 8, total);
    } else {
        const std::uint64_t words[2] = {flags, nnz};
        rc = put(item_type::uint64, words, 16, total);
    }
    if (rc != 0) {
        return rc;
    }

    // Opaque values get no dimensions sub-element; their type system and class name follow the
    // array name instead.
    if (c != ryOPAQUE_CLASS) {
        const std::size_t nd = empty_double ? 2 : a->number_of_dims();
        if (width == 8) {
            std::int32_t small[8];
            std::vector<std::int32_t> big;
            // Up to 8 dimensions use the stack array. Beyond that the comma expression first grows
            // the vector and then yields its storage.
            std::int32_t* d = nd <= 8 ? small : (big.resize(nd), big.data());
            for (std::size_t i = 0; i < nd; ++i) {
                const std::uint64_t v = empty_double ? 0 : a->dim(i);
                // Dimensions are signed 32-bit values in this layout, so 2147483647 is the largest
                // accepted. A larger one ends in a status, unlike an oversized count, which
                // raises.
                if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                    return status_short_write;
                }
                d[i] = static_cast<std::int32_t>(v);
            }
            rc = put(item_type::int32, d, 4 * nd, total);
        } else {
            std::uint64_t small[8];
            std::vector<std::uint64_t> big;
            std::uint64_t* d = nd <= 8 ? small : (big.resize(nd), big.data());
            for (std::size_t i = 0; i < nd; ++i) {
                d[i] = empty_double ? 0 : a->dim(i);
            }
            rc = put(item_type::uint64, d, 8 * nd, total);
        }
        if (rc != 0) {
            return rc;
        }
    }
    // Nested items come with a null name and still get the sub-element, with length 0, so the
    // sequence of sub-elements does not depend on the name.
    rc = put(item_type::int8, name, name == nullptr ? 0 : std::strlen(name), total);
    if (rc != 0) {
        return rc;
    }

    if (empty_double) {
        // With integer storage allowed, this is the type chooseStorageClass gives for no values.
        // Neither pass touches plan.choices for it.
        return put(permission ? item_type::uint8 : item_type::double_, nullptr, 0, total);
    }
    switch (stored) {
    case stored_class::cell:
    case stored_class::function_handle: {
        const std::uint64_t n = a->numel();
        if (c == ryCELL_CLASS) {
            // A null slot is passed on as it is; element then writes a tag of size 0 for it.
            auto* const* slots = static_cast<ryArray_tag* const*>(a->pdata_);
            for (std::uint64_t i = 0; i < n; ++i) {
                rc = element(slots[i], total, depth + 1);
                if (rc != 0) {
                    return rc;
                }
            }
            return 0;
        }
        auto to_struct = matrix::detail::array_item_seams().handle_to_saved_struct;
        if (to_struct == nullptr) {
            return status_malformed;
        }
        const std::u16string key = api::qoGetStreamFileName(s);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Handle payloads lie 32 bytes apart, so the one at index 2 starts at byte 64. The
            // struct made from each is owned here, made in both passes and destroyed once its
            // element is done.
            const void* payload = static_cast<const unsigned char*>(a->pdata_) + 32 * i;
            Owned saved(to_struct(payload, key.c_str()));
            if (!saved) {
                return status_malformed;
            }
            rc = element(saved.get(), total, depth + 1);
            if (rc != 0) {
                return rc;
            }
        }
        return 0;
    }
    case stored_class::struct_: return fields(a, total, depth);
    case stored_class::object_alt: {
        const char* cname = api::ryGetClassName(a);
        rc = put(item_type::int8, cname, cname == nullptr ? 0 : std::strlen(cname), total);
        return rc != 0 ? rc : fields(a, total, depth);
    }
    case stored_class::opaque: return opaque(a, total, depth);
    case stored_class::char_: return charData(a, total);
    default: return numericData(a, total);
    }
}

// Puts sparse row indices and column offsets first, then the real values, then the imaginary ones
// of a complex array. Full double data may shrink to an integer type, chosen separately for each
// part in the sizing pass and taken from the Plan in the writing pass.
int Writer::numericData(const ryArray_tag* a, std::uint64_t& total)
{
    int rc = 0;
    const bool sparse = a->is_sparse();
    if (sparse) {
        const std::uint64_t nnz = storedCount(a);
        const std::uint64_t ncols = a->get_n();
        std::uint64_t njc = 0;
        // There is one offset more than there are columns, so 3 columns need 4. The largest 64-bit
        // column count would wrap to 0.
        if (matrix::checked::add_overflows(ncols, 1u, &njc)) {
            return status_short_write;
        }
        const std::uint64_t* parts[2] = {sparseIr(a), sparseJc(a)};
        const std::uint64_t counts[2] = {nnz, njc};
        for (int k = 0; k < 2; ++k) {
            if (width == 8) {
                // 32-bit copies; a value that does not fit cannot be stored.
                for (std::uint64_t i = 0; i < counts[k]; ++i) {
                    if (parts[k][i] > max_u32) {
                        raiseP64();
                    }
                }
                // The range check has run by now in both passes; sizing needs the byte count and
                // no copy.
                if (sizing) {
                    total += space(4 * counts[k]);
                    continue;
                }
                // The extra byte keeps a zero count from asking for 0 bytes, where malloc may
                // return null without having failed.
                Block copy(std::malloc(static_cast<std::size_t>(counts[k] * 4 + 1)));
                if (!copy) {
                    return status_out_of_memory;
                }
                auto* p = static_cast<std::uint32_t*>(copy.get());
                for (std::uint64_t i = 0; i < counts[k]; ++i) {
                    p[i] = static_cast<std::uint32_t>(parts[k][i]);
                }
                rc = put(item_type::int32, p, 4 * counts[k], total);
            } else {
                rc = put(item_type::int64, parts[k], 8 * counts[k], total);
            }
            if (rc != 0) {
                return rc;
            }
        }
    }
    const std::uint64_t n = storedCount(a);
    const int c = a->class_id_;
    std::uint32_t real_type = ownType(c);
    std::uint32_t imag_type = real_type;
    const bool complex = a->is_complex();
    // Must come out the same in both passes, because the writing pass takes a choice exactly where
    // the sizing pass stored one.
    const bool narrowable = permission && c == ryDOUBLE_CLASS && !sparse;
    if (narrowable) {
        if (sizing) {
            const auto* d = static_cast<const double*>(a->pdata_);
            // Real and imaginary doubles alternate in memory, so each part is scanned from its own
            // start in steps of 2.
            real_type = chooseStorageClass(d, n, complex ? 2 : 1);
            imag_type = complex ? chooseStorageClass(d + 1, n, 2) : 0;
            // Each type fits in 4 bits. A uint16 (4) real part with a uint8 (2) imaginary part
            // packs to 4 + 2 * 16 = 36, and the writing pass gets back 36 & 15 = 4 and 36 >> 4 =
            // 2.
            plan.choices.push_back(static_cast<std::uint8_t>(real_type | (imag_type << 4)));
        } else {
            const std::uint8_t choice = plan.choices[plan.next_choice++];
            real_type = choice & 0xF;
            imag_type = choice >> 4;
        }
    }
    // Bytes of one real or one imaginary value. A complex element holds both, hence the halving:
    // complex double gives 16 / 2 = 8.
    const std::uint64_t part_bytes = complex ? matrix::detail::element_size(a->type_code()) / 2
                                             : matrix::detail::element_size(c);
    if (sizing) {
        total += space(n * entryBytes(real_type));
        if (complex) {
            total += space(n * entryBytes(imag_type));
        }
        return 0;
    }
    const auto* data = static_cast<const unsigned char*>(a->pdata_);
    // Written straight from the array's own memory, as there are no planes to separate and no
    // values to narrow.
    if (!complex && real_type == ownType(c)) {
        return put(real_type, data, n * part_bytes, total);
    }
    // Separate planes (complex) and narrowed copies (integer storage of
    // double data) are made one part at a time.
    const std::uint32_t types[2] = {real_type, imag_type};
    for (int part = 0; part < (complex ? 2 : 1); ++part) {
        const std::uint64_t out_bytes = n * entryBytes(types[part]);
        // Holds the part at full width even when it will be narrowed, since the doubles are
        // gathered first and shrunk in place afterwards. Ten doubles bound for uint8 take 80 bytes
        // here and 10 bytes of data in the stream.
        Block block(std::malloc(static_cast<std::size_t>(n * part_bytes + 1)));
        if (!block) {
            return status_out_of_memory;
        }
        auto* out = static_cast<unsigned char*>(block.get());
        const std::uint64_t stride = complex ? 2 * part_bytes : part_bytes;
        for (std::uint64_t i = 0; i < n; ++i) {
            // For complex double the stride is 16, so imaginary value i is copied from byte 16 * i
            // + 8 to byte 8 * i.
            std::memcpy(out + i * part_bytes, data + i * stride + part * part_bytes, static_cast<std::size_t>(part_bytes));
        }
        if (types[part] != ownType(c)) {
            narrowDoubleInPlace(out, reinterpret_cast<const double*>(out), n, types[part]);
        }
        const int rc2 = put(types[part], out, out_bytes, total);
        if (rc2 != 0) {
            return rc2;
        }
    }
    return 0;
}

int Writer::charData(const ryArray_tag* a, std::uint64_t& total)
{
    const std::uint64_t n = a->numel();
    const auto* units = static_cast<const char16_t*>(a->pdata_);
    if ((s->flags_ & stream_flags::legacy_characters) != 0) {
        if (n == 0 || units == nullptr) {
            return put(item_type::uint16, nullptr, 0, total);
        }
        // Conversion runs in the sizing pass too, so an unsupported character raises before the
        // writing pass starts.
        const std::vector<std::uint16_t> converted = toCodePageUnits(units, n);
        return put(item_type::uint16, converted.data(), 2 * n, total);
    }
    bool wide = false;
    for (std::uint64_t i = 0; units != nullptr && i < n; ++i) {
        // One unit above 0x7F switches the whole array to UTF-16 at two bytes per unit. Up to 0x7F
        // the UTF-8 byte equals the code unit, so the text takes one byte per character.
        if (units[i] > 0x7F) {
            wide = true;
            break;
        }
    }
    if (wide) {
        return put(item_type::utf16, units, 2 * n, total);
    }
    // Sizing needs the count but not the bytes, so the narrowed copy is skipped.
    if (sizing || n == 0 || units == nullptr) {
        return put(item_type::utf8, nullptr, units == nullptr ? 0 : n, total);
    }
    char stack[1024];
    Block heap;
    char* bytes = stack;
    // Up to 1024 characters are narrowed on the stack; heap owns a larger buffer until put has
    // returned.
    if (n > sizeof stack) {
        heap.reset(std::malloc(static_cast<std::size_t>(n)));
        if (!heap) {
            return status_out_of_memory;
        }
        bytes = static_cast<char*>(heap.get());
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(units[i]);
    }
    return put(item_type::utf8, bytes, n, total);
}

int Writer::fields(const ryArray_tag* a, std::uint64_t& total, int depth)
{
    const std::uint64_t f = static_cast<std::uint64_t>(a->get_number_of_struct_fields());
    const char* const* names = a->get_struct_field_names();
    std::uint64_t longest = 0;
    for (std::uint64_t j = 0; j < f; ++j) {
        const std::uint64_t len = std::strlen(names[j]);
        longest = len > longest ? len : longest;
    }
    // All names share one slot width, derived from the longest, so a name can be found by its
    // index alone.
    const std::uint64_t slot = fieldNameSlot(f, longest, width);
    if (slot > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        raiseP64();
    }
    const std::int32_t slot32 = static_cast<std::int32_t>(slot);
    int rc = put(item_type::int32, &slot32, 4, total);
    if (rc != 0) {
        return rc;
    }
    const std::uint64_t block_bytes = f * slot;
    if (sizing) {
        total += space(block_bytes);
    } else {
        // Zero filling pads the shorter names. Name j starts at j * slot, so with a slot of 32 the
        // third name starts at byte 64.
        std::vector<char> block(static_cast<std::size_t>(block_bytes), '\0');
        for (std::uint64_t j = 0; j < f; ++j) {
            std::memcpy(block.data() + j * slot, names[j], std::strlen(names[j]));
        }
        rc = put(item_type::int8, block.data(), block_bytes, total);
        if (rc != 0) {
            // Lack of memory keeps its own status; other failures of this block are reported as a
            // short write.
            return rc == status_out_of_memory ? rc : status_short_write;
        }
    }
    const std::uint64_t n = a->numel();
    auto* const* values = static_cast<ryArray_tag* const*>(a->pdata_);
    if (f == 0 || values == nullptr) {
        return 0;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < f; ++j) {
            // The fields of one element lie together: with 3 fields, field 2 of element 1 is at 1
            // * 3 + 2 = 5.
            rc = element(values[i * f + j], total, depth + 1);
            if (rc != 0) {
                return rc;
            }
        }
    }
    return 0;
}

// Stores the type system name and class name, then the value's saved form as a nested item. The
// sizing pass obtains that form and parks it in the Plan, which owns it until the plan is dropped
// or reset.
int Writer::opaque(const ryArray_tag* a, std::uint64_t& total, int depth)
{
    auto& seams = matrix::detail::array_item_seams();
    // The type system as the array names it: a placeholder of a class that
    // was not present when it was read writes back the type system it came
    // with, not the "unknown" subsystem that keeps it.
    auto subsystem = matrix::detail::opaque_seams().subclass;
    if (seams.opaque_save == nullptr || subsystem == nullptr) {
        return status_malformed;
    }
    const char* type_system = subsystem(a);
    const std::string ts = type_system == nullptr ? "" : type_system;
    int rc = put(item_type::int8, ts.data(), ts.size(), total);
    if (rc != 0) {
        return rc;
    }
    const char* stored_name = api::ryGetClassName(a);
    std::string cname = stored_name == nullptr ? "" : stored_name;
    // The handler may supply another name to store, and an empty answer keeps the array's own. It
    // is asked in both passes, so the recorded size holds only while both answers have the same
    // length.
    if (auto* handler = matrix::detail::getUnknownClassSerializationHandler()) {
        std::string replaced = handler->storedClassName(cname);
        if (!replaced.empty()) {
            cname = std::move(replaced);
        }
    }
    rc = put(item_type::int8, cname.data(), cname.size(), total);
    if (rc != 0) {
        return rc;
    }
    // The subsystem saves the value once, in the sizing pass, recording
    // what it keeps in its field of the subsystem data; the writing pass
    // writes that same saved form, so its size is the size sized.
    if (sizing) {
        // field is borrowed from the stream's slot. opaque_save may leave holder alone or point it
        // at another array, and comparing the two afterwards tells whether there is something to
        // store.
        ryArray_tag* field = getSubsystemField(s, ts.c_str(), 1);
        ryArray_tag* holder = field;
        const std::u16string file = api::qoGetStreamFileName(s);
        ryArray_tag* saved = seams.opaque_save(const_cast<ryArray_tag*>(a), &holder, file.c_str());
        // Getting a itself back counts as no saved form, and a belongs to the caller, so it is not
        // destroyed. A new holder has no other owner yet and is freed here.
        if (saved == nullptr || saved == a) {
            if (holder != field) {
                matrix::destroyArray(holder);
            }
            return ts == "java" ? 4 : status_malformed;
        }
        // Owned from here on, so a failing setSubsystemField does not leak it. That call takes
        // over holder whatever its result.
        Owned kept(saved);
        if (holder != field) {
            rc = setSubsystemField(s, holder, ts.c_str(), 1);
            if (rc != 0) {
                return rc;
            }
        }
        plan.saved.emplace_back(kept.release(), &matrix::destroyArray);
        // The saved form is in the Plan before its content is sized, so opaque values nested in it
        // come later in plan.saved, which is the order next_saved follows.
        return element(plan.saved.back().get(), total, depth + 1);
    }
    const ryArray_tag* saved = plan.saved[plan.next_saved++].get();
    return element(saved, total, depth + 1);
}

}  // namespace

// Finds the range of the values, zero included, and picks a type that holds all of it. Values 0
// and 300 give uint16; -1 and 1 give int16; -1 and 40000 give int32, because 40000 is above 32767.
std::uint32_t chooseStorageClass(const double* values, std::uint64_t n, std::uint64_t stride)
{
    if (n == 0) {
        return item_type::uint8;
    }
    double lo = 0.0;
    double hi = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double v = values[i * stride];
        // Infinities, NaN, fractions and negative zero cannot come back from an integer, so one of
        // them keeps the whole part double. Negative zero equals 0.0 in a comparison and shows
        // only in its sign bit.
        if (!std::isfinite(v) || (v == 0.0 && std::signbit(v)) || v != std::trunc(v)) {
            return item_type::double_;
        }
        if (v > hi) {
            hi = v;
        } else if (v < lo) {
            lo = v;
        }
    }
    if (lo >= 0) {
        if (hi > 2147483647.0) {
            return item_type::double_;
        }
        if (hi > 65535.0) {
            return item_type::int32;
        }
        return hi > 255.0 ? item_type::uint16 : item_type::uint8;
    }
    if (lo >= -32768.0) {
        if (hi <= 32767.0) {
            return item_type::int16;
        }
        return hi <= 2147483647.0 ? item_type::int32 : item_type::double_;
    }
    if (lo >= -2147483648.0) {
        return hi <= 2147483647.0 ? item_type::int32 : item_type::double_;
    }
    return item_type::double_;
}

// On success the Plan stays in place for writeArrayItem, which relies on the array, its name and
// the storage choice being the same as here. A status or an exception drops it.
int sizeArrayItem(qoStreamRec_tag* s, qoItem* item, bool storage_choice)
{
    auto* a = static_cast<const ryArray_tag*>(item->data);
    Plan& plan = planFor(s);
    plan.top = a;
    plan.sizes.clear();
    plan.choices.clear();
    plan.saved.clear();
    plan.next_size = 0;
    plan.next_choice = 0;
    plan.next_saved = 0;
    Writer w{s, storage_choice, true, tagWidth(s), plan};
    // A NULL array is a missing array (size 0); class 0 has no stored form.
    if (a != nullptr && a->class_id_ == ryUNKNOWN_CLASS) {
        dropPlan(s);
        return status_malformed;
    }
    std::uint64_t size = 0;
    int rc = 0;
    try {
        rc = w.arrayItem(a, item->name, size, 0);
    } catch (...) {
        dropPlan(s);
        resetNameBuffers(s);
        throw;
    }
    resetNameBuffers(s);
    if (rc != 0) {
        dropPlan(s);
        return rc;
    }
    item->size = size;
    return 0;
}

int writeArrayItem(qoStreamRec_tag* s, qoItem* item)
{
    auto* a = static_cast<const ryArray_tag*>(item->data);
    bool found = false;
    for (auto& p : t_plans) {
        found = found || (p->stream == s && p->top == a && p->next_size == 0 && !p->sizes.empty());
    }
    if (!found) {
        // Sized through a copy, so item->size stays what the caller set.
        qoItem copy = *item;
        const int rc = sizeArrayItem(s, &copy, isFileStream(s) || isSequentialStream(s));
        if (rc != 0) {
            return rc;
        }
    }
    Plan& plan = planFor(s);
    // The storage choice is worked out again from the stream, as the Plan does not record it; the
    // sizing call must have been given the same answer.
    Writer w{s, isFileStream(s) || isSequentialStream(s), false, tagWidth(s), plan};
    std::uint64_t written = 0;
    int rc = 0;
    try {
        rc = w.arrayItem(a, item->name, written, 0);
    } catch (...) {
        dropPlan(s);
        resetNameBuffers(s);
        throw;
    }
    // Dropped after success and failure alike, so another write of the same array is sized again.
    dropPlan(s);
    resetNameBuffers(s);
    return rc;
}

}  // namespace matrix::serialize
