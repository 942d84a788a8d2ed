"""The timing the NumPy peer scripts under bench/ share: the best of a few
timed calls, which on a shared machine is the figure least disturbed by
other load."""
import time


def best_seconds(f, reps):
    """The shortest of reps timed calls of f, in seconds."""
    t = float("inf")
    for _ in range(reps):
        s = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - s)
    return t


def median_seconds(f, reps):
    """The median of reps timed calls of f, in seconds: the figure to set
    beside a benchmark's per-iteration average."""
    times = []
    for _ in range(reps):
        s = time.perf_counter()
        f()
        times.append(time.perf_counter() - s)
    times.sort()
    return times[len(times) // 2]
