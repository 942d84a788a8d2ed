#include "shape/catenate/data.h"

#include <span>

#include "access/header_queries.h"
#include "core/class_ops.h"
#include "core/init_module.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "memory/alloc_list.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "shape/block_move.h"

namespace matrix::detail {
namespace {

namespace api = noninlined::ry_array_api;

using Kernel = void (*)(const void*, const std::uint64_t*, void*, const std::uint64_t*, std::uint64_t, bool,
                        const void*);

// The block moves by element width. Only bytes move, so one instance serves
// every class of a width: the per-class kernel table reduces to these.
Kernel same_width(std::size_t w)
{
    switch (w) {
    case 1: return &block_move::grow<1>;
    case 2: return &block_move::grow<2>;
    case 4: return &block_move::grow<4>;
    case 8: return &block_move::grow<8>;
    case 16: return &block_move::grow<16>;
    case 32: return &block_move::grow<32>;
    default: return nullptr;
    }
}
// Real elements of w bytes into complex elements of 2w.
Kernel widening(std::size_t w)
{
    switch (w) {
    case 1: return &block_move::growToComplex<1>;
    case 2: return &block_move::growToComplex<2>;
    case 4: return &block_move::growToComplex<4>;
    case 8: return &block_move::growToComplex<8>;
    case 16: return &block_move::growToComplex<16>;
    default: return nullptr;
    }
}

bool is_empty_double(const ryArray_tag* a) { return a->class_id_ == ryDOUBLE_CLASS && completed(a)->numel() == 0; }

// Classes whose elements are plain numbers: moved by the block kernels, and
// the only ones whose block a result may take over.
bool plain_class(int c)
{
    return class_data(c) == ClassData::flat;
}
bool element_block_class(int c)
{
    return c == ryCELL_CLASS || c == rySTRUCT_CLASS || c == ryOBJECT_CLASS || c == ryFUNCTION_CLASS ||
           c == ryOPAQUE_CLASS;
}

unique_ryarray_ptr mismatch_result()
{
    const std::uint64_t zero[2] = {0, 0};
    return do_create_numeric(zero, ryUNKNOWN_CLASS, ryREAL);
}

// Extents 2 or more.
std::size_t long_extents(const ryArray_tag* a)
{
    std::size_t k = 0;
    for (std::size_t i = 0; i < a->number_of_dims(); ++i) {
        k += a->dim(i) >= 2 ? 1 : 0;
    }
    return k;
}

// Nobody else can see the first input's block change: one header reference
// and no other sharer of the block.
bool sole_holder(const ryArray_tag* a)
{
    return a->refcount_ <= 1 && (!a->has_flag(matrix::flags::attached_to_cb) || !a->is_data_shared_impl());
}

// A new header of the dimensions whose data is a zeroed block of room
// elements of w bytes, falling back to exactly t elements. None when neither
// can be had outside library mode.
unique_ryarray_ptr with_spare_room(int type_code, std::size_t ndims, const std::uint64_t* dims, std::uint64_t room,
                                   std::uint64_t t, std::size_t w, bool grow_candidate)
{
    unique_ryarray_ptr a(new ryArray_tag(type_code, 0, false, dims, ndims));
    a->word1_ = nullptr;
    a->word2_ = nullptr;
    a->word3_ = nullptr;
    bool got_room = false;
    void* block = ryCallocExWithFallback(static_cast<std::size_t>(room), static_cast<std::size_t>(t), w, got_room);
    if (block == nullptr) {
        return {};
    }
    a->pdata_ = block;
    a->clear_flag(matrix::flags::from_cache | matrix::flags::cache_bin_mask | matrix::flags::growable);
    if (grow_candidate && got_room && room > t) {
        a->set_flag(matrix::flags::growable);
    }
    return a;
}

}  // namespace

unique_ryarray_ptr createNumericReusingStorage(std::size_t ndims, const std::uint64_t* dims, ryClassID cls,
                                               ryComplexity cx, int count, ryArray_tag* const* candidates)
{
    const int type_code = static_cast<int>(cls) + (cx == ryCOMPLEX ? 32 : 0);
    try {
        return do_create_uninit_with_reuse(std::span<const std::uint64_t>(dims, ndims), type_code,
                                           std::span<ryArray_tag* const>(candidates, count > 0 ? count : 0));
    } catch (...) {
        rethrow_if_mode_one();
        return {};
    }
}

unique_ryarray_ptr catenateData(int d, int n, const ryArray_tag* const* inputs, std::size_t ndims,
                                std::uint64_t* dims)
{
    if (dims == nullptr || ndims == 0 || n < 1 || d < 0 || static_cast<std::size_t>(d) >= ndims) {
        return mismatch_result();
    }
    const auto dd = static_cast<std::size_t>(d);

    // The lead: the first input that is not an empty double.
    int lead_at = -1;
    bool incomplete = false;
    for (int i = 0; i < n; ++i) {
        const ryArray_tag* a = inputs[i];
        if (a == nullptr || is_empty_double(a)) {
            continue;
        }
        incomplete = incomplete || a->has_flag(matrix::flags::opaque_dims_incomplete);
        if (lead_at < 0) {
            lead_at = i;
            if (a->class_id_ == ryOPAQUE_CLASS && catenate_seams().opaque_lead != nullptr) {
                catenate_seams().opaque_lead(a);
            }
            continue;
        }
        const ryArray_tag* lead = inputs[lead_at];
        if (a->class_id_ != lead->class_id_ ||
            (a->class_id_ == ryOPAQUE_CLASS && api::ryGetInfo(a) != api::ryGetInfo(lead))) {
            break;
        }
    }
    if (lead_at < 0) {
        lead_at = 0;
    }
    const ryArray_tag* lead = inputs[lead_at];
    const int cls = lead->class_id_;
    if (incomplete) {
        auto* join = catenate_seams().opaque_catenate;
        ryArray_tag* r = join != nullptr ? join(lead, d, n - lead_at, inputs + lead_at) : nullptr;
        if (r == nullptr) {
            return mismatch_result();
        }
        api::rySetArrayScope(r, ryLOCAL_SCOPE);
        return unique_ryarray_ptr(r);
    }

    // Complex when an input of the result's class is: an empty complex
    // double passed over by the lead scan cannot make a char, logical or
    // handle result complex (their complex elements have no storage).
    bool complex_result = false;
    for (int i = 0; i < n && !complex_result; ++i) {
        complex_result = inputs[i]->class_id_ == cls && inputs[i]->is_complex();
    }
    const ryComplexity cx = complex_result ? ryCOMPLEX : ryREAL;
    const int type_code = cls + (complex_result ? 32 : 0);
    const std::size_t w = element_size(type_code);

    unique_ryarray_ptr result;
    bool adopted = false;
    const ryArray_tag* first = inputs[0];
    if (plain_class(cls) && first->class_id_ == cls && first->is_complex() == complex_result &&
        first->has_flag(matrix::flags::reusable) && (long_extents(first) <= 1 || dd + 1 >= ndims)) {
        const std::uint64_t m = first->numel();
        const std::uint64_t t = check_creation_size(dims, ndims, w);
        if (first->has_flag(matrix::flags::growable) && api::ryGetCapacity(m) >= t && sole_holder(first)) {
            auto* candidate = const_cast<ryArray_tag*>(first);
            result = createNumericReusingStorage(ndims, dims, static_cast<ryClassID>(cls), cx, 1, &candidate);
            adopted = result && result->pdata_ != nullptr && result->pdata_ == first->pdata_;
        } else {
            const bool grow_candidate = m > 0;
            const std::uint64_t room = grow_candidate ? api::ryGetCapacity(t) : t;
            result = room == 0 ? do_create_numeric(std::span<const std::uint64_t>(dims, ndims),
                                                   static_cast<ryClassID>(cls), cx)
                               : with_spare_room(type_code, ndims, dims, room, t, w, grow_candidate);
        }
        if (!result) {
            return result;
        }
    } else if (cls == ryCELL_CLASS) {
        result = do_create_cell(std::span<const std::uint64_t>(dims, ndims));
    } else if (cls == ryOPAQUE_CLASS) {
        auto* make = catenate_seams().opaque_create;
        if (make == nullptr) {
            ryErrMsgId(NUMORA::catenate::incompatibleType{});
        }
        ryArray_tag* r = make(ndims, dims, api::ryGetInfo(lead));
        if (r == nullptr) {
            return {};
        }
        api::rySetArrayScope(r, ryLOCAL_SCOPE);
        result.reset(r);
        api::rySetOpaqueObjectTagIndex(r, api::ryGetOpaqueObjectTagIndex(lead));
    } else if (cls == rySTRUCT_CLASS || cls == ryOBJECT_CLASS) {
        // Struct and object arrays are joined through their cell forms.
        return mismatch_result();
    } else if (plain_class(cls)) {
        // Every element of the result is written below, so the block needs no zeroing.
        result = do_create_uninitnumeric(std::span<const std::uint64_t>(dims, ndims), static_cast<ryClassID>(cls), cx);
    } else {
        result = do_create_numeric(std::span<const std::uint64_t>(dims, ndims), static_cast<ryClassID>(cls), cx);
    }

    // The result's own extents are the destination extents of every block.
    const std::uint64_t* rdims = result->get_dimensions();
    const std::size_t rnd = result->number_of_dims();
    std::uint64_t stride = 1;  // elements between steps along d
    for (std::size_t k = 0; k < dd; ++k) {
        stride *= result->dim(k);
    }
    const std::uint64_t along = result->dim(dd);
    auto* base = static_cast<unsigned char*>(result->pdata_);
    std::uint64_t offset = 0;
    for (int i = 0; i < n; ++i) {
        ryArray_tag* a = completed(inputs[i]);
        const std::uint64_t count = a->numel();
        if (count == 0) {
            continue;
        }
        const std::size_t and_ = a->number_of_dims();
        const std::uint64_t step = a->dim(dd);
        // An input that breaks the callers' promise is reported as a
        // mismatch instead of being written past the result's storage.
        if (a->class_id_ != cls || and_ > rnd || step > along - offset) {
            return mismatch_result();
        }
        if (adopted && i == 0) {
            offset += step;
            continue;
        }
        unsigned char* dest = base + offset * stride * w;
        if (element_block_class(cls)) {
            auto* copy = catenate_seams().copy_array_into_block;
            if (copy == nullptr || !copy(a->pdata_, a->get_dimensions(), dest, rdims, and_, result.get())) {
                return {};
            }
        } else if (plain_class(cls)) {
            const Kernel k = (complex_result && !a->is_complex()) ? widening(w / 2) : same_width(w);
            if (k == nullptr) {
                return mismatch_result();
            }
            if (dd + 1 >= and_) {
                // One contiguous run of the result.
                k(a->pdata_, &count, dest, &count, 1, false, nullptr);
            } else {
                k(a->pdata_, a->get_dimensions(), dest, rdims, and_, false, nullptr);
            }
        }
        offset += step;
    }
    return result;
}

}  // namespace matrix::detail
