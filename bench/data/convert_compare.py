"""Class conversions from double and single beside their baselines and
NumPy, in one run: each round times NumPy's astype of every pair
(numpy_peer.py), then bench_data's rows of the same pairs (the kernels this
CPU gets, the baseline kernel set, the plain and the branch-free loops), so
that load from other work on the machine falls on all of them alike. Prints
each figure's median over the rounds, the ratios, and the load average
around every round.

Run with the interpreter that has NumPy (Debian's python3-numpy):
  /usr/bin/python3 bench/data/convert_compare.py [BENCH_DATA] [--rounds=N]
      [--filter=REGEX]
BENCH_DATA defaults to build/release/bench/bench_data (configure with
-DRY_BENCH=ON); --filter narrows the pairs (default: every pair from double
or single)."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import numpy_peer  # noqa: E402

def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench_round(bench, pattern):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([bench, f"--benchmark_filter={pattern}", f"--benchmark_out={out.name}",
                        "--benchmark_out_format=json", "--benchmark_min_time=0.3"],
                       check=True, stdout=subprocess.DEVNULL)
        results = json.load(out)
    figures = {}
    for b in results["benchmarks"]:
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        figures[b["name"]] = b["real_time"] * scale
    return figures


def main():
    top = os.path.dirname(os.path.dirname(here))
    bench = os.path.join(top, "build", "release", "bench", "bench_data")
    rounds = 5
    pattern = r"^Convert(edCopy)?/(double|single)_"
    for a in sys.argv[1:]:
        if a.startswith("--rounds="):
            rounds = int(a.split("=", 1)[1])
        elif a.startswith("--filter="):
            pattern = a.split("=", 1)[1]
        else:
            bench = a
    srcs = numpy_peer.sources()
    samples = {}
    print(f"# numpy {numpy_peer.np.__version__}, {os.cpu_count()} cores, {rounds} rounds", flush=True)
    for r in range(rounds):
        before = load()
        for name, ns in list(numpy_peer.figures(srcs).items()) + list(bench_round(bench, pattern).items()):
            samples.setdefault(name, []).append(ns)
        print(f"# round {r + 1}: load {before} -> {load()}", flush=True)
    med = {k: statistics.median(v) for k, v in samples.items()}
    # (label, ours, baseline set, branch-free loop, plain loop, NumPy)
    rows = []
    for p in sorted({k.split("/")[1] for k in med if k.startswith("Convert/")}):
        c = f"Convert/{p}"
        rows.append((p, c, c + "/baseline_set", c + "/branch_free", c + "/plain_loop", f"numpy_astype/{p}"))
    for p in sorted({k.split("/")[1] for k in med if k.startswith("ConvertedCopy/")}):
        c = f"ConvertedCopy/{p}/{numpy_peer.COPY_N}"
        rows.append((f"copy {p}", c, None, c + "/branch_free", None, f"numpy_astype_new/{p}/{numpy_peer.COPY_N}"))
    head = ("pair", "ours", "base set", "branch-free", "plain", "numpy", "/numpy", "/branch-free", "/base set")
    print("\nmedians in ms over the rounds; ratios are ours / baseline (lower is better);")
    print(f"Convert rows: 2^24 values into a block made once; copy rows: a new array of {numpy_peer.COPY_N}")
    fmt = "%-20s %8s %9s %12s %8s %8s %8s %13s %10s"
    print(fmt % head)
    for label, *keys in rows:
        ours, base, branch_free, plain, numpy = [med.get(k) if k else None for k in keys]
        if ours is None:
            continue
        ms = ["%.2f" % (c / 1e6) if c else "-" for c in (ours, base, branch_free, plain, numpy)]
        ratios = ["%.2fx" % (ours / c) if c else "-" for c in (numpy, branch_free, base)]
        print(fmt % (label, *ms, *ratios))

if __name__ == "__main__":
    main()
