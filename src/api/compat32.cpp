/*
 * Int-sized entry points are adapted here to the 64-bit implementations. Incoming sizes, indices
 * and dimension lists are widened with a check, the 64-bit function does the work, and sizes
 * coming back are narrowed with a check, so a value that does not fit raises instead of wrapping.
 * Most conversion errors reach the caller; the creators that take a dimension list and the
 * dimension setter catch them and report failure through their result. The int view of an array's
 * dimensions lives in a cache on the array header, refilled on every query.
 */
#include "api/compat32.h"

#include <limits>
#include <new>

#include "access/accessors.h"
#include "access/published_text.h"
#include "access/setters.h"
#include "core/checked_math.h"
#include "core/class_ops.h"
#include "core/fallible_new.h"
#include "data/complex/sc_view.h"
#include "data/text/char_create.h"
#include "data/text/to_text.h"
#include "errors/raise.h"
#include "except/except.h"
#include "indexing/engine_index.h"
#include "memory/alloc_list.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "ry/indexing.h"
#include "ry/serialize.h"
#include "ry/shape.h"
#include "serialize/compression.h"
#include "shape/colon.h"

namespace matrix::detail {

// Callers count on this not returning: widen_int_dims and rySetDimensions go on to use the count
// as an unsigned size right after it.
void raise_p64bitsize() { ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{}); }

// dims must hold count entries; it is not tested for NULL here, and a count of 0 never reads it.
std::shared_ptr<std::uint64_t[]> widen_int_dims(int count, const int* dims)
{
    // The sign is tested before the cast, since a count of -1 would otherwise ask for 2^64 - 1
    // elements.
    if (count < 0) {
        raise_p64bitsize();
    }
    // The shared pointer owns the list before any entry is converted, so an entry that raises does
    // not leak it.
    std::shared_ptr<std::uint64_t[]> list(fallible_new_array<std::uint64_t>(static_cast<std::size_t>(count)));
    for (int i = 0; i < count; ++i) {
        list[i] = to_size_or_raise(dims[i]);
    }
    return list;
}

// The returned list belongs to the array and is rewritten by the next call, so a caller that needs
// the old dimensions must copy them first. Although a is const, its header is written: the cache
// is created on first use and refilled each time, because the dimension setters change only the
// 64-bit values.
const int* get_int_dimensions(const ryArray_tag* a)
{
    auto* h = const_cast<ryArray_tag*>(a);
    // Must come before the dimensions and their number are read, as both may still be incomplete
    // for such an array.
    if (a->has_flag(matrix::flags::opaque_dims_incomplete)) [[unlikely]] {
        complete_opaque_dimensions(h);
    }
    const std::uint64_t* wide = a->dims_inline() ? &a->dim0_ : a->dims_list();
    const std::size_t n = a->number_of_dims();
    // Every dimension fits before the cache changes: their bitwise or passes
    // 2^31 - 1 exactly when one of them does.
    std::uint64_t any = 0;
    // For 3 and 4 the or is 7, which is larger than either but still fits; a dimension of 2^31
    // sets bit 31, and no other dimension can clear it.
    for (std::size_t d = 0; d < n; ++d) {
        any |= wide[d];
    }
    to_int_or_raise(any);
    if (h->int_dims_ == nullptr) [[unlikely]] {
        h->int_dims_ = fallible_new<IntDimsCache>();
    }
    auto& list = h->int_dims_->dims;
    // Resizing may move the storage, which ends the life of pointers returned earlier; with an
    // unchanged number of dimensions they stay valid and show the new values.
    if (list.size() != n) [[unlikely]] {
        list.resize(n, 0);
    }
    for (std::size_t d = 0; d < n; ++d) {
        list[d] = static_cast<std::int32_t>(wide[d]);
    }
    return list.data();
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_compat_32_api {

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::to_int_or_raise;
using matrix::detail::to_size_or_raise;

namespace {
// The dimension list handed to the 64-bit side and its count widened with
// its sign.
struct WideDims {
    std::shared_ptr<std::uint64_t[]> list;
    std::uint64_t count;
    // A NULL dims or a count of 0 gives a NULL list, and the count still goes to the 64-bit side.
    // A negative count raises when dims is given; with NULL dims it is passed on sign-extended, so
    // -1 arrives as 2^64 - 1.
    WideDims(int n, const int* dims)
        : list(dims != nullptr && n != 0 ? matrix::detail::widen_int_dims(n, dims) : nullptr),
          count(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)))
    {
    }
};

// Turns a failure into NULL unless rethrow_if_mode_one passes it on. The callers build WideDims
// inside the callable, so a bad count or dimension takes the same path as a failed creation. The
// matrix creators do not use it, and their conversion errors go straight to the caller.
template <class Create>
ryArray_tag* array_creator(Create&& create)
{
    try {
        return create();
    } catch (...) {
        matrix::detail::rethrow_if_mode_one();
        return nullptr;
    }
}
}  // namespace

ryArray_tag* ryCreateCellMatrix(int m, int n)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateCellMatrix(mm, nn);
}

ryArray_tag* ryCreateDoubleMatrix(int m, int n, ryComplexity cx)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateDoubleMatrix(mm, nn, cx);
}

ryArray_tag* ryCreateStructMatrix(int m, int n, int nfields, const char** names)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateStructMatrix(mm, nn, nfields, names);
}

ryArray_tag* ryCreateNumericMatrix(int m, int n, ryClassID cls, ryComplexity cx)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateNumericMatrix(mm, nn, cls, cx);
}

ryArray_tag* ryCreateSparse(int m, int n, int nzmax, ryComplexity cx)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n), zz = to_size_or_raise(nzmax);
    return api::ryCreateSparse(mm, nn, zz, cx);
}

ryArray_tag* ryCreateSparseLogicalMatrix(int m, int n, int nzmax)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n), zz = to_size_or_raise(nzmax);
    return api::ryCreateSparseLogicalMatrix(mm, nn, zz);
}

// Unsigned arguments widen without loss, so no check is needed.
ryArray_tag* ryCreateLogicalMatrix(unsigned m, unsigned n) { return api::ryCreateLogicalMatrix(m, n); }

ryArray_tag* ryCreateCharMatrixFromStrings(int count, const char** strings)
{
    return api::ryCreateCharMatrixFromStrings(to_size_or_raise(count), strings);
}

ryArray_tag* ryCreateCellArray(int count, const int* dims)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateCellArray(d.count, d.list.get());
    });
}

ryArray_tag* ryCreateCharArray(int count, const int* dims)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateCharArray(d.count, d.list.get());
    });
}

ryArray_tag* ryCreateLogicalArray(int count, const int* dims)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateLogicalArray(d.count, d.list.get());
    });
}

ryArray_tag* ryCreateStructArray(int count, const int* dims, int nfields, const char** names)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateStructArray(d.count, d.list.get(), nfields, names);
    });
}

ryArray_tag* ryCreateNumericArray(int count, const int* dims, ryClassID cls, ryComplexity cx)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateNumericArray(d.count, d.list.get(), cls, cx);
    });
}

// Uses the published creator, so text conversion and out-of-memory handling match the 64-bit
// entry; a bad n raises before that handling begins.
ryArray_tag* ryCreateStringFromNChars(const char* text, int n)
{
    return api::published::ryCreateStringFromNChars(text, to_size_or_raise(n));
}

ryArray_tag* ryGetCell(const ryArray_tag* a, int i) { return api::ryGetCell(a, to_size_or_raise(i)); }

void rySetCell(ryArray_tag* a, int i, ryArray_tag* value) { api::rySetCell(a, to_size_or_raise(i), value); }

// Only the element index i is widened; the field number k is an int on both sides.
ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, int i, int k)
{
    return api::ryGetFieldByNumber(a, to_size_or_raise(i), k);
}

void rySetFieldByNumber(ryArray_tag* a, int i, int k, ryArray_tag* value)
{
    api::rySetFieldByNumber(a, to_size_or_raise(i), k, value);
}

ryArray_tag* ryGetField(const ryArray_tag* a, int i, const char* name)
{
    return api::ryGetField(a, to_size_or_raise(i), name);
}

void rySetField(ryArray_tag* a, int i, const char* name, ryArray_tag* value)
{
    api::rySetField(a, to_size_or_raise(i), name, value);
}

ryArray_tag* ryGetProperty(const ryArray_tag* a, int i, const char* name)
{
    return api::ryGetProperty(a, to_size_or_raise(i), name);
}

void rySetProperty(ryArray_tag* a, int i, const char* name, const ryArray_tag* value)
{
    // Changes made through the separate-complex view of value are written back before value is
    // handed over. NULL has nothing to write back and skips the step.
    if (value != nullptr) {
        matrix::updateInterleavedData(value);
    }
    api::rySetProperty(a, to_size_or_raise(i), name, value);
}

int ryGetNChars(const ryArray_tag* a, char* buffer, int n)
{
    return api::deprecated::ryGetNChars(a, buffer, to_size_or_raise(n));
}

int ryGetString(const ryArray_tag* a, char* buffer, int n)
{
    // The 64-bit form returns just 0 or 1, so this narrowing cannot raise.
    return to_int_or_raise(static_cast<std::uint64_t>(
        static_cast<std::int64_t>(api::deprecated::ryGetString(a, buffer, to_size_or_raise(n)))));
}

void rySetM(ryArray_tag* a, int m)
{
    // The split has to see the old shape, so it precedes the change. It also precedes the
    // conversion: an m that raises leaves the dimensions alone but the split done.
    matrix::detail::split_before_shape_change(a);
    api::rySetM(a, to_size_or_raise(m));
}

void rySetN(ryArray_tag* a, int n)
{
    matrix::detail::split_before_shape_change(a);
    api::rySetN(a, to_size_or_raise(n));
}

void rySetNzmax(ryArray_tag* a, int nzmax)
{
    matrix::detail::split_before_shape_change(a);
    api::rySetNzmax(a, to_size_or_raise(nzmax));
}

// Returns 0 on success and 1 for every failure, including a negative count or dimension and the
// exceptions that the 64-bit form lets pass. The whole list is converted before the header's
// dimensions are touched.
int rySetDimensions(ryArray_tag* a, const int* dims, int count)
{
    try {
        matrix::detail::split_before_shape_change(a);
        const auto wide_count = static_cast<std::size_t>(static_cast<std::int64_t>(count));
        // Stops a negative count before it sizes the list; wide_count is then a huge number.
        if (count < 0) {
            matrix::detail::raise_p64bitsize();
        }
        boost::container::small_vector<std::uint64_t, 4> list(wide_count);
        for (std::size_t d = 0; d < wide_count; ++d) {
            list[d] = to_size_or_raise(dims[d]);
        }
        return api::rySetDimensions(a, list.data(), wide_count);
    } catch (...) {
        return 1;
    }
}

int* ryGetReshapeDims(bool size_vector_form, const ryArray_tag* const* args, int nargs, const ryArray_tag* source,
                      int* count)
{
    std::size_t n = 0;
    std::size_t* wide = api::ryGetReshapeDims(size_vector_form, args, nargs, source, &n);
    // The int list is released on a conversion failure; the 64-bit list stays
    // with the alloc list, which releases it when the call ends.
    const int converted = to_int_or_raise(n);
    // An empty result still asks for one int, so NULL here can only mean failure. The saturating
    // product makes an oversized request fail rather than wrap to a small block.
    std::unique_ptr<int, void (*)(void*)> list(
        static_cast<int*>(api::ryMallocEx(checked::sat_mul(n == 0 ? 1 : n, sizeof(int)))), &api::ryFreeEx);
    if (list == nullptr) {
        throw foundation::core::except::bad_alloc();
    }
    for (std::size_t d = 0; d < n; ++d) {
        list.get()[d] = to_int_or_raise(wide[d]);
    }
    api::ryFree(wide);
    if (count != nullptr) {
        *count = converted;
    }
    // The caller takes over the int list; count is written only once every entry has been
    // converted.
    return list.release();
}

int ryGetNumberOfDimensions(const ryArray_tag* a) { return to_int_or_raise(a->number_of_dims()); }

int ryGetNzmax(const ryArray_tag* a) { return to_int_or_raise(api::ryGetNzmax(a)); }

const int* ryGetDimensions(const ryArray_tag* a) { return matrix::detail::get_int_dimensions(a); }

int ryCalcSingleSubscript(const ryArray_tag* a, int count, const int* subs)
{
    // No subscripts give index 0 rather than an error.
    if (count < 1 || subs == nullptr) {
        return 0;
    }
    const auto wide = matrix::detail::widen_int_dims(count, subs);
    // Subscripts that each fit an int can still combine to an index that does not, and that
    // raises.
    return to_int_or_raise(api::ryCalcSingleSubscript(a, static_cast<std::size_t>(count), wide.get()));
}

int ryMatch2DIndicesForIndexedAssignment(int* m, int* n, int p, int q)
{
    const std::uint64_t pp = to_size_or_raise(p), qq = to_size_or_raise(q);
    // -1 marks an open dimension. It goes on as 0 plus a flag, so it never reaches the checked
    // conversion: *m = -1 and *n = 3 become mm = 0 with m_open set and nn = 3.
    const bool m_open = *m == -1, n_open = *n == -1;
    std::uint64_t mm = m_open ? 0 : to_size_or_raise(*m);
    std::uint64_t nn = n_open ? 0 : to_size_or_raise(*n);
    if (!api::ryMatch2DIndicesForIndexedAssignment(&mm, &nn, pp, qq, m_open, n_open)) {
        return 0;
    }
    // Both results are narrowed before either is stored, so a raise leaves *m and *n as they were,
    // just as a failed match does.
    const int m_out = to_int_or_raise(mm), n_out = to_int_or_raise(nn);
    *m = m_out;
    *n = n_out;
    return 1;
}

// This and the next three have no int form: they raise with their own name and neither read nor
// change the array.
int* ryGetIr(const ryArray_tag*) { ryErrMsgId(NUMORA::legacy_two_part::err_sparse_64bit_obsolete{"ryGetIr"}); }

int* ryGetJc(const ryArray_tag*) { ryErrMsgId(NUMORA::legacy_two_part::err_sparse_64bit_obsolete{"ryGetJc"}); }

void rySetIr(ryArray_tag*, int*) { ryErrMsgId(NUMORA::legacy_two_part::err_sparse_64bit_obsolete{"rySetIr"}); }

void rySetJc(ryArray_tag*, int*) { ryErrMsgId(NUMORA::legacy_two_part::err_sparse_64bit_obsolete{"rySetJc"}); }

// An offset with all 64 bits set, which is -1 converted to unsigned, selects the stream's current
// position; qoGetMatrixHeader follows the same rule.
int qoPutItemAtOffsetWrapper(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset)
{
    return offset == ~std::uint64_t{0} ? api::qoPutItemAtCurrentOffsetWrapper(stream, item)
                                       : api::qoPutItemAtOffsetWrapper(stream, item, offset);
}

int qoGetMatrixHeader(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset, int flag)
{
    return offset == ~std::uint64_t{0} ? api::qoGetMatrixHeaderAtCurrentOffset(stream, item, flag)
                                       : api::qoGetMatrixHeader(stream, item, offset, flag);
}

void ryResizeArray(ryArray_tag* a, int count, const int* dims)
{
    // A NULL list is accepted only with a count of 0; a negative count gets past this test and
    // raises in widen_int_dims.
    if (count > 0 && dims == nullptr) {
        ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"ryResizeArray"});
    }
    const auto wide = matrix::detail::widen_int_dims(count, dims);
    api::ryResizeArray(a, static_cast<std::size_t>(count), wide.get());
}

int rySubsCount(const ryArray_tag* a, const ryArray_tag* s, int p, int q)
{
    const std::uint64_t k = to_size_or_raise(p), n = to_size_or_raise(q);
    std::uint64_t count = 0;
    // -1 reports that the 64-bit count failed, while a count too large for int raises, so the two
    // cases stay distinct.
    if (!api::rySubsCount(a, s, k, n, &count)) {
        return -1;
    }
    return to_int_or_raise(count);
}

}  // namespace matrix::detail::noninlined::ry_array_compat_32_api
