/*
 * Joins n arrays along one dimension by first bringing them to a common class and then handing
 * them to one of several routes. The dispatch at the end converts the inputs into a WorkList,
 * which destroys the call's own conversions on every exit, and picks a reference entry whose class
 * decides the route. Opaque inputs with incomplete dimensions go to a subsystem callback before
 * any result dimensions are worked out; the others need those dimensions first and then take the
 * struct, sparse or full join. The struct route turns its inputs into cells, joins them through
 * the same full engine one dimension higher, and moves the slots into a struct result.
 */
#include "shape/catenate/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <boost/container/small_vector.hpp>

#include "access/accessors.h"
#include "access/header_queries.h"
#include "access/setters.h"
#include "core/class_ops.h"
#include "data/convert/convert.h"
#include "errors/raise.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "memory/roots/root_record.h"
#include "ry/operations.h"
#include "shape/catenate/data.h"
#include "shape/catenate/result_dims.h"

namespace api = matrix::detail::noninlined::ry_array_api;

std::u16string Tarnwheel::dko::CreateDimensionString(std::size_t ndims, const std::uint64_t* dims)
{
    if (ndims == 0) {
        return u"0x0";
    }
    std::u16string s;
    for (std::size_t k = 0; k < ndims; ++k) {
        if (k != 0) {
            s += u'x';
        }
        // The digits are plain ASCII, so each char widens to one char16_t; extents 2 and 30 give
        // "2x30".
        const std::string digits = std::to_string(dims[k]);
        s.append(digits.begin(), digits.end());
    }
    return s;
}

namespace matrix::detail {
namespace {

constexpr const char* dimension_mismatch = "NUMORA:catenate:dimensionMismatch";
constexpr const char* struct_field_bad = "NUMORA:catenate:structFieldBad";

// Takes an array handed out in temporary scope over into a local handle.
unique_ryarray_ptr take_over(ryArray_tag* a)
{
    if (a != nullptr && a->scope_ == ryTEMPORARY_SCOPE) {
        api::rySetArrayScope(a, ryLOCAL_SCOPE);
    }
    return unique_ryarray_ptr(a);
}

// The converted inputs. Entries that differ from the caller's input at their
// position are the call's own and are destroyed with the list, on every
// exit. Up to 32 entries live in the list itself.
class WorkList {
public:
    WorkList(int n, const ryArray_tag* const* inputs) : n_(n), inputs_(inputs)
    {
        // The table starts out as nulls on both paths, because the destructor visits all n entries
        // even when the conversion loop stopped at an earlier one. A throw here leaves nothing
        // behind: heap_ is still null, and the destructor of an unfinished object does not run.
        if (n > static_cast<int>(fixed_.size())) {
            // NOLINTNEXTLINE(bugprone-sizeof-expression): a table of array pointers
            heap_ = static_cast<ryArray_tag**>(api::ryCalloc(static_cast<std::size_t>(n), sizeof(ryArray_tag*)));
            if (heap_ == nullptr) {
                throw_legacy_bad_alloc();
            }
        } else {
            // Only the entries in use are cleared: a join of two inputs
            // need not write all 32.
            std::fill_n(fixed_.data(), n, nullptr);
        }
    }
    ~WorkList()
    {
        for (int i = 0; i < n_; ++i) {
            release(i);
        }
        if (heap_ != nullptr) {
            api::ryFree(heap_);
        }
    }
    WorkList(const WorkList&) = delete;
    WorkList& operator=(const WorkList&) = delete;

    ryArray_tag** data() { return heap_ != nullptr ? heap_ : fixed_.data(); }
    ryArray_tag*& operator[](int i) { return data()[i]; }
    // An entry equal to the caller's input was passed through unconverted and must outlive the
    // call, so it is not owned; a null entry has not been filled yet or was released.
    bool owned(int i) { return data()[i] != nullptr && data()[i] != inputs_[i]; }
    // Puts a in place of entry i, destroying the entry when it was the call's own.
    void replace(int i, ryArray_tag* a)
    {
        // The new array must be finished before this call, since it may have been built from the
        // entry that is destroyed here.
        release(i);
        data()[i] = a;
    }

private:
    void release(int i)
    {
        if (owned(i)) {
            matrix::destroyArray(data()[i]);
        }
        data()[i] = nullptr;
    }

    int n_;
    const ryArray_tag* const* inputs_;
    std::array<ryArray_tag*, 32> fixed_;
    ryArray_tag** heap_ = nullptr;
};

bool same_dimensions(const ryArray_tag* a, const ryArray_tag* b)
{
    const ryArray_tag* x = completed(a);
    const ryArray_tag* y = completed(b);
    if (x->number_of_dims() != y->number_of_dims()) {
        return false;
    }
    for (std::size_t k = 0; k < x->number_of_dims(); ++k) {
        if (x->dim(k) != y->dim(k)) {
            return false;
        }
    }
    return true;
}

std::u16string dimension_text(const ryArray_tag* a)
{
    ryArray_tag* c = completed(a);
    return Tarnwheel::dko::CreateDimensionString(c->number_of_dims(), c->get_dimensions());
}

// The inputs do not fit: an input whose conversion changed both its class
// name and its dimensions is named, otherwise the plain mismatch.
[[noreturn]] void diagnose_mismatch(int n, const ryArray_tag* const* inputs, WorkList& work)
{
    // Entries of work must all be filled, which holds because this runs after the conversion loop.
    // The first input that qualifies is the one reported; a change of class with equal dimensions
    // falls through to the plain message.
    for (int i = 0; i < n; ++i) {
        const char* before = api::ryGetClassName(inputs[i]);
        const char* after = api::ryGetClassName(work[i]);
        if (before == nullptr || after == nullptr || std::strcmp(before, after) == 0) {
            continue;
        }
        if (!same_dimensions(inputs[i], work[i])) {
            ryErrMsgId(NUMORA::catenate::implicitTypeConversionGivesDimensionMismatch{
                dimension_text(inputs[i]), before, dimension_text(work[i]), after});
        }
    }
    ryErrMsgId(dimension_mismatch, NUMORA::catenate::matrixDimensionMismatch{});
}

// Whether the element at p (class cls, complex pairs when cx) is nonzero;
// NaN counts as nonzero.
template <class T>
std::uint64_t count_nonzero(const void* p, std::uint64_t n)
{
    const T* v = static_cast<const T*>(p);
    std::uint64_t k = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        k += v[i] != T{} ? 1 : 0;
    }
    return k;
}

// Walks the full array column by column and appends its nonzero elements to the row and value
// lists. jc[j + 1] gets the running count, so column j occupies the entries from jc[j] up to jc[j
// + 1]. The 2x2 values 0, 3, 5, 0 give rows 1, 0, values 3, 5, jc[1] = 1 and jc[2] = 2. The caller
// must have given s enough room, as k is not checked against it.
template <class T>
void fill_sparse(const ryArray_tag* a, ryArray_tag* s, bool cx)
{
    const std::uint64_t m = a->get_m();
    const std::uint64_t n = a->get_n();
    const T* v = static_cast<const T*>(a->pdata_);
    T* pr = static_cast<T*>(s->pdata_);
    auto* ir = static_cast<ztIndex*>(s->word1_);
    auto* jc = static_cast<ztIndex*>(s->word2_);
    std::uint64_t k = 0;
    const std::uint64_t width = cx ? 2 : 1;
    for (std::uint64_t j = 0; j < n; ++j) {
        for (std::uint64_t i = 0; i < m; ++i) {
            const T* e = v + (j * m + i) * width;
            // cx is tested before e[1] is read, because in a real array e[1] is the next element,
            // or lies past the end at the last one.
            if (e[0] != T{} || (cx && e[1] != T{})) {
                ir[k] = i;
                pr[k * width] = e[0];
                if (cx) {
                    pr[k * width + 1] = e[1];
                }
                ++k;
            }
        }
        jc[j + 1] = k;
    }
}

}  // namespace

unique_ryarray_ptr sparse_copy_of(const ryArray_tag* a)
{
    const int c = a->class_id_;
    if (c != ryDOUBLE_CLASS && c != rySINGLE_CLASS && c != ryLOGICAL_CLASS) {
        ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType{});
    }
    const bool cx = a->is_complex();
    // Complex data is read as a run of 2 * numel separate parts, so 1+2i adds 2 to nnz and 3+0i
    // adds 1.
    const std::uint64_t count = a->numel() * (cx ? 2 : 1);
    std::uint64_t nnz = 0;
    switch (c) {
    case ryDOUBLE_CLASS: nnz = count_nonzero<double>(a->pdata_, count); break;
    case rySINGLE_CLASS: nnz = count_nonzero<float>(a->pdata_, count); break;
    default: nnz = count_nonzero<std::uint8_t>(a->pdata_, count); break;
    }
    // A complex element with both parts nonzero was counted twice; the
    // capacity only needs to be enough.
    unique_ryarray_ptr s = do_create_sparse(a->get_m(), a->get_n(), nnz, static_cast<ryClassID>(c),
                                            cx ? ryCOMPLEX : ryREAL, false);
    switch (c) {
    case ryDOUBLE_CLASS: fill_sparse<double>(a, s.get(), cx); break;
    case rySINGLE_CLASS: fill_sparse<float>(a, s.get(), cx); break;
    default: fill_sparse<std::uint8_t>(a, s.get(), false); break;
    }
    return s;
}

void checkCatenateInfoMatch(int n, const ryArray_tag* const* arrays)
{
    const ryArray_tag* first = nullptr;
    for (int i = 0; i < n; ++i) {
        const ryArray_tag* a = arrays[i];
        if (a == nullptr || completed(a)->numel() == 0) {
            continue;
        }
        if (first == nullptr) {
            first = a;
        } else if (api::ryGetInfo(a) != api::ryGetInfo(first)) {
            ryErrMsgId(NUMORA::catenate::incompatibleType{});
        }
    }
}

unique_ryarray_ptr catenateSparse(int d, int n, const ryArray_tag* const* arrays, std::uint64_t m,
                                  std::uint64_t ncols)
{
    bool cx = false;
    std::uint64_t nzmax = 0;
    const ryArray_tag* lead = nullptr;
    for (int i = 0; i < n; ++i) {
        const ryArray_tag* a = arrays[i];
        // Empty inputs count towards complexity too, while the class below comes from an input
        // with elements where there is one. A logical class resets cx again.
        cx = cx || a->is_complex();
        if (a->numel() != 0) {
            lead = lead != nullptr ? lead : a;
            // Capacities are summed instead of the exact numbers of stored entries. The sum can be
            // too large but not too small, so the result has room for everything copied below.
            nzmax += api::ryGetNzmax(a);
        }
    }
    lead = lead != nullptr ? lead : arrays[0];
    ryClassID cls = rySINGLE_CLASS;
    if (lead->class_id_ == ryLOGICAL_CLASS) {
        cls = ryLOGICAL_CLASS;
        cx = false;
    } else if (lead->class_id_ == ryDOUBLE_CLASS) {
        cls = ryDOUBLE_CLASS;
    }
    unique_ryarray_ptr r = do_create_sparse(m, ncols, nzmax, cls, cx ? ryCOMPLEX : ryREAL, false);
    auto* pr = static_cast<unsigned char*>(r->pdata_);
    auto* ir = static_cast<ztIndex*>(r->word1_);
    auto* jc = static_cast<ztIndex*>(r->word2_);
    const std::size_t w = api::ryGetElementSize(r.get());
    // Copies count values, starting at entry from of a, to position at of the result. Raw bytes
    // are moved only when class and complexity both match; otherwise the values are converted, for
    // example real entries to complex pairs when another input is complex.
    auto transfer = [&](std::uint64_t at, const ryArray_tag* a, std::uint64_t from, std::uint64_t count) {
        const auto* src = static_cast<const unsigned char*>(a->pdata_) + from * api::ryGetElementSize(a);
        if (a->class_id_ == cls && a->is_complex() == cx) {
            std::memcpy(pr + at * w, src, static_cast<std::size_t>(count * w));
        } else {
            api::ryConvertBufferToTypeAndComplexity(pr + at * w, cls, cx, src, static_cast<ryClassID>(a->class_id_),
                                                    a->is_complex(), static_cast<std::size_t>(count));
        }
    };
    std::uint64_t k = 0;
    if (d == 0) {
        // Stored entries lie column after column, so a vertical join has to interleave the inputs:
        // for each result column it takes that column's entries from the inputs in turn. row
        // counts the rows above the current input; with 2 rows above, row index 1 of the second
        // input becomes 3.
        for (std::uint64_t c = 0; c < ncols; ++c) {
            std::uint64_t row = 0;
            for (int i = 0; i < n; ++i) {
                const ryArray_tag* a = arrays[i];
                if (a->numel() == 0) {
                    continue;
                }
                const auto* ajc = static_cast<const ztIndex*>(a->word2_);
                const auto* air = static_cast<const ztIndex*>(a->word1_);
                if (c < a->get_n()) {
                    // k runs on across inputs and columns, and the test on it keeps the writes
                    // within the nzmax entries the result was created with.
                    for (std::uint64_t e = ajc[c]; e < ajc[c + 1] && k < nzmax; ++e, ++k) {
                        ir[k] = row + air[e];
                        transfer(k, a, e, 1);
                    }
                }
                // Advanced even when the input has no column c, so that the inputs below it keep
                // their row offset.
                row += a->get_m();
            }
            jc[c + 1] = k;
        }
        return r;
    }
    // Horizontally the columns simply follow one another, so whole lists are copied at once. Row
    // indices stay as they are and only the column starts shift by the entries already present:
    // with k = 4, input starts 0, 2, 3 become 4 and 6, and k becomes 7. The closing start is left
    // to the next input or to the loop at the end.
    std::uint64_t col = 0;
    for (int i = 0; i < n; ++i) {
        const ryArray_tag* a = arrays[i];
        if (a->numel() == 0) {
            continue;
        }
        const std::uint64_t nc = std::min<std::uint64_t>(a->get_n(), ncols - col);
        const auto* ajc = static_cast<const ztIndex*>(a->word2_);
        const std::uint64_t s = std::min<std::uint64_t>(ajc[nc], nzmax - k);
        std::memcpy(ir + k, a->word1_, static_cast<std::size_t>(s * sizeof(ztIndex)));
        transfer(k, a, 0, s);
        for (std::uint64_t c = 0; c < nc; ++c) {
            jc[col + c] = ajc[c] + k;
        }
        col += nc;
        k += s;
    }
    // Runs at least once, since nc keeps col at or below ncols, and so writes the closing
    // jc[ncols]. Columns that no input supplied get equal starts and are therefore empty.
    for (; col <= ncols; ++col) {
        jc[col] = k;
    }
    return r;
}

unique_ryarray_ptr catenateStructArrays(int n, const ryArray_tag* const* arrays, int d, std::size_t length,
                                        const std::uint64_t* dims)
{
    // Holds the cell forms of the inputs with elements until the join has read them. Empty structs
    // add no cell, but unless they are field-less 0x0 their fields are still checked against the
    // reference.
    boost::container::small_vector<unique_ryarray_ptr, 10> cells;
    const ryArray_tag* ref = nullptr;
    int nf = 0;
    const char* const* ref_names = nullptr;
    for (int i = 0; i < n; ++i) {
        const ryArray_tag* a = arrays[i];
        if (a == nullptr || (a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS)) {
            // Passing over an input with elements would drop its values
            // from the result without a word.
            if (a != nullptr && completed(a)->numel() != 0) {
                ryErrMsgId(NUMORA::catenate::incompatibleType{});
            }
            continue;
        }
        const int fields = a->get_number_of_struct_fields();
        if (fields == 0 && isZeroByZero(a)) {
            continue;
        }
        const bool empty = completed(a)->numel() == 0;
        // The first struct that takes part becomes the reference even when it is empty, so a 0x1
        // struct with fields can fix the field order for those after it.
        if (ref == nullptr) {
            ref = a;
            nf = fields;
            ref_names = a->get_struct_field_names();
            if (!empty) {
                cells.push_back(matrix::create_converted_copy(a, ryCELL_CLASS));
            }
            continue;
        }
        if (fields != nf) {
            ryErrMsgId(struct_field_bad, NUMORA::catenate::structFieldBadNumber{});
        }
        // Names are interned: equal names are equal pointers, so a lookup is
        // needed only where a position differs.
        const char* const* names = a->get_struct_field_names();
        // perm[j] is where this input keeps the reference's field j; it stays empty while the
        // order agrees. With reference fields a, b, c and input fields a, c, b, it is filled as 0,
        // 1, 2 at the first difference and ends as 0, 2, 1.
        boost::container::small_vector<int, 10> perm;
        for (int j = 0; j < nf; ++j) {
            if (names[j] == ref_names[j]) {
                continue;
            }
            const int at = api::ryGetFieldNumber(a, ref_names[j]);
            if (at < 0) {
                ryErrMsgId(struct_field_bad, NUMORA::catenate::structFieldBadNames{});
            }
            if (perm.empty()) {
                for (int q = 0; q < nf; ++q) {
                    perm.push_back(q);
                }
            }
            perm[static_cast<std::size_t>(j)] = at;
        }
        if (empty) {
            continue;
        }
        if (perm.empty()) {
            cells.push_back(matrix::create_converted_copy(a, ryCELL_CLASS));
            continue;
        }
        // The cell form with each element's values in the reference's field
        // order. Its element list is made private first (one more reference
        // per value), so that reordering it leaves the input untouched and
        // moves no ownership.
        unique_ryarray_ptr cell = matrix::create_converted_copy(a, ryCELL_CLASS);
        if (!cell || !cell->unshare_shallow()) {
            throw_legacy_bad_alloc();
        }
        auto** slots = static_cast<ryArray_tag**>(cell->pdata_);
        boost::container::small_vector<ryArray_tag*, 10> values(static_cast<std::size_t>(nf));
        // nf is at least 1 here, because perm gets its entries inside the loop over the fields.
        // The values of one element lie side by side, so 6 slots with nf = 3 are 2 elements.
        const std::uint64_t count = cell->numel() / static_cast<std::uint64_t>(nf);
        for (std::uint64_t e = 0; e < count; ++e) {
            ryArray_tag** at = slots + e * static_cast<std::uint64_t>(nf);
            // The group is copied aside first, because the loop overwrites slots it still has to
            // read. With perm 0, 2, 1 the slots 1, 3, 2 become 1, 2, 3.
            std::copy(at, at + nf, values.begin());
            for (int f = 0; f < nf; ++f) {
                at[f] = values[static_cast<std::size_t>(perm[static_cast<std::size_t>(f)])];
            }
        }
        cells.push_back(std::move(cell));
    }
    // Some of the handles above are stored unchecked, so a failed copy is caught here, before raw
    // pointers to the cells are passed on.
    for (const unique_ryarray_ptr& c : cells) {
        if (!c) {
            throw_legacy_bad_alloc();
        }
    }

    unique_ryarray_ptr result;
    if (ref != nullptr) {
        result = take_over(api::ryCreateEmptyCopy(ref));
    } else {
        result = do_create_struct(std::array<std::uint64_t, 2>{0, 0}, {});
    }
    if (!result || api::rySetDimensions(result.get(), dims, length) != 0) {
        throw_legacy_bad_alloc();
    }
    // No input had elements, so there are no slots to move and the extents set above complete the
    // result.
    if (cells.empty()) {
        return result;
    }
    const int k = static_cast<int>(cells.size());
    boost::container::small_vector<const ryArray_tag*, 10> list;
    for (const unique_ryarray_ptr& c : cells) {
        list.push_back(c.get());
    }
    std::size_t cell_length = 0;
    // The cell form has the fields as its first dimension, which moves dimension d of the struct
    // to d + 1. When the cells disagree, cell_dims is null; catenateData then answers with an
    // array of the unknown class, which is turned into the mismatch error below.
    std::unique_ptr<std::uint64_t[]> cell_dims = catenateResultDims(&cell_length, k, list.data(), d + 1, true);
    unique_ryarray_ptr joined = catenateData(d + 1, k, list.data(), cell_length, cell_dims.get());
    if (!joined) {
        throw_legacy_bad_alloc();
    }
    if (joined->class_id_ == ryUNKNOWN_CLASS) {
        ryErrMsgId(dimension_mismatch, NUMORA::catenate::cellDimensionMismatch{});
    }
    // The struct extents and the cell extents were worked out separately and must agree before the
    // swap: with 2 fields, a 1x3 result needs 6 joined slots.
    if (joined->numel() != result->numel() * static_cast<std::uint64_t>(nf)) {
        ryErrMsgId(dimension_mismatch, NUMORA::catenate::cellDimensionMismatch{});
    }
    // The result takes the joined slots and their root record (whose
    // elements name it as their parent); whatever the result held instead
    // goes with the cell.
    std::swap(result->pdata_, joined->pdata_);
    std::swap(result->root_, joined->root_);
    if (result->root_ != nullptr) {
        result->root_->fOwner = result.get();
    }
    if (joined->root_ != nullptr) {
        joined->root_->fOwner = joined.get();
    }
    // The growable mark speaks of the spare room in a block, and the two blocks have just changed
    // hands, so neither array may keep marks that described its former one.
    const std::uint32_t gone = matrix::flags::growable | matrix::flags::from_cache | matrix::flags::cache_bin_mask;
    result->clear_flag(gone);
    joined->clear_flag(gone);
    // joined now holds what the result held before; its old extents would claim slots it no longer
    // has.
    const std::uint64_t none[2] = {0, 0};
    joined->set_dimensions(none, 2);
    return result;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

unique_ryarray_ptr ryCatenateDispatch(int n, const ryArray_tag* const* inputs, int dim,
                                      CatenateResultClassFn result_class, CatenateConvertFn convert,
                                      CatenateFinishFn finish, bool strictEmpty)
{
    using namespace matrix::detail;
    // With n = 0 the inputs and both callbacks may be null, since the call returns before using
    // them.
    if (n < 0 || dim < 1 || (n > 0 && (inputs == nullptr || result_class == nullptr || convert == nullptr))) {
        throw std::invalid_argument("ryCatenateDispatch: a dimension of 1 or more, a count of 0 or more, the inputs "
                                    "and both callbacks are needed");
    }
    for (int i = 0; i < n; ++i) {
        if (inputs[i] == nullptr) {
            throw std::invalid_argument("ryCatenateDispatch: every input must be present");
        }
    }
    if (n == 0) {
        const std::uint64_t zero[2] = {0, 0};
        return do_create_numeric(zero, ryDOUBLE_CLASS, ryREAL);
    }
    const int d = dim - 1;
    int cls = static_cast<int>(result_class(n, inputs));
    bool sparse = false;
    bool any_char = false;
    for (int i = 0; i < n; ++i) {
        any_char = any_char || inputs[i]->class_id_ == ryCHAR_CLASS;
        sparse = sparse || inputs[i]->is_sparse();
    }
    // A char input turns a numeric class into char, whatever result_class answered; a class that
    // is not numeric stays as it is.
    if (is_numeric_class(cls) && any_char) {
        cls = ryCHAR_CLASS;
    }

    WorkList work(n, inputs);
    int ref_at = -1;
    bool incomplete = false;
    for (int i = 0; i < n; ++i) {
        bool mark = false;
        // convert may hand back the input itself, which the list then treats as not owned. The
        // first entry whose mark is set becomes the reference.
        work[i] = convert(&mark, cls, const_cast<ryArray_tag*>(inputs[i]));
        if (work[i] == nullptr) {
            throw_legacy_bad_alloc();
        }
        // One sparse input makes the whole join sparse: full entries are replaced by sparse
        // copies, so after the loop the reference is sparse whichever entry it is. The dimension
        // test comes first because sparse_copy_of sizes its result by get_m and get_n alone.
        if (sparse && !work[i]->is_sparse()) {
            if (completed(work[i])->number_of_dims() > 2) {
                ryErrMsgId(dimension_mismatch, NUMORA::catenate::sparseDimensionMismatch{});
            }
            work.replace(i, sparse_copy_of(work[i]).release());
            mark = true;
        }
        if (mark && ref_at < 0) {
            ref_at = i;
        }
        incomplete = incomplete || work[i]->has_flag(matrix::flags::opaque_dims_incomplete);
    }
    // Without a mark the first entry serves as the reference; it exists because n = 0 has already
    // returned.
    if (ref_at < 0) {
        ref_at = 0;
    }
    ryArray_tag* ref = work[ref_at];
    if (ref->class_id_ == ryOPAQUE_CLASS) {
        checkCatenateInfoMatch(n, work.data());
    }
    if (incomplete) {
        // The subsystem of the reference joins every input: none is left
        // out, whatever position the reference has.
        const ryArray_tag* owner = inputs[ref_at];
        // The callback gets the caller's inputs, not the converted entries, which is why the owner
        // is also taken from inputs.
        auto* join = catenate_seams().opaque_catenate;
        if (owner->class_id_ != ryOPAQUE_CLASS || join == nullptr) {
            ryErrMsgId(NUMORA::catenate::incompatibleType{});
        }
        ryArray_tag* r = join(owner, d, n, inputs);
        if (r == nullptr) {
            ryErrMsgId(dimension_mismatch, NUMORA::catenate::opaqueDimensionMismatch{});
        }
        return take_over(r);
    }

    std::size_t length = 0;
    std::unique_ptr<std::uint64_t[]> dims = catenateResultDims(&length, n, work.data(), d, strictEmpty);
    // diagnose_mismatch does not return, so dims is present in all that follows.
    if (!dims) {
        diagnose_mismatch(n, inputs, work);
    }
    // Extents of 0 and 1 pass. A single 1x1 handle is accepted, while two of them joined along the
    // first dimension give 2x1 and are refused.
    if (cls == ryFUNCTION_CLASS && std::any_of(dims.get(), dims.get() + length, [](std::uint64_t e) { return e > 1; })) {
        ryErrMsgId(NUMORA::legacy_two_part::err_non_scalar_function_handles{});
    }
    if (ref->class_id_ == rySTRUCT_CLASS || ref->class_id_ == ryOBJECT_CLASS) {
        unique_ryarray_ptr r = catenateStructArrays(n, work.data(), d, length, dims.get());
        // ref may be one of the call's own conversions, so finish has to run while work is still
        // alive. The other routes do not call it.
        if (finish != nullptr) {
            finish(r.get(), ref);
        }
        return r;
    }
    if (ref->is_sparse()) {
        // Past this test d is 0 or 1, the two cases catenateSparse tells apart.
        if (d > 1) {
            ryErrMsgId(NUMORA::catenate::sparseDimensionBad{});
        }
        return catenateSparse(d, n, work.data(), dims[0], dims[1]);
    }
    unique_ryarray_ptr r = catenateData(d, n, work.data(), length, dims.get());
    if (!r) {
        throw_legacy_bad_alloc();
    }
    // dims is present here, so the unknown class means that an opaque subsystem refused the
    // inputs; failed storage was the null handled above.
    if (r->class_id_ == ryUNKNOWN_CLASS) {
        ryErrMsgId(dimension_mismatch, NUMORA::catenate::resultDimensionMismatch{});
    }
    return r;
}

}  // namespace matrix::detail::noninlined::ry_array_api
