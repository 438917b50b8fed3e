"""Throughput of the Python package: enable4.convert from 1 and from 8
threads over the bundled samples, and enable4.batch on a local cluster of 2
workers against `en4 -j 2` over one folder of copies of the samples.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench.py [--copies N] [--seconds S] [--large DOC]

--large also times the threads on one larger document (e.g. one written by
build/bench/make_document plain 0.25 DOC), where the share of each call
spent outside the GIL is larger than on the small samples.
"""

import argparse
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import enable4

ROOT = pathlib.Path(__file__).resolve().parents[2]


def convert_rate(samples, to, threads, seconds):
    paths = [str(s) for s in samples]

    def work(n):
        for i in range(n):
            enable4.convert(paths[i % len(paths)], to)
        return n

    per = max(len(paths), 200 if os.path.getsize(paths[0]) < 65536 else 4)
    done = 0
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        while time.perf_counter() - start < seconds:
            done += sum(pool.map(work, [per] * threads))
    return done / (time.perf_counter() - start)


def batch_rate(samples, to, copies, en4):
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp) / "src"
        src.mkdir()
        for i in range(copies):
            s = samples[i % len(samples)]
            shutil.copy(s, src / ("%05d-%s" % (i, s.name)))
        rates = {}
        for name, cmd in (("en4 -j 2", [en4, to, "-o", tmp + "/en4", "-j", "2", str(src)]),
                          ("enable4.batch --workers 2", [sys.executable, "-m", "enable4.batch", "--to", to,
                                                         "-o", tmp + "/dask", "--workers", "2", str(src)])):
            start = time.perf_counter()
            r = subprocess.run(cmd, capture_output=True, check=True)
            rates[name] = (copies / (time.perf_counter() - start), r.stdout.decode().strip())
        same = subprocess.run(["diff", "-r", tmp + "/en4", tmp + "/dask"], capture_output=True).returncode == 0
        return rates, same


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--copies", type=int, default=2000)
    p.add_argument("--seconds", type=float, default=3.0)
    p.add_argument("--to", default="text")
    p.add_argument("--large", type=pathlib.Path)
    p.add_argument("--en4", default=str(ROOT / "build" / "out" / "en4"))
    args = p.parse_args()
    samples = sorted((ROOT / "examples").glob("*.ewp"))
    os.environ.setdefault("SOURCE_DATE_EPOCH", "0")
    for threads in (1, 8):
        print("enable4.convert(to=%r), %d thread%s: %.0f conversions/s" % (
            args.to, threads, "" if threads == 1 else "s", convert_rate(samples, args.to, threads, args.seconds)))
    if args.large:
        for threads in (1, 8):
            print("enable4.convert(to=%r) of %s, %d thread%s: %.1f conversions/s" % (
                args.to, args.large.name, threads, "" if threads == 1 else "s",
                convert_rate([args.large], args.to, threads, args.seconds)))
    rates, same = batch_rate(samples, args.to, args.copies, args.en4)
    for name, (rate, summary) in rates.items():
        print("%s over %d documents: %.0f documents/s (%s)" % (name, args.copies, rate, summary))
    print("outputs identical:", same)


if __name__ == "__main__":
    main()
