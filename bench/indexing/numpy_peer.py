"""NumPy's peers of bench_indexing, on the same data: subscript conversion
(idx.astype(intp) - 1 with a bounds check), the gather np.take and the
scatter a[idx] = b, and np.delete of one column."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best_seconds  # noqa: E402

import numpy as np

K_IDX = 10_000_000
K_DATA = 100_000_000


def best(f, reps=5):
    return best_seconds(f, reps) * 1e3


def main():
    rng = np.random.default_rng(42)
    idx = (rng.integers(0, K_DATA, K_IDX) + 1).astype(np.float64)
    data = np.arange(K_DATA, dtype=np.float64)

    def convert():
        i = idx.astype(np.intp) - 1
        if i.min() < 0 or i.max() >= K_DATA:
            raise IndexError
        return i

    positions = convert()
    out = np.empty(K_IDX)
    print(f"numpy_convert_astype_minus_1_bounds  {best(convert):9.2f} ms")
    print(f"numpy_take_1e7_of_1e8                {best(lambda: np.take(data, positions, out=out)):9.2f} ms")

    # The peer of scatter_random: a[idx] = b with the 1-based subscripts
    # converted and checked, as the library's assignment does.
    b = np.arange(K_IDX, dtype=np.float64)

    def scatter():
        data[convert()] = b

    print(f"numpy_scatter_1e7_into_1e8           {best(scatter):9.2f} ms")
    del data, out, positions, idx, b

    # The peer of delete_column: np.delete of the middle column of a
    # 10^4 x 10^4 Fortran-ordered matrix.
    m = np.ones((10_000, 10_000), order="F")
    print(f"numpy_delete_column_1e4x1e4          {best(lambda: np.delete(m, 5_000 - 1, axis=1), reps=3):9.2f} ms")


if __name__ == "__main__":
    main()
