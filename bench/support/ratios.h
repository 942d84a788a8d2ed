// Ratios of benchmark results measured in the same run, printed after the
// normal table. A program starts with start(), runs its benchmarks with the
// RatioReporter and ends with finish() naming pairs (measured, baseline) by
// benchmark name; with repetitions the median of each is used, else the
// single run. A peer figure from outside the
// program (NumPy's, passed as --peer=name=nanoseconds on the command line)
// can stand as the baseline of a pair, so that its ratio is printed here too.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ry_bench {

struct Ratio {
    std::string measured;
    std::string baseline;
    // "x" prints measured / baseline (lower is better); "share" prints
    // baseline / measured as a percentage (higher is better).
    bool as_share = false;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median") {
                    continue;
                }
                median_[name] = nanoseconds(r);
            } else {
                single_[name] = nanoseconds(r);
            }
        }
    }

    // The figure of name in ns (the median when there is one), or -1.
    double figure(const std::string& name) const
    {
        if (auto it = median_.find(name); it != median_.end()) {
            return it->second;
        }
        if (auto it = single_.find(name); it != single_.end()) {
            return it->second;
        }
        return -1;
    }

    void add_peer(const std::string& name, double ns) { median_[name] = ns; }

private:
    static double nanoseconds(const Run& r)
    {
        const double t = r.GetAdjustedRealTime();
        switch (r.time_unit) {
            case benchmark::kSecond: return t * 1e9;
            case benchmark::kMillisecond: return t * 1e6;
            case benchmark::kMicrosecond: return t * 1e3;
            default: return t;
        }
    }
    std::map<std::string, double> median_;
    std::map<std::string, double> single_;
};

// Takes --peer=name=ns arguments out of argv (before benchmark::Initialize).
inline std::vector<std::pair<std::string, double>> take_peers(int& argc, char** argv)
{
    std::vector<std::pair<std::string, double>> peers;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--peer=", 7) == 0) {
            std::string arg(a + 7);
            const auto eq = arg.rfind('=');
            if (eq != std::string::npos) {
                peers.emplace_back(arg.substr(0, eq), std::atof(arg.c_str() + eq + 1));
            }
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
    return peers;
}

// name + "/" + n + tail, built step by step (GCC 12 warns falsely on the
// chained operator+ form).
inline std::string with_arg(const char* name, long long n, const char* tail = "")
{
    std::string s(name);
    s += '/';
    s += std::to_string(n);
    s += tail;
    return s;
}

inline void print_ratios(const RatioReporter& rep, const std::vector<Ratio>& ratios)
{
    std::printf("\n%-64s %-52s %10s\n", "measured", "baseline", "ratio");
    for (const Ratio& r : ratios) {
        const double m = rep.figure(r.measured);
        const double b = rep.figure(r.baseline);
        if (m <= 0 || b <= 0) {
            continue;
        }
        if (r.as_share) {
            std::printf("%-64s %-52s %9.0f%%\n", r.measured.c_str(), r.baseline.c_str(), 100.0 * b / m);
        } else {
            std::printf("%-64s %-52s %9.2fx\n", r.measured.c_str(), r.baseline.c_str(), m / b);
        }
    }
    std::fflush(stdout);
}

// Initialises Google Benchmark, the --peer= figures going to rep; false when
// an argument is not understood (it has been reported then).
inline bool start(int& argc, char** argv, RatioReporter& rep)
{
    for (auto& [name, ns] : take_peers(argc, argv)) {
        rep.add_peer(name, ns);
    }
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// start, then every benchmark the command line selects.
inline bool start_and_run(int& argc, char** argv, RatioReporter& rep)
{
    if (!start(argc, argv, rep)) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks(&rep);
    return true;
}

inline int finish(const RatioReporter& rep, const std::vector<Ratio>& ratios)
{
    print_ratios(rep, ratios);
    benchmark::Shutdown();
    return 0;
}

}  // namespace ry_bench
