"""2,000 requests from 32 clients at once, each answer checked."""
import json
import threading
import time

import os

from serve_support import EXAMPLES, SAMPLES, Server, en4, read

REQUESTS = 2000
CLIENTS = 32


def test_concurrent_clients():
    expected = []
    for sample in SAMPLES:
        body = read(os.path.join(EXAMPLES, sample))
        expected.append(("/tika", {"Accept": "text/plain"}, body, en4("text", sample, cwd=EXAMPLES)[1]))
        expected.append(("/convert/md", {}, body, en4("md", sample, cwd=EXAMPLES)[1]))
        expected.append(("/convert/html", {"File-Name": sample}, body, en4("html", sample, cwd=EXAMPLES)[1]))
        expected.append(("/convert/json", {"File-Name": sample}, body, en4("json", sample, cwd=EXAMPLES)[1]))
    expected.append(("/tika", {}, b"not a document", None))
    # Room in the queue for every client: here every answer must be a
    # conversion (the refusals of a full queue are tested on their own).
    s = Server("--workers", "4", "--queue", str(CLIENTS))
    failures = []
    done = [0]
    lock = threading.Lock()

    def client(k):
        conn = s.connect(timeout=60)
        try:
            for i in range(REQUESTS // CLIENTS):
                path, headers, body, want = expected[(k * 7 + i) % len(expected)]
                status, _, data = s.call("PUT", path, body, headers, conn=conn)
                ok = (status, data) == (200, want) if want is not None else \
                    (status == 422 and json.loads(data)["status"] == 422)
                with lock:
                    done[0] += 1
                    if not ok:
                        failures.append((path, status))
        finally:
            conn.close()

    try:
        t = time.monotonic()
        threads = [threading.Thread(target=client, args=(k,)) for k in range(CLIENTS)]
        for th in threads:
            th.start()
        for th in threads:
            th.join(300)
        assert not any(th.is_alive() for th in threads)
        assert done[0] == REQUESTS // CLIENTS * CLIENTS and not failures, failures[:5]
        print("%d requests in %.1f s" % (done[0], time.monotonic() - t))
    finally:
        assert s.stop() == 0
