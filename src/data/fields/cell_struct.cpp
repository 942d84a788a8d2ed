#include "data/fields/cell_struct.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/array.h"
#include "core/class_ops.h"
#include "core/field_names.h"
#include "core/init_module.h"
#include "data/fields/names.h"
#include "data/text/host_string.h"
#include "errors/raise.h"
#include "memory/copies.h"
#include "memory/create.h"

namespace matrix::detail {

namespace {

namespace api = noninlined::ry_array_api;

// Named by the rejection of a cell argument of another class.
struct cell_to_struct_conversion {};

std::vector<std::uint64_t> dims_of(const ryArray_tag* a)
{
    ryArray_tag* m = completed(a);
    const std::uint64_t* d = m->get_dimensions();
    return std::vector<std::uint64_t>(d, d + m->number_of_dims());
}

std::uint64_t count_of(const ryArray_tag* a) { return completed(a)->numel(); }

bool is_cell(const ryArray_tag* a) { return a != nullptr && a->class_id_ == ryCELL_CLASS; }

ryArray_tag* element(const ryArray_tag* cell, std::uint64_t i)
{
    return static_cast<ryArray_tag* const*>(cell->pdata_)[i];
}

// Step 2 and 3 of the name checks, in their order.
void check_names_argument(const ryArray_tag* names, std::uint64_t n)
{
    if (names != nullptr && names->class_id_ == ryCHAR_CLASS) {
        ryArray_tag* m = completed(names);
        if (m->dim(0) != n) {
            ryErrMsgId(NUMORA::Cell2Struct::NumberOfNamesMismatch());
        }
        if (m->number_of_dims() != 2) {
            ryErrMsgId(NUMORA::Cell2Struct::Non2DCharArray());
        }
        return;
    }
    // Names of any other class would give no names at all for the n fields.
    if (!is_cell(names)) {
        ryErrMsgId(NUMORA::Cell2Struct::NonStringFieldNames());
    }
    if (count_of(names) != n) {
        ryErrMsgId(NUMORA::Cell2Struct::NumberOfNamesMismatch());
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const ryArray_tag* e = element(names, i);
        if (e == nullptr || e->class_id_ != ryCHAR_CLASS || count_of(e) == 0) {
            ryErrMsgId(NUMORA::Cell2Struct::NonStringFieldNames());
        }
        if (e->dim(0) != 1) {
            ryErrMsgId(NUMORA::Cell2Struct::NonStringVector());
        }
    }
}

std::vector<const char*> c_strings(const std::vector<std::string>& texts)
{
    std::vector<const char*> ptrs;
    ptrs.reserve(texts.size());
    for (const std::string& t : texts) {
        ptrs.push_back(t.c_str());
    }
    return ptrs;
}

// The UTF-8 field names, cut to the longest allowed, checked as a set.
std::vector<std::string> field_names_of(const ryArray_tag* names, std::uint64_t n)
{
    std::vector<std::string> texts = get_string_array(names);
    if (texts.empty() && n != 0) {
        // An n by 0 char matrix: n empty names.
        texts.assign(n, std::string());
    }
    for (std::string& t : texts) {
        if (t.find('\0') != std::string::npos) {
            // A name that a C string would end early is not the name given.
            ryErrMsgId(NUMORA::Cell2Struct::InvalidFieldName{t.substr(0, t.find('\0'))});
        }
        api::ryTruncateNufName(t);
    }
    check_field_name_set(c_strings(texts));
    return texts;
}

// The struct of the name and value pairs, every argument a plain pointer.
unique_ryarray_ptr struct_from_pairs(std::span<const ryArray_tag* const> names,
                                     std::span<const ryArray_tag* const> values)
{
    const std::size_t nfields = names.size();
    // The shape: the first cell value whose element count is not 1. Every
    // later such cell must have as many elements, as each is read at every
    // element position.
    std::vector<std::uint64_t> shape{1, 1};
    std::uint64_t m = 1;
    bool shaped = false;
    for (const ryArray_tag* v : values) {
        if (!is_cell(v) || count_of(v) == 1) {
            continue;
        }
        if (!shaped) {
            shaped = true;
            m = count_of(v);
            shape = dims_of(v);
        } else if (count_of(v) != m) {
            ryErrMsgId(NUMORA::structs::cellSizeMismatch());
        }
    }
    const auto set_cell = conversion_seams().set_cell;
    if (set_cell == nullptr) {
        throw std::logic_error("struct construction needs the cell element store");
    }
    // Each store takes a new reference, given back when the store fails.
    const auto store = [set_cell](ryArray_tag* c, std::uint64_t i, const ryArray_tag* value) {
        auto* e = const_cast<ryArray_tag*>(value);
        if (e != nullptr) {
            ++e->refcount_;
            e->clear_flag(flags::reusable);
        }
        try {
            set_cell(c, i, e);
        } catch (...) {
            if (e != nullptr) {
                --e->refcount_;
            }
            throw;
        }
    };
    std::vector<std::uint64_t> dims = shape;
    dims.push_back(nfields);
    unique_ryarray_ptr cell = do_create_cell({dims.data(), dims.size()});
    for (std::size_t f = 0; f < nfields; ++f) {
        const ryArray_tag* v = values[f];
        const bool spread = is_cell(v) && count_of(v) != 1;
        for (std::uint64_t k = 0; k < m; ++k) {
            const ryArray_tag* e = !is_cell(v) ? v : element(v, spread ? k : 0);
            store(cell.get(), f * m + k, e);
        }
    }
    const std::uint64_t name_dims[2] = {1, nfields};
    unique_ryarray_ptr name_cell = do_create_cell({name_dims, 2});
    for (std::size_t f = 0; f < nfields; ++f) {
        store(name_cell.get(), f, names[f]);
    }
    return cell_to_struct(cell.get(), name_cell.get(), shape.size() + 1);
}

const ryArray_tag* raw(const ryArray_tag* p) { return p; }
const ryArray_tag* raw(const unique_ryarray_ptr& p) { return p.get(); }

}  // namespace

unique_ryarray_ptr create_struct_sharing_cell_data(const ryArray_tag* cell, const char* const* names)
{
    const std::vector<std::uint64_t> d = dims_of(cell);
    const std::uint64_t n = d[0];
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize());
    }
    if (cell->has_flag(flags::data_private) && !cell->has_flag(flags::share_data_private)) {
        return {};
    }
    unique_ryarray_ptr h = do_shared_copy(cell);
    internal::name_table_ptr table;
    if (n != 0) {
        table = internal::make_name_index_info(static_cast<std::int32_t>(n), names);
    }
    // Without the first dimension; a single one left gets a trailing 1.
    std::vector<std::uint64_t> rest(std::max<std::size_t>(d.size() - 1, 2), 1);
    std::copy(d.begin() + 1, d.end(), rest.begin());
    // The dimensions first, while the header still describes a cell: from
    // here on nothing throws, so the header is a whole cell or a whole
    // struct, never a struct with the cell's element count.
    h->set_dimensions(rest.data(), rest.size());
    h->class_id_ = rySTRUCT_CLASS;
    h->clear_flag(flags::numeric | flags::complex | flags::from_cache | flags::scalar_double);
    h->word1_ = nullptr;
    h->word2_ = nullptr;
    h->word3_ = nullptr;
    // The table lives in class words 1 and 2.
    ::new (reinterpret_cast<unsigned char*>(h.get()) + offsetof(ryArray_tag, word1_))
        internal::name_table_ptr(std::move(table));
    return h;
}

unique_ryarray_ptr cell_to_struct(const ryArray_tag* cell, const ryArray_tag* names, std::size_t dim)
{
    if (cell == nullptr) {
        throw std::invalid_argument("cell_to_struct needs a cell array");
    }
    if (cell->class_id_ != ryCELL_CLASS) {
        rejectClassId(typeid(cell_to_struct_conversion), cell->class_id_);
    }
    if (dim == 0) {
        ryErrMsgId(NUMORA::Cell2Struct::DimensionNumber());
    }
    std::vector<std::uint64_t> d = dims_of(cell);
    const std::size_t k = d.size();
    if (d.size() < dim) {
        d.resize(dim, 1);
    }
    const std::uint64_t n = d[dim - 1];
    check_names_argument(names, n);
    const std::vector<std::string> texts = field_names_of(names, n);
    const std::vector<const char*> ptrs = c_strings(texts);
    if (dim == 1) {
        return create_struct_sharing_cell_data(cell, ptrs.data());
    }
    // Bring dimension dim to the front, the others keeping their order.
    const std::size_t length = std::max(k, dim);
    const std::uint64_t order_dims[2] = {1, length};
    unique_ryarray_ptr order = do_create_numeric({order_dims, 2}, ryDOUBLE_CLASS, ryREAL);
    auto* o = static_cast<double*>(order->pdata_);
    o[0] = static_cast<double>(dim);
    for (std::size_t i = 1, next = 1; i < length; ++i, ++next) {
        if (next == dim) {
            ++next;
        }
        o[i] = static_cast<double>(next);
    }
    const auto permute = conversion_seams().permute;
    if (permute == nullptr) {
        throw std::logic_error("cell_to_struct along a dimension other than 1 needs the permutation");
    }
    unique_ryarray_ptr permuted(permute(cell, order.get()));
    return create_struct_sharing_cell_data(permuted.get(), ptrs.data());
}

}  // namespace matrix::detail

namespace matrix {

namespace {
template <class ArgPtr>
unique_ryarray_ptr struct_from_arguments(int nargs, const ArgPtr* args)
{
    const std::size_t count = nargs > 0 ? static_cast<std::size_t>(nargs) : 0;
    std::vector<const ryArray_tag*> names(count / 2);
    std::vector<const ryArray_tag*> values(count / 2);
    for (std::size_t f = 0; f < names.size(); ++f) {
        names[f] = detail::raw(args[2 * f]);
        values[f] = detail::raw(args[2 * f + 1]);
    }
    return detail::struct_from_pairs(names, values);
}
}  // namespace

unique_ryarray_ptr struct_conversion_fcn(int nargs, ryArray_tag* const* args)
{
    return struct_from_arguments(nargs, args);
}
unique_ryarray_ptr struct_conversion_fcn(int nargs, const ryArray_tag* const* args)
{
    return struct_from_arguments(nargs, args);
}
unique_ryarray_ptr struct_conversion_fcn(int nargs, const unique_ryarray_ptr* args)
{
    return struct_from_arguments(nargs, args);
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

void ryStructureConversionFcn(ryArray_tag** out, int nargs, const ryArray_tag* const* args)
{
    try {
        ryArray_tag* r = hand_out_temporary(matrix::struct_conversion_fcn(nargs, args));
        if (out != nullptr) {
            *out = r;
        } else {
            matrix::destroyArray(r);
        }
    } catch (...) {
        rethrow_if_mode_one();
        if (out != nullptr) {
            *out = nullptr;
        }
    }
}

ryArray_tag* ryCell2Struct(const ryArray_tag* cell, const ryArray_tag* names, std::size_t dim)
{
    try {
        return hand_out_temporary(cell_to_struct(cell, names, dim));
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api
