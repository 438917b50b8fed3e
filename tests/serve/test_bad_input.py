"""Bad bodies and bad clients: each gets the right status, and the service
goes on answering."""
import glob
import http.client
import json
import os
import signal
import socket
import struct
import threading
import time

import pytest

from serve_support import LETTER, SANITIZED, SOURCE, Server, en4, read, refusals

CORPUS = sorted(glob.glob(os.path.join(SOURCE, "fuzz", "corpus", "document", "*")))


def expect_as_en4(server, body):
    """The service's verdict and text for a body are en4's for the same bytes."""
    status, expected = en4("text", "-", stdin=body)
    got, headers, data = server.call("PUT", "/tika", body, {"Accept": "text/plain"})
    if status == 0:
        assert (got, data) == (200, expected)
    else:
        assert status == 4 and got == 422, (status, got)
        assert json.loads(data)["status"] == 422 and headers["x-enable4-verdict"] == "not-this-format"
    return got


def test_empty_other_formats_and_cut_documents(server):
    assert expect_as_en4(server, b"") == 422
    for other in (read(os.path.join(SOURCE, "CMakeLists.txt")), b"\x89PNG\r\n\x1a\n" + bytes(100), b"EW4"):
        assert expect_as_en4(server, other) == 422
    letter = read(LETTER)
    seen = set()
    for n in list(range(0, 64)) + list(range(64, len(letter), 37)):
        seen.add(expect_as_en4(server, letter[:n]))
    assert seen == {200, 422}


def test_the_fuzz_corpus(server):
    assert CORPUS
    for path in CORPUS:
        expect_as_en4(server, read(path))


def raw(server, data, timeout=10):
    """Sends bytes as they are; everything the service answers until it closes."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                c = s.recv(65536)
            except ConnectionResetError:
                break
            if not c:
                break
            chunks.append(c)
        return b"".join(chunks)


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer else None


def test_malformed_requests(server):
    cases = [
        b"THIS IS NOT HTTP\r\n\r\n",
        b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        b"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
        b"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
        b"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        b"PUT /tika HTTP/1.1\r\nHost: x\r\n" + b"X-Long: " + b"a" * 10000 + b"\r\n\r\n",
    ]
    for data in cases:
        assert status_of(raw(server, data)) == 400, data[:60]
    # A body sent to a call that takes none ends the connection after the
    # answer: it is not read as the next request.
    answer = raw(server, b"GET /version HTTP/1.1\r\nHost: x\r\nContent-Length: 24\r\n\r\nGET /nowhere HTTP/1.1\r\n\r\n")
    assert status_of(answer) == 200 and answer.count(b"HTTP/1.1 ") == 1
    # A request with no length and no chunks has no body.
    answer = raw(server, b"PUT /tika HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert status_of(answer) == 422 and b"empty" in answer


def test_huge_bodies_are_refused_before_they_are_read(server, tmp_path):
    # Only the head is sent: the answer comes without a byte of the body.
    conn = server.connect(timeout=10)
    conn.putrequest("PUT", "/tika")
    conn.putheader("Content-Length", str(1 << 40))
    conn.endheaders()
    r = conn.getresponse()
    assert r.status == 413 and json.loads(r.read())["status"] == 413
    conn.close()

    small = Server("--max-body", "1", "--workers", "1")
    try:
        big = os.urandom(3 << 20)
        # curl asks with Expect: 100-continue and never sends the body.
        path = tmp_path / "big.bin"
        path.write_bytes(big)
        import subprocess
        out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", str(path),
                              small.url("/tika")], capture_output=True, timeout=60).stdout
        assert out == b"413"
        # Chunks are counted as they come.
        conn = small.connect(timeout=30)
        try:
            conn.request("PUT", "/tika", body=iter([big[i:i + 65536] for i in range(0, len(big), 65536)]),
                         encode_chunked=True)
            assert conn.getresponse().status == 413
        except (BrokenPipeError, ConnectionResetError):
            pass  # the service stopped reading; the answer may not reach a client still sending
        finally:
            conn.close()
        # Under the limit, chunks make the body.
        letter = read(LETTER)
        conn = small.connect()
        conn.request("PUT", "/tika", body=iter([letter[:100], letter[100:]]), headers={"Accept": "text/plain"},
                     encode_chunked=True)
        r = conn.getresponse()
        assert (r.status, r.read()) == (200, en4("text", LETTER)[1])
        conn.close()
    finally:
        assert small.stop() == 0


def test_slow_clients_hold_no_worker():
    # One worker, a silence limit of one second: clients that send half a
    # request are cut off, and meanwhile others are answered.
    s = Server("--workers", "1", "--read-timeout", "1")
    try:
        slow = []
        for head in (b"PUT /tika HTTP/1.1\r\nHost: x\r\n",
                     b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nEW4",
                     b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nEW4"):
            c = socket.create_connection(("127.0.0.1", s.port), timeout=15)
            c.sendall(head)
            slow.append(c)
        letter = read(LETTER)
        t = time.monotonic()
        for _ in range(5):
            assert s.call("PUT", "/tika", letter)[0] == 200
        assert time.monotonic() - t < 2.5
        answers = []
        for c in slow:
            data = b""
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                data += chunk
            answers.append(status_of(data))
            c.close()
        # A head that never ends is cut off (408 or closed); a body that
        # stops coming is 408.
        assert answers[0] in (None, 408) and answers[1:] == [408, 408]
        assert "408" in s.log()
    finally:
        assert s.stop() == 0


def test_clients_that_leave_early_cost_nothing(server):
    letter = read(LETTER)
    for i in range(30):
        c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        if i % 3 == 0:  # a body cut off by the client
            c.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\nContent-Length: %d\r\n\r\n" % len(letter) + letter[:100])
        elif i % 3 == 1:  # a whole request, the answer never read
            c.sendall(b"PUT /convert/odt HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(letter) + letter)
        else:  # half a head
            c.sendall(b"PUT /ti")
        c.close()
    # The requests left behind are dropped as soon as their clients are
    # seen gone; the queue is free again at once.
    time.sleep(0.3)
    for _ in range(10):
        assert server.call("PUT", "/tika", letter)[0] == 200
    assert server.proc.poll() is None


def slow_document(mib):
    """A document that takes a while: a header and then empty paragraphs."""
    return read(LETTER)[:16] + bytes(mib << 20)


def test_time_limit_and_queue():
    scale = 4 if SANITIZED else 1
    s = Server("--workers", "1", "--queue", "1", "--timeout", str(0.3 * scale), "--max-body", "200")
    try:
        # About 0.7 s of conversion (more with the sanitizer) after 0.1 s of
        # upload: the limit is hit in the conversion (503), or, on a machine
        # so loaded that the upload itself takes longer, in the body (408).
        status, _, data = s.call("PUT", "/tika", slow_document(120), {"Accept": "text/plain"})
        reason = json.loads(data)["error"]
        assert (status, "time limit" in reason) == (503, True) or (status, "in time" in reason) == (408, True)
        assert (refusals(s, "time"), refusals(s, "queue"), refusals(s, "size")) == (1, 0, 0)
        # The worker is free again soon: the conversion stopped at its next read.
        time.sleep(0.5 * scale)
        assert s.call("PUT", "/tika", read(LETTER))[0] == 200
    finally:
        assert s.stop() == 0

    # One worker busy with a long document, one request queued behind it:
    # the next is refused at once.
    s = Server("--workers", "1", "--queue", "1", "--max-body", "200")
    try:
        results = {}

        def put(name, body):
            results[name] = s.call("PUT", "/tika", body)[0]

        # When sendall returns, the service has read all but what the socket
        # buffers hold: the conversion (a second or more) starts at once.
        body = slow_document(180)
        first = socket.create_connection(("127.0.0.1", s.port), timeout=120)
        first.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        time.sleep(0.2)
        second = threading.Thread(target=put, args=("second", read(LETTER)))
        second.start()
        time.sleep(0.1)
        status, headers, data = s.call("PUT", "/tika", read(LETTER))
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += first.recv(65536)
        first.close()
        second.join()
        assert status_of(answer) == 200 and results == {"second": 200}
        assert status == 503 and headers["retry-after"] == "1"
        assert "queue" in json.loads(data)["error"]
        assert (refusals(s, "queue"), refusals(s, "time")) == (1, 0)
    finally:
        assert s.stop() == 0


# SIGHUP (the session that started the service ended) stops it as SIGTERM does.
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_stop_finishes_the_requests_in_flight(sig):
    s = Server("--workers", "1", "--read-timeout", "5")
    letter = read(LETTER)
    c = socket.create_connection(("127.0.0.1", s.port), timeout=20)
    c.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\nContent-Length: %d\r\n\r\n" % len(letter) + letter[:50])
    time.sleep(0.3)
    s.proc.send_signal(sig)
    time.sleep(0.3)
    # No new connection is taken once the stop has begun ...
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", s.port), timeout=2).close()
    # ... and the request in flight is answered whole.
    c.sendall(letter[50:])
    answer = b""
    while True:
        chunk = c.recv(65536)
        if not chunk:
            break
        answer += chunk
    c.close()
    assert status_of(answer) == 200 and answer.endswith(en4("text", LETTER)[1])
    assert answer.count(b"Connection: close") == 1
    assert s.proc.wait(20) == 0
    assert sig.name + ": stopping" in s.log() and "stopped" in s.log()


def repeat_runs(records):
    """One paragraph of repeat runs: each record of 3 KB is 255,000 letters."""
    record = struct.pack("<HH", 3001, 0x1000) + b"\xff" + b"\xf4\xffx" * 1000
    return b"EW4\x10\x00" + bytes(11) + record * records + b"\xff\xff\x00\x00"


def test_answers_past_the_work_budget_are_refused_and_memory_stays_bounded():
    s = Server("--workers", "2")
    try:
        # 76 MB of text from 900 KB: past the 64 MiB that an answer held in
        # memory may take, for every call that answers with the text.
        hostile = repeat_runs(300)
        for path in ("/rmeta", "/rmeta/html", "/tika", "/convert/html"):
            status, _, data = s.call("PUT", path, hostile)
            assert status == 413, path
            assert "exceeds the work budget" in json.loads(data)["error"], path
        assert s.call("PUT", "/rmeta/ignore", hostile)[0] == 200
        # 10 MB of text passes a first small share and is converted again
        # within the whole budget: the answer is whole.
        large = repeat_runs(40)
        status, _, data = s.call("PUT", "/rmeta/text", large)
        assert status == 200
        assert json.loads(data)[0]["X-TIKA:content"] == en4("text", "-", stdin=large)[1].decode()
        peak = s.rss_kib("VmHWM")
        print("peak resident memory: %d KiB" % peak)
        if not SANITIZED:
            assert peak < 256 * 1024, peak
    finally:
        assert s.stop() == 0
