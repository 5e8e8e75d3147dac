"""Times `_tarvex._cast_strings` against pyarrow's own casts of the same text column.

Run by hand (not by CI), against the installed package:

    python bench/cast_vs_pyarrow.py [--rows 5000000] [--repeats 7] [--cases int64,string]
    python bench/cast_vs_pyarrow.py --batches [--cases int64,string]   # batch sizes, one row

For every case it builds, from a fixed seed, a one-column string table with about 5% nulls,
checks that both sides give equal arrays, then times both, interleaved, and prints the best and
median ns per row and the ratio pyarrow/ours (above 1.0: we are faster). pyarrow runs on one
thread. The peer of "string" is a plain copy of the input (pyarrow's cast to string would return
the same buffers). Memory is measured in a fresh subprocess per case and side: the peak of Arrow's
memory pool and of the resident set during one call, above what the input already used, shown
next to the output's size.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

import _tarvex

SEED = 20241218
NULL_FRACTION = 0.05
CUSTOM_FORMAT = "%d/%m/%Y %H:%M:%S"
DICTIONARY_VALUES = 100


def _with_nulls(rng: np.random.Generator, texts: pa.Array) -> pa.Array:
    mask = pa.array(rng.random(len(texts)) < NULL_FRACTION)
    return pc.if_else(mask, pa.scalar(None, pa.string()), texts)


def _timestamps(rng: np.random.Generator, rows: int) -> pa.Array:
    start = np.datetime64("1990-01-01T00:00:00", "us").astype(np.int64)
    span = 40 * 365 * 86_400 * 1_000_000
    values = start + rng.integers(0, span, rows, dtype=np.int64)
    return pa.array(values.astype("datetime64[us]"))


def _texts(case: str, rows: int) -> pa.Array:
    rng = np.random.default_rng([SEED, CASE_NAMES.index(case)])
    if case == "int64":
        texts = pc.cast(pa.array(rng.integers(-(10**12), 10**12, rows)), pa.string())
    elif case == "float64":
        values = rng.standard_normal(rows) * 10.0 ** rng.integers(-3, 6, rows)
        texts = pc.cast(pa.array(values), pa.string())
    elif case == "bool":
        texts = pc.if_else(pa.array(rng.random(rows) < 0.5), "true", "false")
    elif case == "date32":
        days = rng.integers(-20_000, 30_000, rows).astype(np.int32)
        texts = pc.cast(pa.array(days, pa.date32()), pa.string())
    elif case == "timestamp":
        texts = pc.strftime(_timestamps(rng, rows), "%Y-%m-%dT%H:%M:%S")  # with 6 fraction digits
    elif case == "timestamp_format":
        seconds = pc.cast(_timestamps(rng, rows), pa.timestamp("s"), safe=False)
        texts = pc.strftime(seconds, CUSTOM_FORMAT)
    elif case == "decimal128":
        # Cents as 128-bit little-endian integers of a decimal with scale 2: "-1234567.89".
        cents = rng.integers(-(10**11), 10**11, rows)
        words = np.stack([cents, cents >> 63], axis=1)
        decimals = pa.Array.from_buffers(pa.decimal128(20, 2), rows, [None, pa.py_buffer(words)])
        texts = pc.cast(decimals, pa.string())
    elif case == "dictionary":
        words = [f"category-{i:03d}-{'x' * (i % 7)}" for i in range(DICTIONARY_VALUES)]
        texts = pc.take(pa.array(words), pa.array(rng.integers(0, DICTIONARY_VALUES, rows)))
    elif case == "string":
        lengths = rng.integers(0, 24, rows)
        alphabet = np.frombuffer(b"abcdefghijklmnopqrstuvwxyz0123456789 -_.", dtype=np.uint8)
        data = alphabet[rng.integers(0, len(alphabet), int(lengths.sum()))]
        offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int32)
        texts = pa.Array.from_buffers(
            pa.string(), rows, [None, pa.py_buffer(offsets), pa.py_buffer(data.tobytes())])
    else:
        raise ValueError(case)
    return _with_nulls(rng, texts.cast(pa.string()))


# case -> (our spec, pyarrow's operation on the text array)
CASES = {
    "int64": ("int64", lambda a: pc.cast(a, pa.int64())),
    "float64": ("float64", lambda a: pc.cast(a, pa.float64())),
    "bool": ("bool", lambda a: pc.cast(a, pa.bool_())),
    "date32": ("date32", lambda a: pc.cast(a, pa.date32())),
    "timestamp": ("timestamp", lambda a: pc.cast(a, pa.timestamp("us"))),
    "timestamp_format": (
        f"timestamp[s,format={CUSTOM_FORMAT}]",
        lambda a: pc.strptime(a, format=CUSTOM_FORMAT, unit="s"),
    ),
    "decimal128": ("decimal128(2)", lambda a: pc.cast(a, pa.decimal128(38, 2))),
    "dictionary": ("dictionary", lambda a: pc.dictionary_encode(a)),
    "string": ("string", lambda a: pa.concat_arrays([a, a.slice(0, 0)])),
}
CASE_NAMES = list(CASES)


def _ours(table: pa.Table, spec: str) -> pa.Array:
    return _tarvex._cast_strings(table, spec)


def _time_once(fn) -> float:
    gc.collect()
    start = time.perf_counter_ns()
    result = fn()
    elapsed = time.perf_counter_ns() - start
    del result
    return elapsed


def _array_bytes(array: pa.Array) -> int:
    return array.get_total_buffer_size()


def run_timing(case: str, rows: int, repeats: int) -> dict:
    spec, peer = CASES[case]
    texts = _texts(case, rows)
    table = pa.table({"text": texts})
    ours, theirs = _ours(table, spec), peer(texts)
    if not ours.equals(theirs):
        raise SystemExit(f"{case}: results differ\nours: {ours.slice(0, 5)}\npyarrow: {theirs.slice(0, 5)}")
    del ours, theirs
    our_times, their_times = [], []
    for _ in range(repeats):  # interleaved, so drift hits both sides alike
        our_times.append(_time_once(lambda: _ours(table, spec)))
        their_times.append(_time_once(lambda: peer(texts)))
    return {
        "ours_best": min(our_times) / rows,
        "ours_median": statistics.median(our_times) / rows,
        "theirs_best": min(their_times) / rows,
        "theirs_median": statistics.median(their_times) / rows,
    }


SWEEP_ROWS = 1_000_000
SWEEP_BATCH_ROWS = [SWEEP_ROWS, 10_000, 1_000, 100]


def run_batch_sweep(case: str, repeats: int) -> None:
    """The same 10^6 rows as one batch and as batches of 10^4, 10^3 and 10^2 rows: ns per row,
    the cost each batch adds over one batch, and the time relative to one batch."""
    spec, peer = CASES[case]
    texts = _texts(case, SWEEP_ROWS)
    print(f"{case}: {SWEEP_ROWS} rows, ns/row best / median; per batch: added us over one batch "
          f"(best); ratio to one batch (best)")
    print(f"{'rows/batch':>11}{'ours':>18}{'pyarrow':>18}{'ours/batch':>12}{'pa/batch':>10}"
          f"{'ours x1':>9}{'pa x1':>8}{'pa/ours':>9}")
    base = None
    for batch_rows in SWEEP_BATCH_ROWS:
        chunks = [texts.slice(i, batch_rows) for i in range(0, SWEEP_ROWS, batch_rows)]
        table = pa.Table.from_batches([pa.record_batch([c], names=["text"]) for c in chunks])
        chunked = pa.chunked_array(chunks)
        their_call = (lambda: pa.concat_arrays(chunks)) if case == "string" else (lambda: peer(chunked))
        ours_t, theirs_t = [], []
        for _ in range(repeats):
            ours_t.append(_time_once(lambda: _ours(table, spec)))
            theirs_t.append(_time_once(their_call))
        ours, theirs = min(ours_t), min(theirs_t)
        if base is None:
            base = (ours, theirs)
        n = len(chunks)
        print(f"{batch_rows:>11}{ours / SWEEP_ROWS:9.2f} /{statistics.median(ours_t) / SWEEP_ROWS:7.2f}"
              f"{theirs / SWEEP_ROWS:10.2f} /{statistics.median(theirs_t) / SWEEP_ROWS:7.2f}"
              f"{(ours - base[0]) / n / 1000:12.2f}{(theirs - base[1]) / n / 1000:10.2f}"
              f"{ours / base[0]:9.2f}{theirs / base[1]:8.2f}{theirs / ours:9.2f}", flush=True)


def run_one_row(repeats: int, calls: int = 20_000) -> None:
    """One call on a table of one row against `pc.cast` of one row: us per call."""
    table = pa.table({"text": ["12"]})
    array = table.column(0).chunk(0)
    samples = {"ours": [], "pyarrow": []}
    calls_of = {"ours": lambda: _ours(table, "int64"), "pyarrow": lambda: pc.cast(array, pa.int64())}
    for _ in range(repeats):
        for side, call in calls_of.items():
            gc.collect()
            start = time.perf_counter_ns()
            for _ in range(calls):
                call()
            samples[side].append((time.perf_counter_ns() - start) / calls / 1000)
    ours, theirs = samples["ours"], samples["pyarrow"]
    print(f"one row, us/call best / median: ours {min(ours):.2f} / {statistics.median(ours):.2f}, "
          f"pc.cast {min(theirs):.2f} / {statistics.median(theirs):.2f}, "
          f"ratio pyarrow/ours {min(theirs) / min(ours):.2f} / "
          f"{statistics.median(theirs) / statistics.median(ours):.2f}")


def _resident_peak_kib() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def _reset_resident_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def measure_memory(path: str, case: str, side: str) -> dict:
    """One call in this (fresh) process on the input memory-mapped from `path`.

    The input's buffers are mapped, not allocated, so the pool's peak is the call's own; the
    resident peak is reset after the input's pages have been read once.
    """
    spec, peer = CASES[case]
    with pa.memory_map(path) as source:
        table = pa.ipc.open_file(source).read_all()
    texts = table.column(0).combine_chunks()
    table = pa.table({"text": texts})
    texts.validate(full=True)  # touches every input page, allocates nothing
    call = (lambda: _ours(table, spec)) if side == "ours" else (lambda: peer(texts))
    pool = pa.default_memory_pool()
    base_pool = pool.bytes_allocated()
    reset = _reset_resident_peak()
    base_rss = _resident_peak_kib() * 1024
    result = call()
    return {
        "input": _array_bytes(texts),
        "output": _array_bytes(result),
        "pool_extra": pool.max_memory() - base_pool,
        "rss_extra": _resident_peak_kib() * 1024 - base_rss if reset else None,
    }


def _memory_in_subprocess(path: str, case: str, side: str) -> dict:
    out = subprocess.run(
        [sys.executable, __file__, "--memory-probe", path, case, side],
        check=True, capture_output=True, text=True,
    ).stdout
    return json.loads(out)


def _mib(value) -> str:
    return "    n/a" if value is None else f"{value / 2**20:7.1f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=5_000_000)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--cases", default=",".join(CASE_NAMES))
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--batches", action="store_true",
                        help="the batch-size sweep of 10^6 rows per case and the one-row call")
    parser.add_argument("--memory-probe", nargs=3, metavar=("PATH", "CASE", "SIDE"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    pa.set_cpu_count(1)
    pa.set_io_thread_count(1)

    if args.memory_probe:
        print(json.dumps(measure_memory(*args.memory_probe)))
        return

    cases = args.cases.split(",")
    if args.batches:
        for case in cases:
            run_batch_sweep(case, args.repeats)
            print()
        run_one_row(args.repeats)
        return
    print(f"{args.rows} rows per case, ~{NULL_FRACTION:.0%} nulls, {args.repeats} repeats, "
          f"pyarrow {pa.__version__} on 1 thread")
    print(f"{'case':<17}{'ours ns/row':>18}{'pyarrow ns/row':>18}{'ratio':>14}")
    print(f"{'':<17}{'best / median':>18}{'best / median':>18}{'best / median':>14}")
    for case in cases:
        t = run_timing(case, args.rows, args.repeats)
        print(f"{case:<17}{t['ours_best']:8.1f} /{t['ours_median']:7.1f}"
              f"{t['theirs_best']:10.1f} /{t['theirs_median']:7.1f}"
              f"{t['theirs_best'] / t['ours_best']:7.2f} /"
              f"{t['theirs_median'] / t['ours_median']:5.2f}", flush=True)

    if args.no_memory:
        return
    print()
    print("peak extra memory of one call, above the input (MiB); the target is pool <= 1.1 x output")
    print(f"{'case':<17}{'input':>8}{'output':>8}{'ours pool':>11}{'ours rss':>10}"
          f"{'pa pool':>9}{'pa rss':>8}{'ours pool/output':>18}")
    with tempfile.TemporaryDirectory() as scratch:
        for case in cases:
            path = os.path.join(scratch, f"{case}.arrow")
            table = pa.table({"text": _texts(case, args.rows)})
            with pa.OSFile(path, "wb") as sink, pa.ipc.new_file(sink, table.schema) as writer:
                writer.write_table(table)
            del table
            ours = _memory_in_subprocess(path, case, "ours")
            theirs = _memory_in_subprocess(path, case, "pyarrow")
            ratio = ours["pool_extra"] / ours["output"]
            print(f"{case:<17}{_mib(ours['input'])}{_mib(ours['output'])} {_mib(ours['pool_extra'])}"
                  f"   {_mib(ours['rss_extra'])}{_mib(theirs['pool_extra'])} "
                  f"{_mib(theirs['rss_extra'])}{ratio:>18.2f}", flush=True)

if __name__ == "__main__":
    main()
