// The branch-free conversion loop bench_data measures the kernels against:
// selects of the same rounding (half away from zero from a magnitude of one
// half on, 0 below it and for NaN, clamped; 64-bit targets select their
// maximum from 2^63 or 2^64 on). Built with -fno-trapping-math like the
// kernels, so the compiler vectorises it; with avx2 set, in a function
// built for AVX2 (only where the CPU has it).
#pragma once
#include <cstddef>

namespace ry_bench {

template <class S, class D>
void branch_free_convert(D* dst, const S* src, std::size_t n, bool avx2);

}  // namespace ry_bench
