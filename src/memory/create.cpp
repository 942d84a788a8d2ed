/*
 * Builds array headers with their data blocks and hands them to callers. A request passes through
 * two layers: the cores in matrix::detail settle the type code, check sizes and return an owning
 * pointer, and the ry_array_api functions run a core inside publish_created, which gives the
 * result temporary scope and decides how an exception leaves. ryFastZeros and
 * ryCreateEmptyUnknownArrayNotOnArrayList bypass that step, so their arrays stay in local scope.
 * Block reuse hangs on the reusable flag: rySetReusable sets it, fits_reuse tests it, and the
 * reuse core clears it once the block is shared.
 */
#include "memory/create.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

#include "core/checked_math.h"
#include "memory/array_cache.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "core/capacity.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace matrix::detail {
namespace {

// Names the refusing creation in the rejection text.
struct SparseCreation {};

// The type code of a creation request. A complexity is honoured only for the
// numeric classes: the element size of a complex char, logical or container
// is 0, so such an array would have elements but no data block.
// -1 for an identifier outside the class list.
int type_code_of(ryClassID cls, bool complex) noexcept
{
    const int id = static_cast<int>(cls);
    if (!has_class_row(id)) {
        return -1;
    }
    // Complex adds 32 to the class id, so a numeric class k gives k + 32. For a class that is not
    // numeric the request for complex is dropped silently and the plain id comes back.
    return id + ((complex && is_numeric_type(id)) ? 32 : 0);
}

// The raising form of type_code_of. The fast path of ryCreateNumericMatrix uses the quiet form
// instead and leaves a bad class to this one, so the refusal is raised in one place.
int numeric_type_code(ryClassID cls, bool complex)
{
    const int t = type_code_of(cls, complex);
    if (t < 0) {
        rejectInvalidClassId(static_cast<int>(cls));
    }
    return t;
}

// The class words of a plain header are never set by typed construction;
// classes that read them (opaque, object, struct) must start from NULL.
void clear_class_words(ryArray_tag* a)
{
    a->word1_ = nullptr;
    a->word2_ = nullptr;
    a->word3_ = nullptr;
}

// Common tail of the dense numeric, char and cell cores. With zero_fill false the block's contents
// are indeterminate and the caller must write them before they are read.
unique_ryarray_ptr create_plain(std::span<const std::uint64_t> dims, int type_code, bool zero_fill)
{
    unique_ryarray_ptr a = do_create_cached(type_code, dims.data(), dims.size(), zero_fill);
    if (a) {
        clear_class_words(a.get());
    }
    return a;
}

// A null list gives an empty span whatever ndim says, so ndim is trusted only when there is a list
// to go with it.
std::span<const std::uint64_t> dim_span(std::uint64_t ndim, const std::uint64_t* dims)
{
    if (dims == nullptr) {
        return {};
    }
    return {dims, static_cast<std::size_t>(ndim)};
}

// Only the exact value ryCOMPLEX counts as complex here, while complexity_of_flag takes any
// nonzero int: a flag of 5 becomes ryCOMPLEX before it reaches a core.
bool complex_of(ryComplexity cx) { return cx == ryCOMPLEX; }
ryComplexity complexity_of_flag(int flag) { return flag != 0 ? ryCOMPLEX : ryREAL; }

// The first element of a scalar, written by type.
template <class T>
ryArray* scalar_with(ryClassID cls, T v)
{
    return publish_created([&] {
        const std::uint64_t d[2] = {1, 1};
        unique_ryarray_ptr a = do_create_numeric(d, cls, ryREAL);
        // Copies sizeof(T) bytes, so T must have the element width of cls. That is why
        // ryCreateLogicalScalar passes a std::uint8_t rather than a bool.
        std::memcpy(a->pdata_, &v, sizeof v);
        return a;
    });
}

// Tells whether candidate c can lend its block to a request of `bytes` bytes. Only the element
// size is compared, not the class or the shape: 12 elements of 8 bytes need 96 bytes, which a 3 by
// 4 or a 2 by 6 candidate of 8-byte elements matches. A null entry in the candidate list is simply
// no fit.
bool fits_reuse(ryArray_tag* c, std::size_t element, std::uint64_t bytes, std::uint64_t capacity)
{
    if (c == nullptr || !c->has_flag(matrix::flags::reusable) || c->pdata_ == nullptr) {
        return false;
    }
    // Must run before numel, which reads the dimensions completed here.
    complete_opaque_dimensions(c);
    if (element_size(c->type_code()) != element) {
        return false;
    }
    const std::uint64_t n = c->numel();
    std::uint64_t have = 0;
    // A candidate whose byte size overflows is not an exact match; it can still pass by the
    // capacity test below.
    if (!matrix::checked::mul_overflows(n, static_cast<std::uint64_t>(element), &have) && have == bytes) {
        return true;
    }
    // A growable block is matched by capacity instead of exact size: 10 elements can serve a
    // request for 12 when ryGetCapacity gives the same result for both counts.
    return c->has_flag(matrix::flags::growable) && api::ryGetCapacity(n) == capacity;
}

}  // namespace

int checked_int_cast(std::uint64_t n)
{
    int r = 0;
    if (!checked::to_int(n, &r)) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    return r;
}

unique_ryarray_ptr do_create_numeric(std::span<const std::uint64_t> dims, ryClassID cls, ryComplexity cx)
{
    return create_plain(dims, numeric_type_code(cls, complex_of(cx)), true);
}

unique_ryarray_ptr do_create_uninitnumeric(std::span<const std::uint64_t> dims, ryClassID cls, ryComplexity cx)
{
    return create_plain(dims, numeric_type_code(cls, complex_of(cx)), false);
}

unique_ryarray_ptr do_create_char(std::span<const std::uint64_t> dims, bool zero_fill)
{
    return create_plain(dims, ryCHAR_CLASS, zero_fill);
}

// Zero fill is required, not a convenience: destruction walks the slots and destroys each non-null
// pointer it finds, so leftover bytes would be taken for arrays.
unique_ryarray_ptr do_create_cell(std::span<const std::uint64_t> dims)
{
    return create_plain(dims, ryCELL_CLASS, true);
}

unique_ryarray_ptr do_create_sparse(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, ryClassID cls,
                                    ryComplexity cx, bool zero_fill)
{
    const bool complex = complex_of(cx);
    if (!(cls == ryDOUBLE_CLASS || cls == rySINGLE_CLASS || (cls == ryLOGICAL_CLASS && !complex))) {
        rejectClassId(typeid(SparseCreation), static_cast<int>(cls));
    }
    // The class is already narrowed to three accepted ones, with complex logical refused, so the
    // code is formed directly without the class-row test of type_code_of.
    const int t = static_cast<int>(cls) + (complex ? 32 : 0);
    const std::uint64_t capacity = nzmax == 0 ? 1 : nzmax;
    const std::uint64_t d[2] = {m, n};
    AllocationRequest r;
    r.dims = d;
    r.ndims = 2;
    r.class_id = static_cast<std::int32_t>(cls);
    r.complexity = complex ? 1 : 0;
    r.sparse = true;
    r.nzmax = capacity;
    check_allocation_request(r);
    return unique_ryarray_ptr(new ryArray_tag(t, m, n, capacity, zero_fill));
}

unique_ryarray_ptr do_create_struct(std::span<const std::uint64_t> dims, std::span<const char* const> names)
{
    // The header constructor takes the field count as an int, so a larger count is refused before
    // the narrowing cast at the end.
    if (names.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    AllocationRequest r;
    r.dims = dims.data();
    r.ndims = dims.size();
    r.class_id = rySTRUCT_CLASS;
    r.nzmax = 1;
    r.field_names = names.data();
    r.nfields = names.size();
    check_allocation_request(r);
    // The element slots: check the element count and the slot bytes before
    // the constructor multiplies them.
    check_creation_size(dims.data(), dims.size(), 0);
    std::uint64_t bytes = 0;
    // One 8-byte pointer slot per field and element: 1000 elements with 3 fields need 24000 bytes.
    // The inner product cannot wrap, since the number of names is at most 2^31 - 1 here.
    if (matrix::checked::mul_overflows(saturating_numel(dims.data(), dims.size()), names.size() * 8, &bytes) ||
        bytes >= max_array_count) {
        ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
    }
    return unique_ryarray_ptr(
        new ryArray_tag(dims.data(), dims.size(), names.data(), static_cast<int>(names.size())));
}

unique_ryarray_ptr do_create_uninit_with_reuse(std::span<const std::uint64_t> dims, int type_code,
                                               std::span<ryArray_tag* const> candidates)
{
    const std::size_t e = element_size(type_code);
    const std::uint64_t n = check_creation_size(dims.data(), dims.size(), e);
    const std::uint64_t capacity = api::ryGetCapacity(n);
    const std::uint64_t bytes = n * e;  // below 2^48: checked above
    // First fit wins, so the order of the candidates matters. A candidate that is passed over
    // keeps its reusable flag.
    for (ryArray_tag* c : candidates) {
        if (!fits_reuse(c, e, bytes, capacity)) {
            continue;
        }
        // The header is made with no data bytes, as its block comes from the candidate. Making it
        // first means that a failed allocation leaves the candidate as it was.
        unique_ryarray_ptr a(new ryArray_tag(type_code, 0, false, dims.data(), dims.size()));
        clear_class_words(a.get());
        a->pdata_ = c->pdata_;
        // The block did not come from a cache bin for this header. With from_cache left set,
        // destruction would try to return the array to a bin.
        a->clear_flag(matrix::flags::from_cache | matrix::flags::cache_bin_mask);
        if (c->has_flag(matrix::flags::growable)) {
            a->set_flag(matrix::flags::growable);
        }
        try {
            ryArray_tag::attach_sharer(c, a.get(), nullptr);
        } catch (...) {
            // Not a sharer yet: the block stays the candidate's alone.
            a->pdata_ = nullptr;
            throw;
        }
        // Cleared only after the sharing succeeded. The block now has two users, so a later
        // request must not take it again.
        c->clear_flag(matrix::flags::reusable);
        return a;
    }
    unique_ryarray_ptr a(new ryArray_tag(type_code, static_cast<std::size_t>(bytes), false, dims.data(), dims.size()));
    clear_class_words(a.get());
    return a;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

using matrix::detail::complexity_of_flag;
using matrix::detail::dim_span;
using matrix::detail::publish_created;

// The fast path needs a valid class, the cache switched on and an array from the cache. If one of
// these is missing, control falls through to the general creation, which also raises the error for
// a bad class.
ryArray* ryCreateNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls, ryComplexity cx)
{
    // A small array from the thread's cache needs neither the owning pointer
    // nor the general creation's frame.
    if (const int t = matrix::detail::type_code_of(cls, cx == ryCOMPLEX);
        t >= 0 && matrix::detail::startup_state().array_cache_enabled) [[likely]] {
        if (ryArray_tag* a = matrix::cache::take_zeroed_2d(t, m, n)) [[likely]] {
            // The raw pointer has no owner here; publish_made releases it if entering temporary
            // scope throws.
            return matrix::detail::publish_made(a);
        }
    }
    return publish_created([&] {
        // The dimension array lives inside the lambda, so it outlasts the core call that reads it
        // through a span.
        const std::uint64_t d[2] = {m, n};
        return matrix::detail::do_create_numeric(d, cls, cx);
    });
}

ryArray* ryCreateNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls, ryComplexity cx)
{
    return publish_created([&] { return matrix::detail::do_create_numeric(dim_span(ndim, dims), cls, cx); });
}

ryArray* ryCreateDoubleMatrix(std::uint64_t m, std::uint64_t n, ryComplexity cx)
{
    return api::ryCreateNumericMatrix(m, n, ryDOUBLE_CLASS, cx);
}

ryArray* ryCreateLogicalMatrix(std::uint64_t m, std::uint64_t n)
{
    return api::ryCreateNumericMatrix(m, n, ryLOGICAL_CLASS, ryREAL);
}

ryArray* ryCreateLogicalArray(std::uint64_t ndim, const std::uint64_t* dims)
{
    return api::ryCreateNumericArray(ndim, dims, ryLOGICAL_CLASS, ryREAL);
}

ryArray* ryCreateCellMatrix(std::uint64_t m, std::uint64_t n)
{
    return publish_created([&] {
        const std::uint64_t d[2] = {m, n};
        return matrix::detail::do_create_cell(d);
    });
}

ryArray* ryCreateCellArray(std::uint64_t ndim, const std::uint64_t* dims)
{
    return publish_created([&] { return matrix::detail::do_create_cell(dim_span(ndim, dims)); });
}

ryArray* ryCreateCharArray(std::uint64_t ndim, const std::uint64_t* dims)
{
    return publish_created([&] { return matrix::detail::do_create_char(dim_span(ndim, dims), true); });
}

namespace {
std::span<const char* const> field_span(int nfields, const char** names)
{
    // Tested before the cast to size_t, which would turn -1 into 2^64 - 1 names.
    if (nfields < 0) {
        ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"field count"});
    }
    // Comes before the null test, so a struct without fields may be created with names null.
    if (nfields == 0) {
        return {};
    }
    if (names == nullptr) {
        ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"field names"});
    }
    return {names, static_cast<std::size_t>(nfields)};
}
}  // namespace

ryArray* ryCreateStructMatrix(std::uint64_t m, std::uint64_t n, int nfields, const char** names)
{
    return publish_created([&] {
        const std::uint64_t d[2] = {m, n};
        // field_span runs inside the lambda so that its refusals also follow the library-mode rule
        // instead of escaping directly.
        return matrix::detail::do_create_struct(d, field_span(nfields, names));
    });
}

ryArray* ryCreateStructArray(std::uint64_t ndim, const std::uint64_t* dims, int nfields, const char** names)
{
    return publish_created(
        [&] { return matrix::detail::do_create_struct(dim_span(ndim, dims), field_span(nfields, names)); });
}

ryArray* ryCreateSparse(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, ryComplexity cx)
{
    return api::ryCreateSparseNumericMatrix(m, n, nzmax, ryDOUBLE_CLASS, cx);
}

ryArray* ryCreateSparseNumericMatrix(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, ryClassID cls,
                                     ryComplexity cx)
{
    return publish_created([&] { return matrix::detail::do_create_sparse(m, n, nzmax, cls, cx, true); });
}

ryArray* ryCreateSparseLogicalMatrix(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax)
{
    return api::ryCreateSparseNumericMatrix(m, n, nzmax, ryLOGICAL_CLASS, ryREAL);
}

ryArray* ryCreateDoubleScalar(double v) { return matrix::detail::scalar_with(ryDOUBLE_CLASS, v); }
ryArray* ryCreateSingleScalar(float v) { return matrix::detail::scalar_with(rySINGLE_CLASS, v); }
ryArray* ryCreateLogicalScalar(bool v)
{
    return matrix::detail::scalar_with(ryLOGICAL_CLASS, static_cast<std::uint8_t>(v ? 1 : 0));
}

// The value starts as zero, because the array comes from the zero-filled creation.
ryArray* ryCreateNumericScalar(ryClassID cls, ryComplexity cx) { return api::ryCreateNumericMatrix(1, 1, cls, cx); }

ryArray* ryCreateUninitNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls, int complex_flag)
{
    return publish_created([&] {
        const std::uint64_t d[2] = {m, n};
        return matrix::detail::do_create_uninitnumeric(d, cls, complexity_of_flag(complex_flag));
    });
}

ryArray* ryCreateUninitNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls, ryComplexity cx)
{
    return publish_created([&] { return matrix::detail::do_create_uninitnumeric(dim_span(ndim, dims), cls, cx); });
}

// Takes the complex flag first, unlike ryCreateUninitNumericMatrix, which takes it last.
ryArray* ryCreateUninitDoubleMatrix(int complex_flag, std::uint64_t m, std::uint64_t n)
{
    return api::ryCreateUninitNumericMatrix(m, n, ryDOUBLE_CLASS, complex_flag);
}

namespace {
ryArray* create_with_reuse(std::span<const std::uint64_t> dims, ryClassID cls, ryComplexity cx, int count,
                           ryArray** candidates)
{
    return publish_created([&] {
        std::span<ryArray_tag* const> c;
        // A count below 1 or a null list leaves the span empty, and the core then allocates a new
        // block.
        if (count > 0 && candidates != nullptr) {
            c = {candidates, static_cast<std::size_t>(count)};
        }
        return matrix::detail::do_create_uninit_with_reuse(
            dims, matrix::detail::numeric_type_code(cls, cx == ryCOMPLEX), c);
    });
}
}  // namespace

// The data is not zeroed, although the name does not say so: a reused block still holds the
// candidate's values, and a new one is uninitialised.
ryArray* ryCreateNumericMatrixWithReuse(std::uint64_t m, std::uint64_t n, ryClassID cls, ryComplexity cx, int count,
                                        ryArray** candidates)
{
    const std::uint64_t d[2] = {m, n};
    return create_with_reuse(d, cls, cx, count, candidates);
}

ryArray* ryCreateNumericArrayWithReuse(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                       ryComplexity cx, int count, ryArray** candidates)
{
    return create_with_reuse(dim_span(ndim, dims), cls, cx, count, candidates);
}

ryArray* ryCreateUninitNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls, int complex_flag, int count,
                                     ryArray** candidates)
{
    const std::uint64_t d[2] = {m, n};
    return create_with_reuse(d, cls, complexity_of_flag(complex_flag), count, candidates);
}

ryArray* ryCreateUninitNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls, ryComplexity cx,
                                    int count, ryArray** candidates)
{
    return create_with_reuse(dim_span(ndim, dims), cls, cx, count, candidates);
}

ryArray* ryEye(std::uint64_t m, std::uint64_t n)
{
    ryArray* a = api::ryCreateDoubleMatrix(m, n, ryREAL);
    if (a != nullptr) {
        auto* p = static_cast<double*>(a->pdata_);
        // The diagonal ends at the shorter side. If either size is 0, k is 0 and the data pointer
        // is never touched.
        const std::uint64_t k = m < n ? m : n;
        for (std::uint64_t i = 0; i < k; ++i) {
            // Elements are stored column by column, so (i, i) sits at i * m + i: for 3 by 2 the
            // ones go to indexes 0 and 4. The rest relies on the zero fill of
            // ryCreateDoubleMatrix.
            p[i * m + i] = 1.0;
        }
    }
    return a;
}

ryArray* ryOnes(double value, double imag, int complex_flag, std::uint64_t m, std::uint64_t n)
{
    // Uninitialised data is enough because the loops below write every element.
    ryArray* a = api::ryCreateUninitDoubleMatrix(complex_flag, m, n);
    if (a != nullptr) {
        auto* p = static_cast<double*>(a->pdata_);
        const std::uint64_t count = m * n;  // checked by the creation
        if (complex_flag != 0) {
            // Every element gets both parts.
            for (std::uint64_t i = 0; i < count; ++i) {
                // Complex data is interleaved, real part first: element 3 occupies doubles 6 and
                // 7.
                p[2 * i] = value;
                p[2 * i + 1] = imag;
            }
        } else {
            for (std::uint64_t i = 0; i < count; ++i) {
                p[i] = value;
            }
        }
    }
    return a;
}

ryArray* ryFastZeros(int complex_flag, int m, int n)
{
    try {
        // Sign extension turns -1 into 2^64 - 1.
        const std::uint64_t d[2] = {static_cast<std::uint64_t>(static_cast<std::int64_t>(m)),
                                    static_cast<std::uint64_t>(static_cast<std::int64_t>(n))};
        // release() hands over the bare pointer without publish_created, so the array joins no
        // array list and the caller must destroy it.
        return matrix::detail::do_create_numeric(d, ryDOUBLE_CLASS, complexity_of_flag(complex_flag)).release();
    } catch (...) {
        return nullptr;
    }
}

ryArray* ryCreateEmptyUnknownArrayNotOnArrayList()
{
    try {
        auto* a = new ryArray_tag(0, 0, false, nullptr, 0);
        // Only assigns pointers and cannot throw, so the unowned array cannot leak between its
        // creation and the return.
        matrix::detail::clear_class_words(a);
        return a;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool ryIsReusable(const ryArray* a) { return a->has_flag(matrix::flags::reusable); }

// Clearing is unconditional, while setting is a request that may be declined without notice; call
// ryIsReusable to learn the outcome. The array must not be null.
void rySetReusable(ryArray* a, bool on)
{
    if (!on) {
        a->clear_flag(matrix::flags::reusable);
        return;
    }
    using namespace matrix::flags;
    // Taken together, the count tests let through only an array with no internal references and at
    // most one outside reference. A control block alone does not disqualify it; data shared
    // through that block does.
    if (a->pdata_ == nullptr || a->has_flag(from_global_workspace) ||
        static_cast<std::uint64_t>(a->refcount_) + a->internal_refs_ > 1 ||
        (a->has_flag(attached_to_cb) && a->is_data_shared_impl()) || a->has_flag(sparse) ||
        a->has_flag(opaque_dims_incomplete) || a->internal_refs_ != 0 ||
        (a->scope_ != ryLOCAL_SCOPE && a->scope_ != ryTEMPORARY_SCOPE)) {
        return;
    }
    a->set_flag(reusable);
}

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix {

// Makes an n by 1 struct array with three fields whose values start as NULL. It calls the core
// directly, so the result is in local scope, owned by the returned pointer, and exceptions pass to
// the caller.
unique_ryarray_ptr createStackStruct(std::uint64_t n)
{
    static const char* const fields[] = {"file", "name", "line"};
    const std::uint64_t dims[] = {n, 1};
    return detail::do_create_struct(dims, fields);
}

// ryCreateStackStruct hands the array out with matrix::to_numora, beside it
// in access/bridge.cpp.

}  // namespace matrix
