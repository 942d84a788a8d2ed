#!/usr/bin/env python3
"""NumPy peer figures for the copy and colon benchmarks.

Prints one line per figure, "name=nanoseconds" (the median of the timed
calls), for a.copy() of n doubles (numpy_copy/n) and np.arange(1, n + 1) as
doubles (numpy_arange/n), n from 10^3 to 10^8. scripts/bench passes these
lines to the benchmark programs, which print the ratios beside their own.
The first line is a comment with the NumPy version.
"""
import statistics
import sys
import time

import numpy as np


def median_ns(fn, budget_s=1.0, min_reps=5, max_reps=2001):
    times = []
    start = time.perf_counter()
    while len(times) < max_reps and (len(times) < min_reps or time.perf_counter() - start < budget_s):
        t0 = time.perf_counter_ns()
        r = fn()
        t1 = time.perf_counter_ns()
        del r
        times.append(t1 - t0)
    return statistics.median(times)


def main():
    print(f"# numpy {np.__version__}", flush=True)
    n = 1000
    while n <= 100_000_000:
        a = np.arange(n, dtype=np.float64)
        a += 1.0  # every page of the source written once
        print(f"numpy_copy/{n}={median_ns(a.copy):.1f}", flush=True)
        del a
        print(f"numpy_arange/{n}={median_ns(lambda: np.arange(1, n + 1, dtype=np.float64)):.1f}", flush=True)
        n *= 10
    transpose_peers()
    return 0


# The shapes of mid_shapes in bench/shape/transpose_bench.cpp.
TRANSPOSE_SHAPES = (
    (1000, 777, np.float64), (777, 1000, np.float64), (1000, 1000, np.float64), (1024, 1024, np.float64),
    (1023, 1025, np.float64), (100, 10000, np.float64), (10000, 100, np.float64), (333, 3001, np.float64),
    (2048, 2048, np.float64), (4096, 4095, np.float64), (4095, 4096, np.float64), (1000, 777, np.int8),
    (1000, 777, np.int16), (1000, 777, np.float32), (1024, 1024, np.float32), (1000, 777, np.complex128),
    (1024, 1024, np.complex128), (10000, 10000, np.float64),
)
TYPE_NAMES = {np.int8: "int8", np.int16: "int16", np.float32: "single", np.float64: "double",
              np.complex128: "complex"}


def transpose_peers():
    for m, n, dt in TRANSPOSE_SHAPES:
        a = np.ones((n, m), dtype=dt)
        print(f"numpy_T_copy/{m}x{n}/{TYPE_NAMES[dt]}={median_ns(lambda: a.T.copy()):.1f}", flush=True)
        del a


if __name__ == "__main__":
    sys.exit(main())
