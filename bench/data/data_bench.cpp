// Numeric storage kernels beside their baselines, on the same data:
//
//  - Convert/<src>_<dst>: 16M values of every pair of numeric classes
//    through ryConvertBufferToType (the kernels this CPU gets), beside
//      .../baseline_set  the baseline (SSE2) kernel set on the same CPU,
//      .../plain_loop    a plain loop written here (round half away with
//                        std::round, then branches to clamp; NaN to 0),
//      .../branch_free   for floating sources: a loop of selects with the
//                        same rounding, built for AVX2 where the CPU has it,
//                        so it is what the compiler makes of the rule.
//    NumPy's astype of the same values is passed in as
//    --peer=numpy_astype/<src>_<dst>=ns (bench/data/numpy_peer.py prints
//    those lines; bench/data/convert_compare.py runs both interleaved).
//  - ConvertedCopy/double_<dst>/10000000: create_converted_copy of 10^7
//    doubles (the result made and released each time), beside the
//    branch-free loop into a block of the same allocator; NumPy's astype,
//    which makes a new array too, comes in as
//    --peer=numpy_astype_new/double_<dst>/10000000=ns.
//  - ConvertSameClass: 16M doubles to double against memcpy.
//  - ImagScan: ryIsImagPartNonZero over 64M complex doubles with zero
//    imaginary parts, on all cores, against a parallel read of the same
//    bytes (a plain sum per slice) and against the serial scan; and with a
//    nonzero part near the front (answers from the serial probe).
//  - Split / Interleave: 8M complex doubles into planes and back, against
//    memcpy of the same bytes.
// Read the ratios, not the absolute times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include "memory/create.h"
#include "data/complex/sc_view.h"
#include "data/complex/storage.h"
#include "data/convert/convert.h"
#include "memory/alloc_list.h"
#include "data/convert_loops.h"
#include "support/buffers.h"
#include "support/ratios.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

constexpr std::size_t convert_n = std::size_t{1} << 24;

template <class T>
struct class_of;
#define RY_CLASS_OF(T, C, NAME)                                      \
    template <>                                                      \
    struct class_of<T> {                                             \
        static constexpr ryClassID id = C;                           \
        static constexpr const char* name = NAME;                    \
    };
RY_CLASS_OF(double, ryDOUBLE_CLASS, "double")
RY_CLASS_OF(float, rySINGLE_CLASS, "single")
RY_CLASS_OF(std::int8_t, ryINT8_CLASS, "int8")
RY_CLASS_OF(std::uint8_t, ryUINT8_CLASS, "uint8")
RY_CLASS_OF(std::int16_t, ryINT16_CLASS, "int16")
RY_CLASS_OF(std::uint16_t, ryUINT16_CLASS, "uint16")
RY_CLASS_OF(std::int32_t, ryINT32_CLASS, "int32")
RY_CLASS_OF(std::uint32_t, ryUINT32_CLASS, "uint32")
RY_CLASS_OF(std::int64_t, ryINT64_CLASS, "int64")
RY_CLASS_OF(std::uint64_t, ryUINT64_CLASS, "uint64")
#undef RY_CLASS_OF

// convert_n values of T in a block of the library's heap, every page
// touched, with the huge-page advice an array's data gets (NumPy advises
// its large arrays alike).
template <class T>
class heap_values {
public:
    heap_values() : block_(ry_bench::buffer(convert_n * sizeof(T))) {}
    T* data() { return reinterpret_cast<T*>(block_.get()); }
    const T* data() const { return reinterpret_cast<const T*>(block_.get()); }
    T* begin() { return data(); }
    T* end() { return data() + convert_n; }

private:
    ry_bench::block block_;
};

// Values that cross both bounds of every destination, with fractions and
// (for floating sources) NaN and infinities.
template <class S>
const heap_values<S>& source()
{
    static const heap_values<S> v = [] {
        heap_values<S> out;
        std::uint64_t state = 88172645463325252ull;
        for (auto& x : out) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            if constexpr (std::is_floating_point_v<S>) {
                const double scale = std::ldexp(1.0, static_cast<int>(state % 70));
                x = static_cast<S>((static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * scale);
                if (state % 1024 == 0) {
                    x = std::numeric_limits<S>::quiet_NaN();
                }
            } else {
                x = static_cast<S>(state);
            }
        }
        return out;
    }();
    return v;
}

// The baseline: what a plain loop would write for the same rules.
template <class D, class S>
inline D plain_saturate(S x)
{
    if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(x);
    } else if constexpr (std::is_floating_point_v<S>) {
        if (!(x == x)) {
            return 0;
        }
        const S r = std::round(x);
        if (r <= static_cast<S>(std::numeric_limits<D>::min())) {
            return std::numeric_limits<D>::min();
        }
        if (r >= static_cast<S>(std::numeric_limits<D>::max())) {
            return std::numeric_limits<D>::max();
        }
        return static_cast<D>(r);
    } else {
        if (std::cmp_less(x, std::numeric_limits<D>::min())) {
            return std::numeric_limits<D>::min();
        }
        if (std::cmp_greater(x, std::numeric_limits<D>::max())) {
            return std::numeric_limits<D>::max();
        }
        return static_cast<D>(x);
    }
}

template <class S, class D>
void count_convert_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * convert_n * (sizeof(S) + sizeof(D))));
}

template <class S, class D>
void BM_Convert(benchmark::State& state)
{
    const heap_values<S>& src = source<S>();
    heap_values<D> dst;
    for (auto _ : state) {
        api::ryConvertBufferToType(dst.data(), class_of<D>::id, src.data(), class_of<S>::id, convert_n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    count_convert_bytes<S, D>(state);
}

template <class S, class D>
void BM_ConvertBaselineSet(benchmark::State& state)
{
    const heap_values<S>& src = source<S>();
    heap_values<D> dst;
    for (auto _ : state) {
        matrix::detail::convert_buffer_with(matrix::detail::convert_isa::baseline, dst.data(), class_of<D>::id,
                                            src.data(), class_of<S>::id, convert_n, false);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    count_convert_bytes<S, D>(state);
}

template <class S, class D>
void BM_ConvertBaseline(benchmark::State& state)
{
    const heap_values<S>& src = source<S>();
    heap_values<D> dst;
    for (auto _ : state) {
        const S* __restrict s = src.data();
        D* __restrict d = dst.data();
        for (std::size_t i = 0; i < convert_n; ++i) {
            d[i] = plain_saturate<D>(s[i]);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    count_convert_bytes<S, D>(state);
}

template <class S, class D>
void BM_ConvertBranchFree(benchmark::State& state)
{
    const heap_values<S>& src = source<S>();
    heap_values<D> dst;
    const bool avx2 = matrix::detail::convert_isa_supported(matrix::detail::convert_isa::avx2);
    for (auto _ : state) {
        ry_bench::branch_free_convert(dst.data(), src.data(), convert_n, avx2);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    count_convert_bytes<S, D>(state);
}

template <class S, class D>
std::string pair_name()
{
    std::string name = "Convert/";
    name += class_of<S>::name;
    name += '_';
    name += class_of<D>::name;
    return name;
}

// The ratios printed after the table, pair by pair.
std::vector<ry_bench::Ratio>& convert_ratios()
{
    static std::vector<ry_bench::Ratio> r;
    return r;
}

template <class S, class D>
void register_pair()
{
    if constexpr (!std::is_same_v<S, D>) {
        const std::string name = pair_name<S, D>();
        benchmark::RegisterBenchmark(name.c_str(), &BM_Convert<S, D>)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/baseline_set").c_str(), &BM_ConvertBaselineSet<S, D>)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/plain_loop").c_str(), &BM_ConvertBaseline<S, D>)
            ->Unit(benchmark::kMillisecond);
        auto& ratios = convert_ratios();
        ratios.push_back({name, name + "/baseline_set"});
        ratios.push_back({name, name + "/plain_loop"});
        if constexpr (std::is_floating_point_v<S>) {
            benchmark::RegisterBenchmark((name + "/branch_free").c_str(), &BM_ConvertBranchFree<S, D>)
                ->Unit(benchmark::kMillisecond);
            ratios.push_back({name, name + "/branch_free"});
            ratios.push_back({name, "numpy_astype/" + name.substr(8)});
        }
    }
}

template <class S, class... D>
void register_source()
{
    (register_pair<S, D>(), ...);
}

template <class... T>
void register_all()
{
    (register_source<T, T...>(), ...);
}

// --- converted copies -------------------------------------------------------------------------

// The whole array operation on 10^7 doubles (the result's block allocated,
// converted into and released each time), beside the branch-free loop into
// a block from the same allocator and NumPy's astype (which also makes a
// new array).
constexpr std::uint64_t copy_n = 10000000;

const ryArray_tag* copy_source()
{
    static const matrix::unique_ryarray_ptr a = [] {
        const std::uint64_t dims[2] = {copy_n, 1};
        matrix::unique_ryarray_ptr m = matrix::detail::do_create_numeric({dims, 2}, ryDOUBLE_CLASS, ryREAL);
        std::memcpy(m->pdata_, source<double>().data(), copy_n * sizeof(double));
        return m;
    }();
    return a.get();
}

template <class D>
void BM_ConvertedCopy(benchmark::State& state)
{
    const ryArray_tag* a = copy_source();
    for (auto _ : state) {
        matrix::unique_ryarray_ptr c = matrix::create_converted_copy(a, class_of<D>::id);
        benchmark::DoNotOptimize(c.get());
    }
}

template <class D>
void BM_ConvertedCopyBranchFree(benchmark::State& state)
{
    const auto* src = static_cast<const double*>(copy_source()->pdata_);
    const bool avx2 = matrix::detail::convert_isa_supported(matrix::detail::convert_isa::avx2);
    for (auto _ : state) {
        void* block = api::ryMallocEx(copy_n * sizeof(D));
        ry_bench::branch_free_convert(static_cast<D*>(block), src, copy_n, avx2);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        api::ryFreeEx(block);
    }
}

template <class D>
void register_converted_copy()
{
    std::string name = "ConvertedCopy/double_";
    name += class_of<D>::name;
    name += "/10000000";
    benchmark::RegisterBenchmark(name.c_str(), &BM_ConvertedCopy<D>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/branch_free").c_str(), &BM_ConvertedCopyBranchFree<D>)
        ->Unit(benchmark::kMillisecond);
    auto& ratios = convert_ratios();
    ratios.push_back({name, name + "/branch_free"});
    ratios.push_back({name, "numpy_astype_new/" + name.substr(14)});
}

void BM_ConvertSameClass(benchmark::State& state)
{
    const heap_values<double>& src = source<double>();
    heap_values<double> dst;
    for (auto _ : state) {
        api::ryConvertBufferToType(dst.data(), ryDOUBLE_CLASS, src.data(), ryDOUBLE_CLASS, convert_n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * convert_n * 16));
}
void BM_ConvertSameClass_Memcpy(benchmark::State& state)
{
    const heap_values<double>& src = source<double>();
    heap_values<double> dst;
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), convert_n * sizeof(double));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * convert_n * 16));
}
BENCHMARK(BM_ConvertSameClass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSameClass_Memcpy)->Unit(benchmark::kMillisecond);

// --- the imaginary scan -----------------------------------------------------------------------

constexpr std::uint64_t scan_n = std::uint64_t{1} << 26;

ryArray_tag* scan_array()
{
    static ryArray_tag* a = [] {
        const std::uint64_t dims[2] = {scan_n, 1};
        ryArray_tag* z = matrix::detail::do_create_numeric({dims, 2}, ryDOUBLE_CLASS, ryCOMPLEX).release();
        // Touch every page (a zeroed block may still map the shared zero
        // page): real parts nonzero, imaginary parts zero.
        auto* d = static_cast<double*>(z->pdata_);
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, scan_n), [&](const tbb::blocked_range<std::uint64_t>& r) {
            for (std::uint64_t i = r.begin(); i < r.end(); ++i) {
                d[2 * i] = 1.0 + static_cast<double>(i & 1023);
                d[2 * i + 1] = 0.0;
            }
        });
        return z;
    }();
    return a;
}

void count_scan_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scan_n * 16));
}

void BM_ImagScan_AllCores(benchmark::State& state)
{
    ryArray_tag* a = scan_array();
    for (auto _ : state) {
        benchmark::DoNotOptimize(api::ryIsImagPartNonZero(a));
    }
    count_scan_bytes(state);
}

// The same bytes read by every core: a plain sum of the imaginary parts,
// one slice per thread.
void BM_ImagScan_ParallelReadBaseline(benchmark::State& state)
{
    const auto* d = static_cast<const double*>(scan_array()->pdata_);
    for (auto _ : state) {
        const double s = tbb::parallel_reduce(
            tbb::blocked_range<std::uint64_t>(0, scan_n, 16384), 0.0,
            [&](const tbb::blocked_range<std::uint64_t>& r, double acc) {
                double a0 = 0, a1 = 0;
                for (std::uint64_t i = r.begin(); i < r.end(); ++i) {
                    a0 += d[2 * i + 1];
                    a1 += d[2 * i];
                }
                return acc + a0 + a1;
            },
            [](double x, double y) { return x + y; });
        benchmark::DoNotOptimize(s);
    }
    count_scan_bytes(state);
}

void BM_ImagScan_Serial(benchmark::State& state)
{
    ryArray_tag* a = scan_array();
    tbb::task_arena one(1);
    for (auto _ : state) {
        bool r = false;
        one.execute([&] { r = api::ryIsImagPartNonZero(a); });
        benchmark::DoNotOptimize(r);
    }
    count_scan_bytes(state);
}

void BM_ImagScan_EarlyNonzero(benchmark::State& state)
{
    ryArray_tag* a = scan_array();
    static_cast<double*>(a->pdata_)[2 * 1000 + 1] = 1.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(api::ryIsImagPartNonZero(a));
    }
    static_cast<double*>(a->pdata_)[2 * 1000 + 1] = 0.0;
}
BENCHMARK(BM_ImagScan_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImagScan_ParallelReadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImagScan_Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImagScan_EarlyNonzero)->Unit(benchmark::kMicrosecond);

// --- split and interleave ---------------------------------------------------------------------

constexpr std::uint64_t split_n = std::uint64_t{1} << 23;

struct SplitData {
    ryArray_tag* a;
    std::unique_ptr<double[]> pr{new double[split_n]};
    std::unique_ptr<double[]> pi{new double[split_n]};
    std::unique_ptr<double[]> copy{new double[2 * split_n]};
    SplitData()
    {
        const std::uint64_t dims[2] = {split_n, 1};
        a = matrix::detail::do_create_numeric({dims, 2}, ryDOUBLE_CLASS, ryCOMPLEX).release();
        auto* d = static_cast<double*>(a->pdata_);
        for (std::uint64_t i = 0; i < 2 * split_n; ++i) {
            d[i] = static_cast<double>(i);
        }
        std::memset(pr.get(), 0, split_n * 8);
        std::memset(pi.get(), 0, split_n * 8);
        std::memset(copy.get(), 0, split_n * 16);
    }
};
SplitData& split_data_set()
{
    static SplitData s;
    return s;
}

void count_split_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * split_n * 16));
}

void BM_Split(benchmark::State& state)
{
    SplitData& s = split_data_set();
    for (auto _ : state) {
        matrix::scaffolding::DataSplitter()(s.a, s.a->pdata_, s.pr.get(), s.pi.get(), split_n);
        benchmark::ClobberMemory();
    }
    count_split_bytes(state);
}
void BM_Interleave(benchmark::State& state)
{
    SplitData& s = split_data_set();
    for (auto _ : state) {
        matrix::scaffolding::DataInterleaver()(s.a, s.a->pdata_, s.pr.get(), s.pi.get(), split_n);
        benchmark::ClobberMemory();
    }
    count_split_bytes(state);
}
void BM_SplitInterleave_Memcpy(benchmark::State& state)
{
    SplitData& s = split_data_set();
    for (auto _ : state) {
        std::memcpy(s.copy.get(), s.a->pdata_, split_n * 16);
        benchmark::ClobberMemory();
    }
    count_split_bytes(state);
}
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitInterleave_Memcpy)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool registered = [] {
    register_all<double, float, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                 std::int64_t, std::uint64_t>();
    (register_converted_copy<std::int8_t>(), register_converted_copy<std::uint8_t>(),
     register_converted_copy<std::int16_t>(), register_converted_copy<std::uint16_t>(),
     register_converted_copy<std::int32_t>(), register_converted_copy<std::uint32_t>(),
     register_converted_copy<std::int64_t>(), register_converted_copy<std::uint64_t>(),
     register_converted_copy<float>());
    return true;
}();

}  // namespace

std::vector<ry_bench::Ratio> text_ratios();

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    std::vector<ry_bench::Ratio> ratios = convert_ratios();
    ratios.push_back({"BM_ConvertSameClass", "BM_ConvertSameClass_Memcpy"});
    for (const ry_bench::Ratio& r : text_ratios()) ratios.push_back(r);
    return ry_bench::finish(rep, ratios);
}
