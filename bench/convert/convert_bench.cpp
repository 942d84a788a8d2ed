// Storage conversion and struct-from-cell beside their baselines, on the
// same data:
//
//  - FullToSparse: a 4096 x 4096 double with 1% nonzeros at random places
//    to sparse (array creation and release included), against a two-pass
//    loop written here: count, malloc the three blocks, fill, free.
//  - SparseToFull: the same array back to full, against zeroing a full
//    block allocated once and the scatter loop.
//  - CellToStruct/<n>: a 2 x n/2 cell of n elements to a struct of two
//    fields along dimension 1 (and its release). No element is copied, so
//    the time should not grow with n.
// Read the ratios, not the absolute times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/convert/if_needed.h"
#include "data/fields/cell_struct.h"
#include "data/text/host_string.h"
#include "memory/create.h"
#include "support/ratios.h"

namespace {

constexpr std::uint64_t side = 4096;

const ryArray_tag* sparse_source_full()
{
    static const matrix::unique_ryarray_ptr a = [] {
        const std::uint64_t dims[2] = {side, side};
        matrix::unique_ryarray_ptr f = matrix::detail::do_create_numeric({dims, 2}, ryDOUBLE_CLASS, ryREAL);
        auto* p = static_cast<double*>(f->pdata_);
        std::uint64_t state = 88172645463325252ull;
        for (std::uint64_t i = 0; i < side * side; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            if (state % 100 == 0) {
                p[i] = static_cast<double>(state >> 40) + 0.5;
            }
        }
        return f;
    }();
    return a.get();
}

const ryArray_tag* sparse_source()
{
    static const matrix::unique_ryarray_ptr s = matrix::detail::full_to_sparse(sparse_source_full());
    return s.get();
}

void full_to_sparse(benchmark::State& state)
{
    const ryArray_tag* f = sparse_source_full();
    for (auto _ : state) {
        matrix::unique_ryarray_ptr s = matrix::detail::full_to_sparse(f);
        benchmark::DoNotOptimize(s.get());
    }
}
BENCHMARK(full_to_sparse)->Name("FullToSparse_4096x4096_1pct")->Unit(benchmark::kMillisecond);

void baseline_two_pass(benchmark::State& state)
{
    const auto* src = static_cast<const double*>(sparse_source_full()->pdata_);
    for (auto _ : state) {
        std::uint64_t count = 0;
        for (std::uint64_t i = 0; i < side * side; ++i) {
            count += src[i] != 0 ? 1 : 0;
        }
        auto* pr = static_cast<double*>(std::malloc(count * sizeof(double)));
        auto* ir = static_cast<std::uint64_t*>(std::malloc(count * sizeof(std::uint64_t)));
        auto* jc = static_cast<std::uint64_t*>(std::malloc((side + 1) * sizeof(std::uint64_t)));
        std::uint64_t k = 0;
        jc[0] = 0;
        for (std::uint64_t j = 0; j < side; ++j) {
            const double* col = src + j * side;
            for (std::uint64_t i = 0; i < side; ++i) {
                if (col[i] != 0) {
                    pr[k] = col[i];
                    ir[k] = i;
                    ++k;
                }
            }
            jc[j + 1] = k;
        }
        benchmark::DoNotOptimize(pr);
        benchmark::DoNotOptimize(ir);
        benchmark::DoNotOptimize(jc);
        std::free(pr);
        std::free(ir);
        std::free(jc);
    }
}
BENCHMARK(baseline_two_pass)->Name("baseline_two_pass_count_fill_4096x4096_1pct")->Unit(benchmark::kMillisecond);

void sparse_to_full(benchmark::State& state)
{
    const ryArray_tag* s = sparse_source();
    for (auto _ : state) {
        matrix::unique_ryarray_ptr f = matrix::detail::sparse_to_full(s);
        benchmark::DoNotOptimize(f.get());
    }
}
BENCHMARK(sparse_to_full)->Name("SparseToFull_4096x4096_1pct")->Unit(benchmark::kMillisecond);

void baseline_scatter(benchmark::State& state)
{
    const ryArray_tag* s = sparse_source();
    const auto* pr = static_cast<const double*>(s->pdata_);
    const auto* ir = static_cast<const std::uint64_t*>(s->word1_);
    const auto* jc = static_cast<const std::uint64_t*>(s->word2_);
    // One block for every iteration, its pages mapped once: the loop pays
    // the zeroing and the scatter, not the kernel's first touch.
    std::vector<double> block(side * side);
    double* out = block.data();
    for (auto _ : state) {
        std::memset(out, 0, side * side * sizeof(double));
        for (std::uint64_t j = 0; j < side; ++j) {
            double* col = out + j * side;
            for (std::uint64_t k = jc[j]; k < jc[j + 1]; ++k) {
                col[ir[k]] = pr[k];
            }
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(baseline_scatter)->Name("baseline_zero_scatter_4096x4096_1pct")->Unit(benchmark::kMillisecond);

void cell_to_struct(benchmark::State& state)
{
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t dims[2] = {2, n / 2};
    const matrix::unique_ryarray_ptr cell = matrix::detail::do_create_cell({dims, 2});
    const matrix::unique_ryarray_ptr names = matrix::create_cell(std::vector<std::string>{"alpha", "beta"});
    for (auto _ : state) {
        matrix::unique_ryarray_ptr s = matrix::detail::cell_to_struct(cell.get(), names.get(), 1);
        benchmark::DoNotOptimize(s.get());
    }
}
BENCHMARK(cell_to_struct)->Name("CellToStruct")->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    return ry_bench::finish(rep, {
                                     {"FullToSparse_4096x4096_1pct", "baseline_two_pass_count_fill_4096x4096_1pct"},
                                     {"SparseToFull_4096x4096_1pct", "baseline_zero_scatter_4096x4096_1pct"},
                                     {"CellToStruct/1000000", "CellToStruct/10"},
                                     {"CellToStruct/100000", "CellToStruct/10"},
                                 });
}
