/*
 * Brings arrays to a requested storage form or class, handing back the input when it already
 * complies. Storage changes run through sparse_to_full and full_to_sparse, class changes through
 * convert_if_needed_impl, which leaves the element work to create_converted_copy. Over these sit
 * two layers of entry points: those in matrix return owning pointers, while the ryMustBe family
 * returns raw pointers that are either the input or a new array registered as a temporary. Callers
 * of either layer must therefore expect the result to be the input itself. ryMustBeComplex uses
 * ryMustBe to give two real parts one class before it interleaves them.
 */
#include "data/convert/if_needed.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "core/array.h"
#include "core/class_ops.h"
#include "core/init_module.h"
#include "data/convert/convert.h"
#include "errors/raise.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "memory/scope.h"
#include "memory/temporary.h"
#include "ry/operations.h"

namespace matrix::detail {

namespace {

namespace api = noninlined::ry_array_api;

// One complex element, stored interleaved.
template <class F>
struct pair_of {
    // Array data is cast straight to this type, so the real part must come first and nothing may
    // be added to the struct.
    F re;
    F im;
};

// Compared by value, so a NaN is stored, while a negative zero equals 0 and is dropped.
template <class T>
inline bool is_stored(const T& v)
{
    return v != T(0);
}
// One nonzero part is enough: 0 + 2i is stored, its zero real part included.
template <class F>
inline bool is_stored(const pair_of<F>& v)
{
    return v.re != F(0) || v.im != F(0);
}

// Calls fn.template operator()<T>() with T the element type of the storage
// classes (logical as bytes; complex double and single as pairs).
template <class Fn>
void with_element_type(int class_id, bool complex, Fn&& fn)
{
    // Single is the default case, so callers must first rule out other classes with
    // has_sparse_form. For logical the complex argument is ignored.
    switch (class_id) {
    case ryLOGICAL_CLASS: fn.template operator()<std::uint8_t>(); return;
    case ryDOUBLE_CLASS:
        complex ? fn.template operator()<pair_of<double>>() : fn.template operator()<double>();
        return;
    default:
        complex ? fn.template operator()<pair_of<float>>() : fn.template operator()<float>();
        return;
    }
}

bool has_sparse_form(int c) { return c == ryLOGICAL_CLASS || c == ryDOUBLE_CLASS || c == rySINGLE_CLASS; }

// Writes only the stored positions, so out must hold m * n elements already zeroed; jc holds n + 1
// column starts. With m = 3, jc = {0, 1, 3} and ir = {2, 0, 1}, the three values land in out[2],
// out[3] and out[4]. A row index repeated within a column keeps the last value.
template <class T>
void scatter(T* out, const ryArray_tag* s, std::uint64_t m, std::uint64_t n)
{
    const T* pr = static_cast<const T*>(s->pdata_);
    const auto* ir = static_cast<const ztIndex*>(s->word1_);
    const auto* jc = static_cast<const ztIndex*>(s->word2_);
    for (std::uint64_t j = 0; j < n; ++j) {
        T* column = out + j * m;
        const ztIndex end = jc[j + 1];
        for (ztIndex k = jc[j]; k < end; ++k) {
            column[ir[k]] = pr[k];
        }
    }
}

// Applies the same test as compress, because the result sizes the value and row arrays that
// compress then fills without a bounds check.
template <class T>
std::uint64_t count_stored(const T* p, std::uint64_t count)
{
    std::uint64_t c = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        c += is_stored(p[i]) ? 1 : 0;
    }
    return c;
}

// Column by column, rows in order; a logical element (a byte) is stored as 1.
template <class T>
void compress(const T* src, std::uint64_t m, std::uint64_t n, T* pr, ztIndex* ir, ztIndex* jc)
{
    // k runs on across the columns, so jc[j] to jc[j + 1] delimits column j. The 2 x 2 columns {0,
    // 5} and {7, 0} give pr = {5, 7}, ir = {1, 0} and jc = {0, 1, 2}.
    ztIndex k = 0;
    jc[0] = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        const T* column = src + j * m;
        for (std::uint64_t i = 0; i < m; ++i) {
            if (is_stored(column[i])) {
                if constexpr (std::is_same_v<T, std::uint8_t>) {
                    pr[k] = 1;
                } else {
                    pr[k] = column[i];
                }
                ir[k] = i;
                ++k;
            }
        }
        jc[j + 1] = k;
    }
}

[[noreturn]] void conversion_error(const ryArray_tag* a, ryClassID c)
{
    const auto name_of = conversion_seams().class_name;
    // As unsigned, a negative class id becomes a large number, so the single test against 32
    // guards both ends of the table.
    const unsigned id = static_cast<unsigned>(a->class_id_);
    const char* from = name_of != nullptr ? name_of(a) : (id < 32 ? class_name_table[id].text : "");
    // A std::string must not be built from a null pointer, so a null source name is replaced by an
    // empty text.
    ryErrMsgId(NUMORA::legacy_two_part::invalidConversion{std::string(api::ryArrayClassIDName(c)),
                                                          std::string(from != nullptr ? from : "")});
}

bool has_element_layout(int c)
{
    return class_data(c) == ClassData::flat;
}

}  // namespace

// Returns an empty pointer for a class without a sparse form, where full_to_sparse raises an error
// instead.
unique_ryarray_ptr sparse_to_full(const ryArray_tag* s)
{
    const int c = s->class_id_;
    if (!has_sparse_form(c)) {
        return {};
    }
    ryArray_tag* m = completed(s);
    const std::uint64_t rows = m->get_m();
    const std::uint64_t cols = m->get_n();
    const bool cx = c != ryLOGICAL_CLASS && s->is_complex();
    unique_ryarray_ptr r;
    try {
        // Zeroed here rather than by the creation: a zeroed creation of a
        // large block hands out fresh pages, and the scatter's first touch
        // of each then costs a page fault in random order (14 ms against
        // 6 ms for a 4096 x 4096 double at 1%, where an uninitialised
        // block can be the warm one the heap kept).
        const std::uint64_t dims[2] = {rows, cols};
        r = do_create_uninitnumeric({dims, 2}, static_cast<ryClassID>(c), cx ? ryCOMPLEX : ryREAL);
    } catch (...) {
        // Every exception from the creation arrives here, not just out of memory. Unless the call
        // rethrows it, the caller sees an empty pointer.
        rethrow_if_mode_one();
        return {};
    }
    if (r->pdata_ != nullptr) {
        std::memset(r->pdata_, 0, r->numel() * element_size(r->type_code()));
    }
    // Without values or column starts there is nothing to scatter, and the zeroed block is already
    // the result.
    if (s->pdata_ != nullptr && s->word2_ != nullptr) {
        with_element_type(c, cx, [&]<class T>() { scatter(static_cast<T*>(r->pdata_), s, rows, cols); });
    }
    return r;
}

// Works in two passes over the data: the first counts the elements to store so that the sparse
// array is created at its exact size, the second fills it.
unique_ryarray_ptr full_to_sparse(const ryArray_tag* f)
{
    const int c = f->class_id_;
    if (!has_sparse_form(c)) {
        ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType());
    }
    ryArray_tag* m = completed(f);
    const std::uint64_t rows = m->get_m();
    const std::uint64_t cols = m->get_n();
    const std::uint64_t count = m->numel();
    const bool cx = c != ryLOGICAL_CLASS && f->is_complex();
    std::uint64_t stored = 0;
    // An empty array has no elements to count, so its data pointer is not looked at.
    if (count != 0) {
        with_element_type(c, cx, [&]<class T>() { stored = count_stored(static_cast<const T*>(f->pdata_), count); });
    }
    unique_ryarray_ptr r;
    try {
        r = do_create_sparse(rows, cols, stored, static_cast<ryClassID>(c), cx ? ryCOMPLEX : ryREAL, false);
    } catch (...) {
        rethrow_if_mode_one();
        return {};
    }
    auto* ir = static_cast<ztIndex*>(r->word1_);
    auto* jc = static_cast<ztIndex*>(r->word2_);
    // With no rows every column start stays 0.
    with_element_type(c, cx, [&]<class T>() {
        // Runs for an empty array too, since compress is what writes the column starts; with no
        // rows or no columns it reads nothing from src.
        const T* src = static_cast<const T*>(f->pdata_);
        T* pr = static_cast<T*>(r->pdata_);
        compress(src, rows, cols, pr, ir, jc);
    });
    return r;
}

// An empty result means only that a already has class c. A conversion that yields nothing ends in
// an error, so callers that filter out equal classes first get an array or an exception.
unique_ryarray_ptr convert_if_needed_impl(const ryArray_tag* a, ryClassID c)
{
    const int from = a->class_id_;
    if (from == static_cast<int>(c)) {
        return {};
    }
    unique_ryarray_ptr r;
    if (has_element_layout(from)) {
        // Complex input is refused before anything is allocated, and each target gets its own
        // error rather than the general one below.
        if (a->is_complex() && c == ryLOGICAL_CLASS) {
            ryErrMsgId(NUMORA::legacy_two_part::nologicalcomplex());
        }
        if (a->is_complex() && c == ryCHAR_CLASS) {
            ryErrMsgId(NUMORA::legacy_two_part::noConversionComplexToChar());
        }
        r = create_converted_copy(a, c);
    } else if (from == ryOPAQUE_CLASS || from == ryOBJECT_CLASS) {
        // Opaque arrays convert through their subsystem's conversion slot,
        // objects through their class record (create_converted_copy).
        r = create_converted_copy(a, c);
    }
    // Class 0, cell, struct, the empty class 5 and function handles convert
    // to nothing here.
    if (!r) {
        // Reached both by classes that no branch above handles and by pairs that
        // create_converted_copy declined with an empty result.
        conversion_error(a, c);
    }
    return r;
}

}  // namespace matrix::detail

namespace matrix {

namespace {

// Out of memory (a size limit raises its own error): rethrown in library
// mode, nothing otherwise.
template <class F>
unique_ryarray_ptr or_nothing_when_exhausted(F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        detail::rethrow_if_mode_one();
        return {};
    }
}

ryarray_intrusive_ptr adopt(unique_ryarray_ptr p) { return ryarray_intrusive_ptr(p.release(), false); }
ryarray_intrusive_ptr same(const ryArray_tag* a) { return ryarray_intrusive_ptr(const_cast<ryArray_tag*>(a)); }

}  // namespace

// A null or already full input comes back as the same array, not a copy, so a write through the
// result also changes the input.
ryarray_intrusive_ptr convert_to_full_if_needed(const ryArray_tag* a)
{
    if (a == nullptr || !a->is_sparse()) {
        return same(a);
    }
    return adopt(detail::sparse_to_full(a));
}

ryarray_intrusive_ptr convert_to_full_if_needed(const ryarray_intrusive_ptr& a)
{
    return convert_to_full_if_needed(static_cast<const ryArray_tag*>(a.get()));
}

// The input is moved from only when it is returned unchanged. After a conversion the caller's
// pointer still owns the sparse source, also when the result is empty.
unique_ryarray_ptr convert_to_full_if_needed(unique_ryarray_ptr&& a)
{
    if (!a || !a->is_sparse()) {
        return std::move(a);
    }
    return detail::sparse_to_full(a.get());
}

ryarray_intrusive_ptr convert_to_sparse_if_needed(const ryArray_tag* a)
{
    if (a == nullptr || a->is_sparse()) {
        return same(a);
    }
    return adopt(detail::full_to_sparse(a));
}

ryarray_intrusive_ptr convert_to_sparse_if_needed(const ryarray_intrusive_ptr& a)
{
    return convert_to_sparse_if_needed(static_cast<const ryArray_tag*>(a.get()));
}

// As with the full variant, a converted source stays with the caller's pointer. A full array of a
// class without a sparse form raises an error.
unique_ryarray_ptr convert_to_sparse_if_needed(unique_ryarray_ptr&& a)
{
    if (!a || a->is_sparse()) {
        return std::move(a);
    }
    return detail::full_to_sparse(a.get());
}

ryarray_intrusive_ptr convert_if_needed(const ryArray_tag* a, ryClassID c)
{
    if (a == nullptr || a->class_id_ == static_cast<int>(c)) {
        return same(a);
    }
    // convert_if_needed_impl catches nothing itself, unlike the storage conversions, so running
    // out of memory has to be handled around it.
    return adopt(or_nothing_when_exhausted([&] { return detail::convert_if_needed_impl(a, c); }));
}

ryarray_intrusive_ptr convert_if_needed(const ryarray_intrusive_ptr& a, ryClassID c)
{
    return convert_if_needed(static_cast<const ryArray_tag*>(a.get()), c);
}

unique_ryarray_ptr convert_if_needed(unique_ryarray_ptr&& a, ryClassID c)
{
    if (!a || a->class_id_ == static_cast<int>(c)) {
        return std::move(a);
    }
    return or_nothing_when_exhausted([&] { return detail::convert_if_needed_impl(a.get(), c); });
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

namespace {

// The input itself, or a new array handed out as a temporary.
ryArray_tag* input_or_temporary(const ryArray_tag* a, unique_ryarray_ptr converted, bool needed)
{
    if (!needed) {
        return const_cast<ryArray_tag*>(a);
    }
    return hand_out_temporary(std::move(converted));
}

bool is_scalar(const ryArray_tag* a)
{
    return a->number_of_dims() == 2 && a->dim(0) == 1 && a->dim(1) == 1;
}

bool same_size(const ryArray_tag* a, const ryArray_tag* b)
{
    const std::size_t nd = a->number_of_dims();
    // Equal dimension counts are established first, so that the loop asks b only for dimensions it
    // has.
    if (nd != b->number_of_dims()) {
        return false;
    }
    for (std::size_t i = 0; i < nd; ++i) {
        if (a->dim(i) != b->dim(i)) {
            return false;
        }
    }
    return true;
}

// A real, full numeric part of a complex value.
bool is_real_part(const ryArray_tag* a)
{
    return a != nullptr && a->has_flag(flags::numeric) && !a->is_sparse() && !a->is_complex();
}

// A part converted by ryMustBe: destroyed with the holder when it is a copy.
struct converted_part {
    // Borrowed and only compared with array. The holder destroys array when the two differ;
    // setting array to null gives up that duty.
    const ryArray_tag* input;
    ryArray_tag* array;
    ~converted_part()
    {
        if (array != nullptr && array != input) {
            matrix::destroyArray(array);
        }
    }
};

// n counts pairs, so out must hold 2n elements. A scalar side rereads its element 0: re = {1, 2}
// with a scalar im = {9} gives 1, 9, 2, 9.
template <class U>
void interleave(U* out, const U* re, bool re_scalar, const U* im, bool im_scalar, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n; ++i) {
        out[2 * i] = re[re_scalar ? 0 : i];
        out[2 * i + 1] = im[im_scalar ? 0 : i];
    }
}

// Pairs of elements of width bytes, copied as unsigned words of that width.
void interleave_bytes(void* out, std::size_t width, const void* re, bool re_scalar, const void* im, bool im_scalar,
                      std::uint64_t n)
{
    // Only the width matters, so single and int32 share the 4-byte case, and the bits of a NaN
    // pass through unchanged. Any width other than 1, 2 or 4 is handled as 8.
    switch (width) {
    case 1:
        interleave(static_cast<std::uint8_t*>(out), static_cast<const std::uint8_t*>(re), re_scalar,
                   static_cast<const std::uint8_t*>(im), im_scalar, n);
        return;
    case 2:
        interleave(static_cast<std::uint16_t*>(out), static_cast<const std::uint16_t*>(re), re_scalar,
                   static_cast<const std::uint16_t*>(im), im_scalar, n);
        return;
    case 4:
        interleave(static_cast<std::uint32_t*>(out), static_cast<const std::uint32_t*>(re), re_scalar,
                   static_cast<const std::uint32_t*>(im), im_scalar, n);
        return;
    default:
        interleave(static_cast<std::uint64_t*>(out), static_cast<const std::uint64_t*>(re), re_scalar,
                   static_cast<const std::uint64_t*>(im), im_scalar, n);
        return;
    }
}

}  // namespace

ryArray_tag* ryMustBeFull(const ryArray_tag* a)
{
    if (a == nullptr || !a->is_sparse()) {
        return const_cast<ryArray_tag*>(a);
    }
    return input_or_temporary(a, sparse_to_full(a), true);
}

ryArray_tag* ryMustBeSparse(const ryArray_tag* a)
{
    if (a == nullptr || a->is_sparse()) {
        return const_cast<ryArray_tag*>(a);
    }
    return input_or_temporary(a, full_to_sparse(a), true);
}

ryArray_tag* ryMustBe(const ryArray_tag* a, ryClassID c)
{
    if (a == nullptr || a->class_id_ == static_cast<int>(c)) {
        return const_cast<ryArray_tag*>(a);
    }
    unique_ryarray_ptr r;
    try {
        r = convert_if_needed_impl(a, c);
    } catch (const std::bad_alloc&) {
        rethrow_if_mode_one();
        return nullptr;
    }
    // Registered while r still owns the array, so an exception here destroys it instead of leaking
    // it; ownership is released only afterwards.
    registerTemporaryOrThrow(r.get());
    return r.release();
}

// Changes the class first and the storage second, so a sparse result of the first step is expanded
// by the second.
ryArray_tag* ryMustBeFullDouble(const ryArray_tag* a)
{
    ryArray_tag* t = ryMustBe(a, ryDOUBLE_CLASS);
    if (t == nullptr) {
        return nullptr;
    }
    // Destroys the double array from the first step once ryMustBeFull has made another from it,
    // also when that call throws. If the first step returned a itself, the holder leaves it alone.
    converted_part intermediate{a, t};
    ryArray_tag* f = ryMustBeFull(t);
    // No second array was made, so t is the result and must outlive the holder.
    if (f == t) {
        intermediate.array = nullptr;
    }
    return f;
}

ryArray_tag* ryMustBeComplex(int nrhs, const ryArray_tag* const* prhs)
{
    // With no arguments a stays null, which is_real_part rejects, so a missing input is reported
    // as an invalid real part.
    const ryArray_tag* a = nrhs >= 1 && prhs != nullptr ? prhs[0] : nullptr;
    if (!is_real_part(a)) {
        ryErrMsgId(NUMORA::complex::invalidRealPartInput());
    }
    ryArray_tag* am = completed(a);
    if (nrhs == 1) {
        const std::uint64_t* dims = am->get_dimensions();
        ryArray_tag* r = ryCreateNumericArray(am->number_of_dims(), dims, static_cast<ryClassID>(a->class_id_),
                                              ryCOMPLEX);
        // Both sides have the same class, so the conversion only inserts zero imaginary parts: 1,
        // 2 becomes 1, 0, 2, 0. The count is in elements of the input, half of what is written.
        if (r != nullptr && a->pdata_ != nullptr) {
            ryConvertBufferToTypeAndComplexity(r->pdata_, static_cast<ryClassID>(a->class_id_), true, a->pdata_,
                                               static_cast<ryClassID>(a->class_id_), false, am->numel());
        }
        return r;
    }
    // nrhs is at least 2 here, because a smaller count was either rejected or answered above.
    // Arguments after the second are not read.
    const ryArray_tag* b = prhs[1];
    if (!is_real_part(b)) {
        ryErrMsgId(NUMORA::complex::invalidImagPartInput());
    }
    const bool equal = same_size(a, b);
    // At most one side is expanded. Two 1 x 1 parts count as equal and set neither flag, and when
    // sizes differ a is tried before b.
    const bool a_scalar = !equal && is_scalar(a);
    const bool b_scalar = !equal && !a_scalar && is_scalar(b);
    if (!equal && !a_scalar && !b_scalar) {
        ryErrMsgId(NUMORA::complex::inputSizeMismatch());
    }
    // Both holders start out with the input itself, so their destructors free a part only if
    // ryMustBe replaces it with a copy.
    converted_part re{a, const_cast<ryArray_tag*>(a)};
    converted_part im{b, const_cast<ryArray_tag*>(b)};
    const int ca = a->class_id_;
    const int cb = b->class_id_;
    if (ca != cb) {
        // Single with double gives single whatever the sizes. Otherwise only a double scalar
        // adapts to the other class: an int8 array with a double scalar 2.5 gives int8 parts, the
        // scalar rounded to 3. is_scalar is asked again because a_scalar and b_scalar are both
        // false when both parts are 1 x 1.
        if (ca == rySINGLE_CLASS && cb == ryDOUBLE_CLASS) {
            im.array = ryMustBe(b, rySINGLE_CLASS);
        } else if (ca == ryDOUBLE_CLASS && cb == rySINGLE_CLASS) {
            re.array = ryMustBe(a, rySINGLE_CLASS);
        } else if (ca == ryDOUBLE_CLASS && is_scalar(a)) {
            re.array = ryMustBe(a, static_cast<ryClassID>(cb));
        } else if (cb == ryDOUBLE_CLASS && is_scalar(b)) {
            im.array = ryMustBe(b, static_cast<ryClassID>(ca));
        } else {
            ryErrMsgId(NUMORA::complex::mixedInputs());
        }
        // A null part means ryMustBe ran out of memory; the holders clean up whatever was
        // converted.
        if (re.array == nullptr || im.array == nullptr) {
            return nullptr;
        }
    }
    const int cls = re.array->class_id_;
    // The result takes the shape of the part that is not expanded; for equal sizes that is a.
    ryArray_tag* shape = a_scalar ? completed(b) : am;
    ryArray_tag* r = ryCreateNumericArray(shape->number_of_dims(), shape->get_dimensions(),
                                          static_cast<ryClassID>(cls), ryCOMPLEX);
    // A failed creation counts as 0 elements, so the copy is skipped and null is returned, as an
    // empty result is returned without touching its data.
    const std::uint64_t n = r != nullptr ? r->numel() : 0;
    if (n != 0) {
        interleave_bytes(r->pdata_, element_size(cls), re.array->pdata_, a_scalar, im.array->pdata_, b_scalar, n);
    }
    return r;
}

}  // namespace matrix::detail::noninlined::ry_array_api
