#!/usr/bin/python3
"""Normal requests while slow clients hold connections: how many are answered 200.

    serve/slow_clients.py [--en4 build/out/en4] [--slow 500] [--requests 200] [--body]

Starts en4 serve on loopback, opens --slow connections from 127.0.0.2 and up
(50 per address) that send a request's head a byte a second (with --body: a
whole head, then the body a byte a second), reopening each one the service
ends, and meanwhile sends --requests ordinary requests from 127.0.0.1, one
after another (--pause apart, so that the slow ones are cut off and come
back meanwhile), each with a 10 s limit. Prints the statuses they got
and the descriptors the service held at the end."""
import argparse
import collections
import http.client
import os
import socket
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LETTER = os.path.join(HERE, "..", "examples", "letter.ewp")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--en4", default=os.path.join(HERE, "..", "build", "out", "en4"))
    ap.add_argument("--slow", type=int, default=500)
    ap.add_argument("--requests", type=int, default=200)
    ap.add_argument("--body", action="store_true")
    ap.add_argument("--pause", type=float, default=0.02, help="seconds between two ordinary requests")
    args = ap.parse_args()

    proc = subprocess.Popen([args.en4, "serve", "--listen", "127.0.0.1:0", "--workers", "2"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    port = None
    for raw in proc.stderr:
        line = raw.decode()
        if "listening on http://127.0.0.1:" in line:
            port = int(line.split("127.0.0.1:")[1].split()[0])
            break
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
    letter = open(LETTER, "rb").read()
    stop = threading.Event()
    if args.body:
        request = b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(letter)
        slow_part = letter
    else:
        request = b""
        slow_part = b"PUT /tika HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 4000 + b"\r\n\r\n"

    def slow(k):
        source = "127.0.0.%d" % (2 + k // 50)
        while not stop.is_set():
            try:
                s = socket.socket()
                s.bind((source, 0))
                s.settimeout(2)
                s.connect(("127.0.0.1", port))
                s.sendall(request)
                for b in slow_part:
                    if stop.wait(1):
                        break
                    s.send(bytes([b]))
            except OSError:
                time.sleep(0.2)
            finally:
                s.close()

    threads = [threading.Thread(target=slow, args=(k,), daemon=True) for k in range(args.slow)]
    for t in threads:
        t.start()
    time.sleep(3)
    statuses = collections.Counter()
    t0 = time.monotonic()
    for _ in range(args.requests):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("PUT", "/tika", body=letter)
            r = c.getresponse()
            r.read()
            statuses[r.status] += 1
            c.close()
        except OSError as e:
            statuses[type(e).__name__] += 1
        time.sleep(args.pause)
    took = time.monotonic() - t0
    held = len(os.listdir("/proc/%d/fd" % proc.pid))
    stop.set()
    proc.terminate()
    proc.wait(30)
    ok = statuses.get(200, 0)
    print("%d slow %s clients: %d of %d requests answered 200 (%.1f%%) in %.1f s; all: %s; "
          "the service held %d descriptors" %
          (args.slow, "body" if args.body else "head", ok, args.requests, 100.0 * ok / args.requests, took,
           dict(statuses), held))


if __name__ == "__main__":
    main()
