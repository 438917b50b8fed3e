"""Memory after many requests stays within a few MiB of memory after 1,000."""
import os
import threading

from serve_support import LETTER, SANITIZED, Server, read

# The sanitizer build runs fewer: it is there for the leak check at exit.
REQUESTS = int(os.environ.get("EN4_SERVE_REQUESTS", "20000" if SANITIZED else "100000"))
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
    body = read(LETTER)
    s = Server("--workers", "2")
    try:
        run(s, 1000, body)
        before = s.rss_kib()
        run(s, REQUESTS - 1000, body)
        after = s.rss_kib()
        # The sanitizer's quarantine holds freed memory on purpose: there the
        # run is for its leak check at exit, not for the figure.
        print("VmRSS after 1,000 requests: %d KiB; after %d: %d KiB" % (before, REQUESTS, after))
        if not SANITIZED:
            assert after - before < 4 * 1024, (before, after)
    finally:
        assert s.stop() == 0
