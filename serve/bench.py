#!/usr/bin/python3
"""The service's throughput and latency, against en4 -j 4 over the same
documents as files (not a test: figures to read).

    serve/bench.py [--en4 build/out/en4] [--seconds 10] [--path /tika]

Starts en4 serve with 4 workers on loopback at a free port, and measures
requests per second and the latency at the 50th and 99th percentile at 1, 8
and 64 concurrent clients over the bundled samples (wrk when installed,
otherwise Python threads with keep-alive connections); then converts the
same samples as files, copied to make as many documents, with en4 text -o
OUT -j 4, and gives its documents per second."""
import argparse
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EXAMPLES = os.path.join(ROOT, "examples")
SAMPLES = sorted(os.path.join(EXAMPLES, f) for f in os.listdir(EXAMPLES) if f.endswith(".ewp"))

WRK_SCRIPT = """
local bodies = {}
for _, path in ipairs({%s}) do
  local f = assert(io.open(path, "rb")); bodies[#bodies + 1] = f:read("*all"); f:close()
end
local n = 0
request = function()
  n = n + 1
  return wrk.format("PUT", "%s", {["Content-Type"] = "application/octet-stream"}, bodies[n %% #bodies + 1])
end
"""


def start(en4):
    proc = subprocess.Popen([en4, "serve", "--listen", "127.0.0.1:0", "--workers", "4", "--queue", "256"],
                            stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    line = proc.stderr.readline().decode()
    port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))
    # The access log must not block the service: drain it.
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
    return proc, port


def with_wrk(port, clients, seconds, path, script):
    out = subprocess.run(["wrk", "-t", str(min(clients, 4)), "-c", str(clients), "-d", "%ds" % seconds,
                          "--latency", "-s", script, "http://127.0.0.1:%d" % port],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def ms(pct):
        m = re.search(r"\s%s%%\s+([\d.]+)(us|ms|s)\b" % pct, out)
        v = float(m.group(1))
        return v / 1000 if m.group(2) == "us" else v * 1000 if m.group(2) == "s" else v

    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, ms(50), ms(99), int(errors.group(1)) if errors else 0


def with_threads(port, clients, seconds, path, bodies):
    latencies, errors, lock = [], [0], threading.Lock()
    stop = time.monotonic() + seconds

    # /tika's text, as en4 text writes it (its default is Tika's XHTML).
    headers = {"Accept": "text/plain"} if path == "/tika" else {}

    def client(k):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        mine, i = [], k
        while time.monotonic() < stop:
            t = time.perf_counter()
            conn.request("PUT", path, body=bodies[i % len(bodies)], headers=headers)
            r = conn.getresponse()
            r.read()
            mine.append((time.perf_counter() - t) * 1000)
            if r.status != 200:
                with lock:
                    errors[0] += 1
            i += 1
        conn.close()
        with lock:
            latencies.extend(mine)

    threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
    t = time.monotonic()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    elapsed = time.monotonic() - t
    latencies.sort()
    pick = lambda p: latencies[min(len(latencies) - 1, int(len(latencies) * p / 100))]
    return len(latencies) / elapsed, pick(50), pick(99), errors[0]


def batch(en4, copies):
    work = tempfile.mkdtemp()
    try:
        src = os.path.join(work, "in")
        os.mkdir(src)
        for i in range(copies):
            for s in SAMPLES:
                shutil.copy(s, os.path.join(src, "%05d-%s" % (i, os.path.basename(s))))
        n = copies * len(SAMPLES)
        t = time.perf_counter()
        subprocess.run([en4, "text", "-o", os.path.join(work, "out"), "-j", "4", src], check=True,
                       stdout=subprocess.DEVNULL)
        return n, n / (time.perf_counter() - t)
    finally:
        shutil.rmtree(work)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--en4", default=os.path.join(ROOT, "build", "out", "en4"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--path", default="/tika")
    ap.add_argument("--threads", action="store_true", help="Python threads even when wrk is installed")
    args = ap.parse_args()
    wrk = shutil.which("wrk") and not args.threads
    proc, port = start(args.en4)
    print("en4 serve, 4 workers, PUT %s over %d samples (%s), %d s each:" %
          (args.path, len(SAMPLES), "wrk" if wrk else "Python threads", args.seconds))
    print("%8s %12s %9s %9s %7s" % ("clients", "requests/s", "p50 ms", "p99 ms", "non-200"))
    try:
        with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
            f.write(WRK_SCRIPT % (", ".join('"%s"' % s for s in SAMPLES), args.path))
            script = f.name
        bodies = [open(s, "rb").read() for s in SAMPLES]
        for clients in (1, 8, 64):
            if wrk:
                rps, p50, p99, bad = with_wrk(port, clients, args.seconds, args.path, script)
            else:
                rps, p50, p99, bad = with_threads(port, clients, args.seconds, args.path, bodies)
            print("%8d %12.0f %9.3f %9.3f %7d" % (clients, rps, p50, p99, bad))
        os.unlink(script)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
    n, dps = batch(args.en4, 2500)
    print("en4 text -o OUT -j 4 over %d files (the same samples): %.0f documents/s" % (n, dps))


if __name__ == "__main__":
    sys.exit(main())
