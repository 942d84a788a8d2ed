#!/usr/bin/env python3
"""NumPy peers of the array serialization benchmarks: np.save / np.load of
an 80 MB double array and of one scalar array to and from a BytesIO, as the
median nanoseconds of the timed calls ("name=nanoseconds")."""
import io
import statistics
import sys
import time

import numpy as np


def median_ns(fn, budget_s=1.0, min_reps=5, max_reps=20001):
    times = []
    start = time.perf_counter()
    while len(times) < max_reps and (len(times) < min_reps or time.perf_counter() - start < budget_s):
        t0 = time.perf_counter_ns()
        fn()
        times.append(time.perf_counter_ns() - t0)
    return statistics.median(times)


def save(a):
    b = io.BytesIO()
    np.save(b, a)
    return b


def main():
    print(f"# numpy {np.__version__}")
    big = np.arange(10_000_000, dtype=np.float64) * 0.25
    saved = save(big).getvalue()
    print(f"numpy_save_80MB={median_ns(lambda: save(big)):.0f}")
    print(f"numpy_load_80MB={median_ns(lambda: np.load(io.BytesIO(saved))):.0f}")
    one = np.array([[3.5]])
    one_saved = save(one).getvalue()
    print(f"numpy_scalar_round_trip={median_ns(lambda: np.load(io.BytesIO(save(one).getvalue()))):.0f}")
    del one_saved
    return 0


if __name__ == "__main__":
    sys.exit(main())
