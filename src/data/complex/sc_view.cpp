#include "data/complex/sc_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "core/array.h"
#include "core/capacity.h"
#include "core/init_module.h"
#include "data/complex/storage.h"
#include "except/except.h"
#include "memory/alloc_list.h"
#include "memory/control_block.h"
#include "memory/copies.h"

namespace matrix::scaffolding {

namespace {

namespace api = detail::noninlined::ry_array_api;

template <class F>
void check_layout(const ryArray_tag* a)
{
    const int c = a->class_id_;
    if (detail::class_kind(c) == detail::ClassKind::unused) {
        detail::rejectInvalidClassId(c);
    }
    if (!detail::is_numeric_class(c) || (a->is_sparse() && detail::is_integer_class(c))) {
        detail::rejectClassId(typeid(F), c);
    }
    if (a->is_sparse() && !a->dims_inline()) {
        if (c == ryDOUBLE_CLASS) {
            detail::rejectArrayShape(a, typeid(typed_sparse_matrix<double>));
        }
        detail::rejectArrayShape(a, typeid(typed_sparse_matrix<float>));
    }
}

// Elements moved between data and planes: the capacity of a sparse array,
// the elements of a full one (never the growable capacity).
std::uint64_t copy_count(const ryArray_tag* a)
{
    return a->is_sparse() ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a->word3_)) : a->numel();
}

template <class T>
void deinterleave(const T* __restrict d, T* __restrict pr, T* __restrict pi, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n; ++i) {
        pr[i] = d[2 * i];
        pi[i] = d[2 * i + 1];
    }
}

template <class T>
void reinterleave(T* __restrict d, const T* __restrict pr, const T* __restrict pi, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n; ++i) {
        d[2 * i] = pr[i];
        d[2 * i + 1] = pi[i];
    }
}

// The loops move bit patterns, so one loop per element width serves every
// class of that width.
template <bool Split>
void by_width(std::size_t width, void* d, void* pr, void* pi, std::uint64_t n)
{
    auto run = [&]<class T>(T*) {
        if constexpr (Split) {
            deinterleave(static_cast<const T*>(d), static_cast<T*>(pr), static_cast<T*>(pi), n);
        } else {
            reinterleave(static_cast<T*>(d), static_cast<const T*>(pr), static_cast<const T*>(pi), n);
        }
    };
    switch (width) {
    case 1: return run(static_cast<std::uint8_t*>(nullptr));
    case 2: return run(static_cast<std::uint16_t*>(nullptr));
    case 4: return run(static_cast<std::uint32_t*>(nullptr));
    default: return run(static_cast<std::uint64_t*>(nullptr));
    }
}

bool is_plane(const void* p) { return p != nullptr && p != detail::scData_no_plane; }

// Both directions: Split moves data into the planes, otherwise the planes
// into the data. A real array's one plane is a byte copy.
template <class F, bool Split>
void move_planes(const ryArray_tag* a, void* data, void* pr, void* pi, std::uint64_t limit)
{
    check_layout<F>(a);
    const std::uint64_t n = std::min(copy_count(a), limit);
    const std::size_t es = detail::element_size(a->class_id_);
    if (data == nullptr || n == 0 || pr == nullptr) {
        return;
    }
    if (a->is_complex()) {
        if (is_plane(pi)) {
            by_width<Split>(es, data, pr, pi, n);
        }
    } else if (Split) {
        std::memcpy(pr, data, n * es);
    } else {
        std::memcpy(data, pr, n * es);
    }
}

}  // namespace

void DataSplitter::operator()(const ryArray_tag* a, const void* data, void* pr, void* pi,
                              std::uint64_t limit) const
{
    move_planes<DataSplitter, true>(a, const_cast<void*>(data), pr, pi, limit);
}

void DataInterleaver::operator()(const ryArray_tag* a, void* data, const void* pr, const void* pi,
                                 std::uint64_t limit) const
{
    move_planes<DataInterleaver, false>(a, data, const_cast<void*>(pr), const_cast<void*>(pi), limit);
}

}  // namespace matrix::scaffolding

namespace matrix::detail {

namespace {

namespace api = noninlined::ry_array_api;

bool is_plane(const void* p) { return p != nullptr && p != scData_no_plane; }

// Element count times the interleaved element size; a growable array
// counts its capacity.
std::uint64_t view_size(ryArray_tag* a)
{
    std::uint64_t count = a->is_sparse() ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a->word3_))
                                         : a->get_number_of_elements();
    if (a->has_flag(flags::growable)) {
        count = api::ryGetCapacity(count);
    }
    return count * element_size(a->type_code());
}

// Elements one plane of a view of s bytes holds.
std::uint64_t plane_elements(const ryArray_tag* a, std::uint64_t s)
{
    const std::size_t es = element_size(a->class_id_);
    return es == 0 ? 0 : (a->is_complex() ? s / 2 : s) / es;
}

constexpr std::uint64_t installed = ~std::uint64_t{0};

// Elements the planes of v can give or take for a.
std::uint64_t limit_of(const scData* v, const ryArray_tag* a)
{
    return a->is_complex() ? std::min(v->m_prElems, v->m_piElems) : v->m_prElems;
}

void free_plane(void* p) noexcept
{
    if (is_plane(p)) {
        api::ryFreeEx(p);
    }
}

// Built under the control block's lock. A plane that cannot be had gives
// NULL outside library mode (no view is made) and raises in it; nothing
// made here is kept either way.
scData* build_view(ryArray_tag* a)
{
    const std::uint64_t s = view_size(a);
    auto v = std::make_unique<scData>(scData{nullptr, nullptr, s, 0, true, 0, 0});
    if (s == 0) {
        return v.release();
    }
    if (a->pdata_ == nullptr) {
        if (a->is_complex()) {
            v->m_pi = scData_no_plane;
        }
        return v.release();
    }
    const bool cx = a->is_complex();
    void* pr = api::ryMallocExCheck(cx ? s / 2 : s);
    if (pr == nullptr) {
        return nullptr;
    }
    void* pi = nullptr;
    if (cx) {
        try {
            pi = api::ryMallocExCheck(s / 2);
        } catch (...) {
            api::ryFreeEx(pr);
            throw;
        }
        if (pi == nullptr) {
            api::ryFreeEx(pr);
            return nullptr;
        }
    }
    const std::uint64_t elems = plane_elements(a, s);
    try {
        scaffolding::DataSplitter()(a, a->pdata_, pr, pi, elems);
    } catch (...) {
        api::ryFreeEx(pr);
        api::ryFreeEx(pi);
        throw;
    }
    v->m_pr = pr;
    v->m_pi = pi;
    v->m_prElems = elems;
    v->m_piElems = cx ? elems : 0;
    return v.release();
}

// Resizes plane p to bytes; NULL (p kept) when the heap refuses outside
// library mode.
void* resize_plane(void* p, std::uint64_t bytes)
{
    if (bytes == 0) {
        free_plane(p);
        return nullptr;
    }
    return is_plane(p) ? api::ryReallocExCheck(p, bytes) : api::ryMallocExCheck(bytes);
}

// An invalid view made current again, reusing the planes whose recorded
// sizes still fit. False (the view stays invalid) when a plane cannot be had.
bool fill_from(scData* v, ryArray_tag* a)
{
    const std::uint64_t s = view_size(a);
    const bool has_data = a->pdata_ != nullptr && s != 0;
    if (!a->is_complex()) {
        if (!(s == v->m_bytes && v->m_piBytes == 0) || (has_data && v->m_pr == nullptr)) {
            void* pr = resize_plane(v->m_pr, s);
            if (pr == nullptr && s != 0) {
                return false;
            }
            v->m_pr = pr;
            v->m_prElems = plane_elements(a, s);
        }
        free_plane(v->m_pi);
        v->m_pi = nullptr;
        v->m_piElems = 0;
    } else {
        const std::uint64_t h = s / 2;
        const bool sizes_fit = v->m_bytes == h && v->m_piBytes == h;
        if (!sizes_fit || (has_data && (!is_plane(v->m_pr) || !is_plane(v->m_pi)))) {
            void* pr = resize_plane(v->m_pr, h);
            if (pr == nullptr && h != 0) {
                return false;
            }
            v->m_pr = pr;
            v->m_prElems = plane_elements(a, s);
            void* pi = resize_plane(v->m_pi, h);
            if (pi == nullptr && h != 0) {
                return false;
            }
            v->m_pi = pi;
            v->m_piElems = plane_elements(a, s);
        }
    }
    if (has_data) {
        scaffolding::DataSplitter()(a, a->pdata_, v->m_pr, v->m_pi, limit_of(v, a));
    }
    v->m_bytes = s;
    v->m_piBytes = 0;
    v->m_valid = true;
    return true;
}

bool shares_data(const ryArray_tag* a) { return a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl(); }

// Write-back into the data block, resized first when a setter changed the
// size since the view was filled. A block that others share is left to them
// when it must be resized: this header takes a copy of its own first.
void write_back(scData* v, ryArray_tag* a)
{
    const std::uint64_t s = view_size(a);
    if (v->m_bytes != s && s != 0) {
        resize_own_data_block(a, s, 0);
    }
    scaffolding::DataInterleaver()(a, a->pdata_, v->m_pr, v->m_pi, limit_of(v, a));
    v->m_bytes = s;
    v->m_piBytes = 0;
}

void mark_invalid(scData* v, std::uint64_t s)
{
    if (v->m_pi != nullptr) {
        v->m_bytes = v->m_piBytes = s / 2;
    } else {
        v->m_bytes = v->m_pr != nullptr ? s : 0;
        v->m_piBytes = 0;
    }
    v->m_valid = false;
}

// Calls f on a and on every array nested in it through cells, structs and
// objects. The walk keeps its own list instead of recursing, so a deeply
// nested cell cannot exhaust the stack, and it opens each container once
// even when one header is held in many slots (a container reached along
// many paths would otherwise be walked once per path). Nothing is done when
// no view exists anywhere in the process: the common case costs one load.
template <class F>
void for_each_nested(ryArray_tag* a, F&& f)
{
    if (a == nullptr || live_separate_complex_views() == 0) {
        return;
    }
    auto is_container = [](const ryArray_tag* e) {
        const int c = e->class_id_;
        return c == ryCELL_CLASS || c == rySTRUCT_CLASS || c == ryOBJECT_CLASS;
    };
    if (!is_container(a)) {
        f(a);
        return;
    }
    std::vector<ryArray_tag*> pending{a};
    std::unordered_set<const ryArray_tag*> opened;
    while (!pending.empty()) {
        ryArray_tag* m = pending.back();
        pending.pop_back();
        if (!is_container(m)) {
            f(m);
            continue;
        }
        // A header held once can be reached only once; only shared ones
        // need remembering.
        if (std::uint64_t{m->refcount_} + m->internal_refs_ > 1 && !opened.insert(m).second) {
            continue;
        }
        auto* const* e = static_cast<ryArray_tag* const*>(m->pdata_);
        if (e == nullptr) {
            continue;
        }
        std::uint64_t slots = m->get_number_of_elements();
        if (m->class_id_ != ryCELL_CLASS) {
            slots *= static_cast<std::uint64_t>(m->get_number_of_struct_fields());
        }
        for (std::uint64_t i = slots; i-- > 0;) {
            if (e[i] != nullptr) {
                pending.push_back(e[i]);
            }
        }
    }
}

// The view of a numeric array, if it has one.
scData* view_of(const ryArray_tag* a) { return a->has_flag(flags::numeric) ? a->get_scData() : nullptr; }

// p replaces a plane. The previous plane is never released here: one the
// caller installed is still the caller's (who frees it), one the view made
// is left to the caller who read it.
void replace_plane(void*& slot, std::uint64_t& elems, void* p)
{
    slot = p;
    elems = p != nullptr ? installed : 0;
    if (p != nullptr) {
        internal::removeFromAllocList(p);
    }
}

}  // namespace

void register_separate_complex_view(ClassOperations& ops) noexcept { ops.separate_complex.build = &build_view; }

bool split_data(ryArray_tag* a, bool force)
{
    if (!a->has_flag(flags::numeric)) {
        return false;
    }
    const bool complex = a->is_complex();
    scData* v = nullptr;
    try {
        v = a->get_or_create_scData(force);
    } catch (const std::bad_alloc&) {
        // No control block to hold the view: the same answer as a view
        // whose planes cannot be had.
        return false;
    }
    if (complex || force) {
        if (v == nullptr) {
            return false;
        }
        return v->m_valid || fill_from(v, a);
    }
    return v != nullptr && v->m_valid;
}

bool interleave_data(ryArray_tag* a)
{
    scData* v = view_of(a);
    if (v == nullptr) {
        return false;
    }
    if (!v->m_valid) {
        return true;
    }
    const std::uint64_t s = view_size(a);
    if (!a->is_complex() && v->m_pr != nullptr && !shares_data(a) && v->m_bytes == s) {
        // The real plane becomes the data block; nothing is copied.
        install_own_data_block(a, v->m_pr);
        v->m_pr = nullptr;
        v->m_prElems = 0;
    } else {
        write_back(v, a);
    }
    mark_invalid(v, s);
    return true;
}

bool isIC(const ryArray_tag* a)
{
    const scData* v = a->get_scData();
    return v == nullptr || !v->m_valid;
}

}  // namespace matrix::detail

namespace matrix {

void switchToInterleaved(ryArray_tag* a)
{
    detail::for_each_nested(a, [](ryArray_tag* e) { detail::interleave_data(e); });
}

void updateInterleavedData(const ryArray_tag* a)
{
    detail::for_each_nested(const_cast<ryArray_tag*>(a), [](ryArray_tag* e) {
        scData* v = detail::view_of(e);
        if (v != nullptr && v->m_valid) {
            detail::write_back(v, e);
        }
    });
}

void invalidateSeparateComplexViews(ryArray_tag* a)
{
    detail::for_each_nested(a, [](ryArray_tag* e) {
        scData* v = detail::view_of(e);
        if (v != nullptr && v->m_valid) {
            detail::mark_invalid(v, detail::view_size(e));
        }
    });
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_compat_sc_api {

namespace {
// The planes to use, or NULL when the array answers through its data. A
// complex array whose view cannot be made answers neither.
scData* planes_of(ryArray_tag* a, bool& failed)
{
    failed = false;
    if (split_data(a, false)) {
        return a->get_scData();
    }
    failed = a->is_complex();
    return nullptr;
}
}  // namespace

bool ryIsComplex(const ryArray_tag* a) { return a != nullptr && a->is_complex() && a->numel() != 0; }

void* ryGetData(const ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    bool failed;
    scData* v = planes_of(const_cast<ryArray_tag*>(a), failed);
    return v != nullptr ? v->m_pr : (failed ? nullptr : a->pdata_);
}

double* ryGetPr(const ryArray_tag* a) { return static_cast<double*>(ryGetData(a)); }

void rySetData(ryArray_tag* a, void* p)
{
    if (a == nullptr) {
        return;
    }
    bool failed;
    scData* v = planes_of(a, failed);
    if (v != nullptr) {
        replace_plane(v->m_pr, v->m_prElems, p);
    } else if (!failed) {
        a->set_pdata_untrusted(p, nullptr);
    }
}

void rySetPr(ryArray_tag* a, double* p) { rySetData(a, p); }

void* ryGetImagData(const ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    bool failed;
    scData* v = planes_of(const_cast<ryArray_tag*>(a), failed);
    // A view made without data holds the all-ones marker, never a plane.
    return v != nullptr && is_plane(v->m_pi) ? v->m_pi : nullptr;
}

double* ryGetPi(const ryArray_tag* a) { return static_cast<double*>(ryGetImagData(a)); }

void rySetImagData(ryArray_tag* a, void* p)
{
    if (a == nullptr) {
        return;
    }
    if (p != nullptr && !a->is_complex() && shares_data(a) && !a->unshare()) {
        // A real block that others share is not theirs to see complex: the
        // header takes its own copy (of the real size) before the flag
        // changes, and the others keep theirs and no view of this one.
        return;
    }
    const bool existed = view_of(a) != nullptr;
    if (!split_data(a, p != nullptr)) {
        return;
    }
    scData* v = a->get_scData();
    if (p != nullptr) {
        a->set_flag(flags::complex);
    } else {
        a->clear_flag(flags::complex);
    }
    if (existed) {
        replace_plane(v->m_pi, v->m_piElems, p);
        return;
    }
    if (p != nullptr && p == a->pdata_) {
        // The data block itself given as the imaginary part: the plane is a
        // copy of its first half-view of bytes, and the block stays data.
        const std::uint64_t h = view_size(a) / 2;
        void* pi = resize_plane(v->m_pi, h);
        if (pi == nullptr && h != 0) {
            throw foundation::core::except::bad_alloc();
        }
        if (h != 0) {
            std::memcpy(pi, p, h);
        }
        v->m_pi = pi;
        v->m_piElems = plane_elements(a, 2 * h);
        return;
    }
    free_plane(v->m_pi);
    v->m_pi = nullptr;
    v->m_piElems = 0;
    replace_plane(v->m_pi, v->m_piElems, p);
}

void rySetPi(ryArray_tag* a, double* p) { rySetImagData(a, p); }

ryArray_tag* ryDuplicateArray(const ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    try {
        updateInterleavedData(a);
        return ry_array_api::ryCreateDeepCopy(a);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace matrix::detail::noninlined::ry_array_compat_sc_api

namespace matrix::detail::noninlined::ry_array_api::published {

bool ryIsComplex(const ryArray_tag* a) { return a != nullptr && a->is_complex(); }

ryArray_tag* ryDuplicateArray(const ryArray_tag* a) { return a == nullptr ? nullptr : ryCreateDeepCopy(a); }

}  // namespace matrix::detail::noninlined::ry_array_api::published
