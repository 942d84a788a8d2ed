#!/usr/bin/env python3
"""NumPy's figures for bench_catenate's rows.

np.concatenate of 100 rows of 10^6 doubles (a new 800 MB result per call,
as the library's join makes one), in ms and GB/s of result bytes, median of
the timed calls; and the append loop x = np.append(x, k) is left out: it
copies x on every step and would take minutes at 10^5 steps.
"""
import statistics
import sys
import time

import numpy as np


def median_s(fn, reps=7):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        r = fn()
        times.append(time.perf_counter() - t0)
        del r
    return statistics.median(times)


def main():
    print(f"numpy {np.__version__}")
    parts = [np.ones(10**6, dtype=np.float64) for _ in range(100)]
    t = median_s(lambda: np.concatenate(parts))
    print(f"numpy concatenate 100x1e6 doubles {t * 1e3:9.1f} ms {800e6 / t / 1e9:7.2f} GB/s")
    out = np.empty(10**8, dtype=np.float64)
    t = median_s(lambda: np.concatenate(parts, out=out))
    print(f"numpy concatenate(out=) 100x1e6 doubles {t * 1e3:9.1f} ms {800e6 / t / 1e9:7.2f} GB/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
