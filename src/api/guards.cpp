#include "api/guards.h"

#include <cstring>
#include <memory>

#include "api/compat32.h"
#include "access/accessors.h"
#include "memory/create.h"

namespace matrix::detail::api_guard {

namespace api = matrix::detail::noninlined::ry_array_api;

namespace {
template <class Create>
ryArray* numeric_routine(ryClassID cls, Create&& create)
{
    try {
        if (cls == rySTRUCT_CLASS) {
            ry_throw_direct(NUMORA::legacy_two_part::numericArgRequired{});
        }
        return create();
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
}
}  // namespace

ryArray* numeric_matrix(rySize m, rySize n, ryClassID cls, ryComplexity cx)
{
    return numeric_routine(cls, [&] { return api::ryCreateNumericMatrix(m, n, cls, cx); });
}

ryArray* numeric_array(rySize ndim, const rySize* dims, ryClassID cls, ryComplexity cx)
{
    return numeric_routine(cls, [&] { return api::ryCreateNumericArray(ndim, dims, cls, cx); });
}

ryArray* numeric_matrix_700(int m, int n, ryClassID cls, ryComplexity cx)
{
    const std::uint64_t nn = to_size_or_raise(n);
    const std::uint64_t mm = to_size_or_raise(m);
    return numeric_matrix(mm, nn, cls, cx);
}

ryArray* numeric_array_700(int ndim, const int* dims, ryClassID cls, ryComplexity cx)
{
    std::shared_ptr<std::uint64_t[]> list;
    if (dims != nullptr && ndim != 0) {
        list = widen_int_dims(ndim, dims);
    }
    return numeric_array(static_cast<rySize>(static_cast<std::int64_t>(ndim)), list.get(), cls, cx);
}

namespace {
// The byte a C caller passed for a bool parameter. Callers outside C's own
// rules pass other values than 0 and 1; the barrier keeps the compiler from
// taking the byte for a proper bool and folding the tests below away.
unsigned char passed_byte(bool v)
{
    unsigned char raw;
    std::memcpy(&raw, &v, 1);
    __asm__("" : "+r"(raw));
    return raw;
}
}  // namespace

ryArray* logical_scalar(bool v) { return api::ryCreateLogicalScalar(passed_byte(v) != 0); }

void set_from_global_ws(ryArray* a, bool global) { api::rySetFromGlobalWS(a, (passed_byte(global) & 1u) != 0); }

ryArray* fast_zeros(int complex_flag, int m, int n)
{
    return api::ryFastZeros((complex_flag != 0 && m != 0 && n != 0) ? 1 : 0, m, n);
}

}  // namespace matrix::detail::api_guard
