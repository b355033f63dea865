"""The Python binding's speed: crushlet.pack and crushlet.unpack against the C calls they wrap,
beside zlib at level 6, and the file object and streaming objects against the whole-buffer
functions. Not part of the test suite.

    bash scripts/test-python.sh            # installs the binding into build/python-venv
    build/python-venv/bin/python bench/python_bench.py [--copies 4] [--rounds 5]

The input is the corpus concatenated in the order of its README's table, `--copies` times
(4: 11.7 MB). The C calls are timed in a small program of their own
(bench/python_bench_calls.cpp, built here against the release build's libcrushlet.a), the
Python calls in this process with time.perf_counter; both allocate a new output for every
run. The two alternate in rounds, each round starting with one untimed run, and the figures are
medians over all rounds, so a drift of the machine's speed hits both alike. The overhead
target is at most 5 % over the C calls, for pack and for unpack.
"""
import argparse
import io
import os
import shutil
import statistics
import subprocess
import sys
import time
import zlib
from pathlib import Path

import crushlet

ROOT = Path(__file__).resolve().parents[1]
CORPUS = Path(os.environ.get("CRUSHLET_CORPUS_DIR", ROOT.parent / "shared" / "corpus"))
ORDER = ["alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html", "html_x_4",
         "kppkn.gtb", "lcet10.txt", "paper-100k.pdf", "plrabn12.txt", "urls.10K"]
WORK = ROOT / "build" / "python-bench"
CHUNK = 1 << 20


def build_c_timer():
    library = ROOT / "build" / "release" / "packer" / "libcrushlet.a"
    if not library.is_file():
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release", "--target", "crushlet_lib"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    program = WORK / "python_bench_calls"
    subprocess.run(["g++", "-std=c++20", "-O3", "-DNDEBUG", "-Wall", "-Wextra",
                    str(ROOT / "bench" / "python_bench_calls.cpp"),
                    f"-I{ROOT / 'packer' / 'include'}", str(library), "-pthread",
                    "-o", str(program)], check=True)
    return program


def c_times(program, mode, path, runs):
    """Seconds of each of `runs` C calls, after one untimed."""
    output = subprocess.run([str(program), mode, str(path), str(runs + 1)], check=True,
                            capture_output=True, text=True).stdout
    return [float(line) for line in output.split()[1:]]


def py_times(call, runs):
    """Seconds of each of `runs` calls, after one untimed."""
    times = []
    for run in range(runs + 1):
        start = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - start
        del result
        if run:
            times.append(elapsed)
    return times


def read_with_readinto(packed):
    """Unpacks through crushlet.open, readinto a buffer of 1 MiB at a time."""
    buffer = bytearray(CHUNK)
    total = 0
    with crushlet.open(io.BytesIO(packed)) as file:
        while count := file.readinto(buffer):
            total += count
    return total


def read_lines(packed):
    with crushlet.open(io.BytesIO(packed)) as file:
        return sum(1 for _ in file)


def write_with_copyfileobj(data):
    target = io.BytesIO()
    with crushlet.open(target, "wb") as file:
        shutil.copyfileobj(io.BytesIO(data), file, CHUNK)
    return target


def unpack_in_pieces(packed):
    unpacker = crushlet.Unpacker()
    total = sum(len(unpacker.unpack(packed[at:at + CHUNK])) for at in range(0, len(packed), CHUNK))
    return total + len(unpacker.finish())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--copies", type=int, default=4, help="copies of the corpus (4: 11.7 MB)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of alternating C and Python")
    parser.add_argument("--pack-runs", type=int, default=2, help="timed packings per round")
    parser.add_argument("--unpack-runs", type=int, default=20, help="timed unpackings per round")
    options = parser.parse_args()

    WORK.mkdir(parents=True, exist_ok=True)
    data = b"".join((CORPUS / name).read_bytes() for name in ORDER) * options.copies
    path = WORK / f"corpus_x{options.copies}"
    if not path.is_file() or path.stat().st_size != len(data):
        path.write_bytes(data)
    program = build_c_timer()
    packed = crushlet.pack(data)
    assert crushlet.unpack(packed) == data

    cases = {  # name: (C mode or None, Python call, runs per round)
        "pack": ("pack", lambda: crushlet.pack(data), options.pack_runs),
        "unpack": ("unpack", lambda: crushlet.unpack(packed), options.unpack_runs),
        "zlib.compress(level=6)": (None, lambda: zlib.compress(data, 6), options.pack_runs),
        "zlib.decompress": (None, lambda: zlib.decompress(zlib_packed), options.unpack_runs),
        "open(), write via copyfileobj (1 MiB)": (
            None, lambda: write_with_copyfileobj(data), options.pack_runs),
        "open(), readinto (1 MiB)": (None, lambda: read_with_readinto(packed), options.unpack_runs),
        "open(), read()": (None, lambda: crushlet.open(io.BytesIO(packed)).read(),
                           options.unpack_runs),
        "open(), lines": (None, lambda: read_lines(packed), options.unpack_runs // 4 or 1),
        "Unpacker.unpack (1 MiB pieces)": (
            None, lambda: unpack_in_pieces(packed), options.unpack_runs),
    }
    zlib_packed = zlib.compress(data, 6)
    times = {name: [] for name in cases}
    c_figures = {"pack": [], "unpack": []}
    for _ in range(options.rounds):
        for name, (mode, call, runs) in cases.items():
            if mode is not None:
                c_figures[mode] += c_times(program, mode, path, runs)
            times[name] += py_times(call, runs)

    ms = {name: statistics.median(values) * 1000 for name, values in times.items()}
    c_ms = {mode: statistics.median(values) * 1000 for mode, values in c_figures.items()}
    mb = len(data) / 1e6
    print(f"input: {len(data)} bytes ({options.copies} copies of the corpus), packed "
          f"{len(packed)} bytes; zlib level 6: {len(zlib_packed)} bytes; Python {sys.version.split()[0]}, "
          f"crushlet {crushlet.__version__}; {options.rounds} rounds, medians")
    print()
    print("| call | ms | MB/s | C call, ms | over C |")
    print("|---|---:|---:|---:|---:|")
    for name in cases:
        mode = cases[name][0]
        over = f"{ms[name] / c_ms[mode] - 1:+.1%}" if mode else ""
        c_cell = f"{c_ms[mode]:.2f}" if mode else ""
        print(f"| {name} | {ms[name]:.2f} | {mb / ms[name] * 1000:.0f} | {c_cell} | {over} |")
    print()
    verdicts = []
    for mode in ("pack", "unpack"):
        over = ms[mode] / c_ms[mode] - 1
        verdicts.append(f"{'PASS' if over <= 0.05 else 'FAIL'} {mode} {over:+.1%} over C (<= 5 %)")
    print(" · ".join(verdicts))


if __name__ == "__main__":
    main()
