/*
 * Decodes the first, step and last of a colon range from an array's raw data block. The double
 * form checks flag, class and block size through has_colon_layout, then picks the stored type by
 * class. The two 64-bit overloads share read_int_form, which tests element size and count instead.
 * Reads go through slot, which checks no bounds, so these tests must come first.
 */
#include "shape/colon_values.h"

#include <cstring>

#include "core/array.h"
#include "core/checked_math.h"

namespace matrix::detail {

// The size is an 8-byte step plus two elements with no padding: int16 needs 8 + 2 + 2 = 12, int8
// needs 8 + 1 + 1 = 10. Only the 64-bit integer classes depend on k, a fourth slot making 32.
std::size_t colon_layout_bytes(int cls, std::uint64_t k)
{
    switch (cls) {
    case ryDOUBLE_CLASS:
        return 24;
    case rySINGLE_CLASS:
    case ryINT32_CLASS:
    case ryUINT32_CLASS:
        return 16;
    case ryCHAR_CLASS:
    case ryINT16_CLASS:
    case ryUINT16_CLASS:
        return 12;
    case ryINT8_CLASS:
    case ryUINT8_CLASS:
        return 10;
    case ryINT64_CLASS:
    case ryUINT64_CLASS:
        return k == 4 ? 32 : 24;
    default:
        return 0;
    }
}

bool has_colon_layout(const ryArray* a)
{
    if (a == nullptr || !a->has_flag(matrix::flags::colon_object) || a->pdata_ == nullptr || a->is_complex() ||
        !a->dims_inline()) {
        return false;
    }
    const std::size_t need = colon_layout_bytes(a->class_id_, a->dim1_);
    std::uint64_t have = 0;
    // Without the need != 0 test, a class with no layout would pass, since any size is >= 0. The
    // overflow check also stores the product in have, so it must run before the comparison.
    return need != 0 && !matrix::checked::mul_overflows(a->numel(), element_size(a->class_id_), &have) && have >= need;
}

}  // namespace matrix::detail

namespace {
template <class T>
T slot(const ryArray* a, std::size_t offset)
{
    T v;
    // memcpy reads a T at any byte offset without alignment or aliasing trouble.
    std::memcpy(&v, static_cast<const unsigned char*>(a->pdata_) + offset, sizeof v);
    return v;
}

template <class T>
void read_pair(const ryArray* a, std::size_t first_at, double* values)
{
    values[0] = static_cast<double>(slot<T>(a, first_at));
    // last follows first directly, so for int16 they sit at bytes 8 and 10. values[1] is left to
    // the caller.
    values[2] = static_cast<double>(slot<T>(a, first_at + sizeof(T)));
}

template <class I>
void read_int_form(const ryArray* a, I& first, I& step, I& last, double& double_step)
{
    // Three elements of 8 bytes guarantee the 24 bytes read below; a 1 x 4 array has the 32 that
    // offset 24 needs.
    if (a == nullptr || a->pdata_ == nullptr || a->numel() < 3 || matrix::detail::element_size(a->class_id_) != 8) {
        return;
    }
    first = slot<I>(a, 8);
    last = slot<I>(a, 16);
    if (a->dims_inline() && a->dim1_ == 4 && a->dim0_ == 1) {
        step = slot<I>(a, 24);
        double_step = 0.0;
    } else {
        step = 0;
        double_step = slot<double>(a, 0);
    }
}
}  // namespace

namespace matrix::detail::noninlined::ry_array_api {

void ryGetColonObjValues(const ryArray* a, double* values)
{
    if (!matrix::detail::has_colon_layout(a)) {
        return;
    }
    values[1] = slot<double>(a, 0);
    switch (a->class_id_) {
    case ryDOUBLE_CLASS:
        read_pair<double>(a, 8, values);
        break;
    case rySINGLE_CLASS:
        read_pair<float>(a, 8, values);
        break;
    case ryINT8_CLASS:
        read_pair<std::int8_t>(a, 8, values);
        break;
    case ryUINT8_CLASS:
        read_pair<std::uint8_t>(a, 8, values);
        break;
    case ryINT16_CLASS:
        read_pair<std::int16_t>(a, 8, values);
        break;
    case ryUINT16_CLASS:
    case ryCHAR_CLASS:
        read_pair<std::uint16_t>(a, 8, values);
        break;
    case ryINT32_CLASS:
        read_pair<std::int32_t>(a, 8, values);
        break;
    case ryUINT32_CLASS:
        read_pair<std::uint32_t>(a, 8, values);
        break;
    case ryINT64_CLASS:
        read_pair<std::int64_t>(a, 8, values);
        // has_colon_layout has already required 32 bytes for this width, so the slot at 24 is
        // inside the block. It replaces the double step read above.
        if (a->dim1_ == 4) {
            values[1] = static_cast<double>(slot<std::int64_t>(a, 24));
        }
        break;
    case ryUINT64_CLASS:
        read_pair<std::uint64_t>(a, 8, values);
        if (a->dim1_ == 4) {
            values[1] = static_cast<double>(slot<std::uint64_t>(a, 24));
        }
        break;
    default:
        break;
    }
}

// Values stay in 64-bit integers here, whereas the double form can round those beyond 2^53.
void ryGetColonObjValues(const ryArray* a, std::uint64_t& first, std::uint64_t& step, std::uint64_t& last,
                         double& double_step)
{
    read_int_form(a, first, step, last, double_step);
}

void ryGetColonObjValues(const ryArray* a, std::int64_t& first, std::int64_t& step, std::int64_t& last,
                         double& double_step)
{
    read_int_form(a, first, step, last, double_step);
}

}  // namespace matrix::detail::noninlined::ry_array_api
