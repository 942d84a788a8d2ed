"""NumPy's figures for the shapes of bench_shape's transpose and permute rows.

ascontiguousarray allocates its result on every call (first-touch page
faults included); copyto into a preallocated array is the like-for-like
figure against bench_shape, whose kernels write into a reused destination.
Prints GB/s of array bytes per second (the measure of bench_shape's
bytes_per_second) for ascontiguousarray(a.T) and
ascontiguousarray(a.transpose(2, 0, 1)), best of a few runs.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best_seconds  # noqa: E402

import numpy as np


def best(f, reps=3):
    return best_seconds(f, reps)


def row(name, a, f):
    t = best(f)
    print(f"numpy {name:<40} {t * 1e3:9.1f} ms {a.nbytes / t / 1e9:7.2f} GB/s")


def main():
    print(f"numpy {np.__version__}")
    for n, dt, label in ((8192, np.float64, "8kx8k double"), (8192, np.complex128, "8kx8k complex double"),
                         (4096, np.float64, "4096x4096 double"), (4096, np.float32, "4096x4096 single")):
        a = np.ones((n, n), dtype=dt)
        row(f"ascontiguousarray(a.T) {label}", a, lambda: np.ascontiguousarray(a.T))
        b = np.empty_like(a)
        row(f"copyto(b, a.T) {label}", a, lambda: np.copyto(b, a.T))
        del a, b
    a = np.ones((512, 512, 512), dtype=np.float64)
    row("ascontiguousarray(a.transpose(2,0,1)) 512^3", a, lambda: np.ascontiguousarray(a.transpose(2, 0, 1)))
    b = np.empty((512, 512, 512), dtype=np.float64)
    row("copyto(b, a.transpose(2,0,1)) 512^3", a, lambda: np.copyto(b, a.transpose(2, 0, 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
