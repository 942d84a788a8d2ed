"""NumPy's peers of bench_data's class conversions, on data of the same size
(2^24 values over 70 binary orders of magnitude, as the benchmark makes):
astype into each integer class and single, into a preallocated block.
NumPy's cast neither rounds nor saturates, so it is the speed to meet, not
the same work."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best_seconds  # noqa: E402

import numpy as np

N = 1 << 24


def best(f, reps=7):
    return best_seconds(f, reps) * 1e3


def main():
    rng = np.random.default_rng(7)
    src = (rng.random(N) - 0.5) * np.ldexp(1.0, rng.integers(0, 70, N))
    src = src.astype(np.float64)
    targets = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32"]
    with np.errstate(all="ignore"):
        for source_name, s in (("double", src), ("single", src.astype(np.float32))):
            for t in targets:
                if source_name == "single" and t == "float32":
                    continue
                out = np.empty(N, dtype=t)
                ms = best(lambda: np.copyto(out, s, casting="unsafe"))
                print(f"numpy_astype_{source_name}_{t:8s} {ms:9.2f} ms")


if __name__ == "__main__":
    main()
