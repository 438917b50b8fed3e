"""Throughput of the Python package: enable4.convert from 1 and from 8
threads over the bundled samples, and enable4.batch on a local cluster of 2
workers against `en4 -j 2` over one folder of copies of the samples.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench.py [--copies N] [--seconds S] [--large DOC]
    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench.py --cluster [--workers 1,2,4] [--reps R]

--large also times the threads on one larger document (e.g. one written by
build/bench/make_document plain 0.25 DOC), where the share of each call
spent outside the GIL is larger than on the small samples.

--cluster measures what the speed goal is stated in: 20,000 small documents
made as scripts/bench.sh makes them (build/bench/make_document's kinds at 1
to 16 KiB and the bundled samples, copied into 100 folders of 200), converted
by `python3 -m enable4.batch --scheduler ADDRESS` on a running cluster of N
one-thread workers (`dask scheduler` and N `dask worker --nthreads 1` on
loopback, started before the clock) against `en4 -j N`, each the best of R
runs, for each N of --workers. The batch's time is the whole command, the
interpreter and its imports included, as a user meets it.
"""

import argparse
import concurrent.futures
import json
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


def small_documents(root, make_document, folders=100, per_folder=200):
    """The batch documents of scripts/bench.sh: copies of 24 distinct ones in
    folders of per_folder."""
    kinds = root / "kinds"
    kinds.mkdir()
    for kind in ("plain", "escapes", "rulers", "paragraphs"):
        for kb in (1, 2, 4, 8, 16):
            subprocess.run([make_document, kind, str(kb / 1024), str(kinds / ("%s%d.ewp" % (kind, kb)))], check=True)
    for s in (ROOT / "examples").glob("*.ewp"):
        shutil.copy(s, kinds / s.name)
    distinct = sorted(kinds.glob("*.ewp"))
    src = root / "small"
    first = src / "d0"
    first.mkdir(parents=True)
    for i in range(per_folder):
        shutil.copy(distinct[i % len(distinct)], first / ("doc%d.ewp" % i))
    for d in range(1, folders):
        shutil.copytree(first, src / ("d%d" % d))
    return src, folders * per_folder


# Every server of a cluster, its HTTP server too (which --no-dashboard
# leaves on all interfaces), on loopback.
LOOPBACK = "127.0.0.1:0"


class Cluster:
    """`dask scheduler` and n `dask worker --nthreads 1` on loopback, as a
    running cluster is met."""

    def __init__(self, n, tmp):
        dask = shutil.which("dask", path="/usr/bin") or shutil.which("dask")
        info = pathlib.Path(tmp) / ("scheduler-%d.json" % n)
        env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES="0")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
        self.procs = [subprocess.Popen([dask, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                        "--dashboard-address", LOOPBACK, "--scheduler-file", str(info)], **quiet)]
        try:
            deadline = time.monotonic() + 60
            while not (info.exists() and info.stat().st_size):
                if time.monotonic() > deadline:
                    raise RuntimeError("the scheduler did not start")
                time.sleep(0.05)
            self.address = json.loads(info.read_text())["address"]
            for _ in range(n):
                self.procs.append(subprocess.Popen([dask, "worker", self.address, "--nthreads", "1", "--host",
                                                    "127.0.0.1", "--no-dashboard", "--dashboard-address",
                                                    LOOPBACK], **quiet))
            from distributed import Client
            with Client(self.address, timeout=60) as client:
                client.wait_for_workers(n, timeout=60)
        except BaseException:
            self.close()
            raise

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def best_time(cmd, reps, out):
    shortest, result = None, None
    for _ in range(reps):
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        result = subprocess.run(cmd, capture_output=True)
        took = time.perf_counter() - start
        if result.returncode != 0:
            raise RuntimeError("%s: exit %d: %s" % (cmd[0], result.returncode, result.stderr.decode()[-2000:]))
        shortest = took if shortest is None else min(shortest, took)
    return shortest, result.stdout.decode().strip()


def cluster_rates(to, en4, make_document, workers, reps):
    with tempfile.TemporaryDirectory() as tmp:
        src, count = small_documents(pathlib.Path(tmp), make_document)
        print("## Batch, %d small documents, best of %d; enable4.batch on a running cluster of N one-thread workers"
              % (count, reps))
        print("| N | en4 -j N | enable4.batch --scheduler | ratio | goal (N = 2) |")
        print("|---|---|---|---|---|")
        for n in workers:
            cluster = Cluster(n, tmp)
            try:
                ref, ref_summary = best_time([en4, to, "-o", tmp + "/en4", "-j", str(n), str(src)], reps, tmp + "/en4")
                got, got_summary = best_time([sys.executable, "-m", "enable4.batch", "--to", to, "-o", tmp + "/dask",
                                              "--scheduler", cluster.address, str(src)], reps, tmp + "/dask")
            finally:
                cluster.close()
            if ref_summary != got_summary:
                raise RuntimeError("summaries differ: %r, %r" % (ref_summary, got_summary))
            if subprocess.run(["diff", "-rq", tmp + "/en4", tmp + "/dask"], capture_output=True).returncode != 0:
                raise RuntimeError("the outputs differ")
            r = got / ref
            goal = ("<= 2x %s" % ("met" if r <= 2 else "NOT met")) if n == 2 else ""
            print("| %d | %.2f s | %.2f s | %.2fx | %s |" % (n, ref, got, r, goal))
        print("(%s; outputs identical, byte for byte)" % ref_summary)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cluster", action="store_true", help="the batch of 20,000 documents on running clusters")
    p.add_argument("--workers", default="1,2,4", help="with --cluster: the sizes of cluster, comma-separated")
    p.add_argument("--reps", type=int, default=3, help="with --cluster: runs of each command, the best kept")
    p.add_argument("--make-document", default=str(ROOT / "build" / "bench" / "make_document"))
    p.add_argument("--copies", type=int, default=2000)
    p.add_argument("--seconds", type=float, default=3.0)
    p.add_argument("--to", default="text")
    p.add_argument("--large", type=pathlib.Path)
    p.add_argument("--en4", default=str(ROOT / "build" / "out" / "en4"))
    args = p.parse_args()
    samples = sorted((ROOT / "examples").glob("*.ewp"))
    os.environ.setdefault("SOURCE_DATE_EPOCH", "0")
    if args.cluster:
        cluster_rates(args.to, args.en4, args.make_document, [int(n) for n in args.workers.split(",")], args.reps)
        return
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
