"""NumPy's peers of bench_data's class conversions, on data of the same size
(2^24 values over 70 binary orders of magnitude, as the benchmark makes):
astype from double and single into each integer class and single, into a
preallocated block, and astype making its result from 10^7 doubles. NumPy's cast neither rounds nor saturates, so it is the
speed to meet, not the same work.

Prints one line per figure, "numpy_astype/<src>_<dst>=nanoseconds" and
"numpy_astype_new/double_<dst>/10000000=nanoseconds" (the median of
a few calls), which bench_data takes as --peer= arguments and prints its
ratios against; the first line is a comment with the NumPy version.
convert_compare.py beside this file imports figures() to interleave NumPy's
runs with the benchmark's."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import median_seconds  # noqa: E402

import numpy as np

N = 1 << 24
COPY_N = 10_000_000
TARGETS = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "single", "double"]
DTYPES = {"single": "float32", "double": "float64"}


def sources():
    rng = np.random.default_rng(7)
    src = (rng.random(N) - 0.5) * np.ldexp(1.0, rng.integers(0, 70, N))
    src = src.astype(np.float64)
    return {"double": src, "single": src.astype(np.float32)}


def figures(srcs, reps=7):
    """{"numpy_astype/<src>_<dst>": ns} for every floating source and target."""
    out = {}
    with np.errstate(all="ignore"):
        for source_name, s in srcs.items():
            for t in TARGETS:
                if t == source_name:
                    continue
                dst = np.empty(N, dtype=DTYPES.get(t, t))
                out[f"numpy_astype/{source_name}_{t}"] = median_seconds(
                    lambda: np.copyto(dst, s, casting="unsafe"), reps) * 1e9
        # The array operation: astype making its result, from 10^7 doubles.
        s = srcs["double"][:COPY_N]
        for t in TARGETS:
            if t != "double":
                out[f"numpy_astype_new/double_{t}/{COPY_N}"] = median_seconds(
                    lambda: s.astype(DTYPES.get(t, t)), reps) * 1e9
    return out


def main():
    print(f"# numpy {np.__version__}", flush=True)
    for name, ns in figures(sources()).items():
        print(f"{name}={ns:.0f}", flush=True)


if __name__ == "__main__":
    main()
