"""Memory after many requests stays within a few MiB of memory after 1,000."""
import os
import threading

import pytest

from serve_support import LETTER, SANITIZED, Server, read

REQUESTS = int(os.environ.get("EN4_SERVE_REQUESTS", "20000"))
CLIENTS = 8


def run(server, count, body):
    errors = []

    def client(n):
        conn = server.connect()
        try:
            for i in range(n):
                path = ("/tika", "/rmeta", "/meta", "/convert/html")[i % 4]
                status, _, _ = server.call("PUT", path, body, conn=conn)
                if status != 200:
                    errors.append(status)
        finally:
            conn.close()

    threads = [threading.Thread(target=client, args=(count // CLIENTS,)) for _ in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def test_memory_after_many_requests():
    if REQUESTS > 20000 and not os.environ.get("EN4_SERVE_LONG"):
        pytest.skip("the long count runs with EN4_SERVE_LONG=1 (ctest -L long)")
    body = read(LETTER)
    s = Server("--workers", "2")
    try:
        run(s, 1000, body)
        before = s.rss_kib()
        run(s, REQUESTS - 1000, body)
        after = s.rss_kib()
        # The sanitizer's quarantine holds freed memory on purpose: there the
        # run is for its leak check at exit, not for the figure.
        if not SANITIZED:
            assert after - before < 4 * 1024, (before, after)
    finally:
        assert s.stop() == 0
