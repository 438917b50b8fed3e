"""Clients that try to make a body pass for a request, that hold connections
with slow heads and bodies, or that shut their sending side early: the
framing is read one way only, one peer cannot take every connection, and a
half-closed client still gets its answer."""
import json
import select
import socket
import threading
import time

import pytest

from serve_support import LETTER, Server, en4, read

SMUGGLED = b"GET /version HTTP/1.1\r\nHost: x\r\n\r\n"


def exchange(port, data, source="127.0.0.1", shut=False, timeout=10):
    """Sends bytes as they are; everything answered until the service closes."""
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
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
    finally:
        s.close()


def answers(data):
    """The answers in a stream of bytes: (status, head, body) each, by Content-Length."""
    out = []
    while data:
        head, _, rest = data.partition(b"\r\n\r\n")
        fields = head.split(b"\r\n")
        length = [int(f.split(b":")[1]) for f in fields if f.lower().startswith(b"content-length:")]
        assert len(length) == 1, head
        out.append((int(fields[0].split()[1]), head, rest[:length[0]]))
        data = rest[length[0]:]
    return out


def chunked(body, tail=b"0\r\n\r\n"):
    return b"%x\r\n" % len(body) + body + b"\r\n" + tail


PUT = b"PUT /tika HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\n"


@pytest.mark.parametrize("request_", [
    pytest.param(PUT + b"Content-Length : 34\r\n\r\n" + SMUGGLED, id="space-before-colon"),
    pytest.param(PUT + b"X-A: a\r\n b\r\nContent-Length: 34\r\n\r\n" + SMUGGLED, id="folded-line"),
    pytest.param(PUT + b"Content-Length: 0\r\nContent-Length: 34\r\n\r\n" + SMUGGLED, id="two-lengths"),
    pytest.param(PUT + b"Transfer-Encoding : chunked\r\n\r\n" + chunked(SMUGGLED), id="space-before-colon-te"),
    pytest.param(PUT + b"Transfer-Encoding: chunked\r\n\r\n3\r\nEW4" + SMUGGLED, id="data-without-crlf"),
    pytest.param(PUT + b"Transfer-Encoding: chunked\r\n\r\n3\r\nEW4\x10\r\n0\r\n\r\n" + SMUGGLED, id="size-short"),
    pytest.param(PUT + b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(b"EW4"),
                 id="two-codings"),
    pytest.param(PUT + b"Content-Length: 3\nX-A: b\r\n\r\nEW4" + SMUGGLED, id="bare-lf"),
    # Host: which host a request is for, read one way too.
    pytest.param(b"PUT /tika HTTP/1.1\r\nContent-Length: 34\r\n\r\n" + SMUGGLED, id="no-host"),
    pytest.param(PUT + b"Host: y\r\nContent-Length: 34\r\n\r\n" + SMUGGLED, id="two-hosts"),
    pytest.param(b"PUT /tika HTTP/1.1\r\nHost: x y\r\nContent-Length: 34\r\n\r\n" + SMUGGLED, id="host-not-a-host"),
])
def test_ambiguous_framing_is_400_and_closes(server, request_):
    got = answers(exchange(server.port, request_))
    # One answer, and never the smuggled request's.
    assert [a[0] for a in got] == [400], got
    assert got[0][1].count(b"Connection: close") == 1
    assert json.loads(got[0][2])["status"] == 400


def test_framing_read_strictly_still_takes_what_http_allows(server):
    letter = read(LETTER)
    text = en4("text", LETTER)[1]
    # Pipelined: a chunked body with an extension and trailer fields, a
    # body by its length, then a call without a body, in one send.
    pipelined = (PUT + b"Transfer-Encoding: chunked\r\n\r\n" +
                 b"10;ext=1\r\n" + letter[:16] + b"\r\n" +
                 chunked(letter[16:], b"0\r\nX-Checksum: none\r\nX-Other: 1\r\n\r\n") +
                 b"\r\n" +  # an empty line before a request line is passed over
                 PUT + b"Content-Length: %d\r\n\r\n" % len(letter) + letter +
                 b"GET /version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    got = answers(exchange(server.port, pipelined))
    assert [(s, b) for s, _, b in got[:2]] == [(200, text), (200, text)]
    assert got[2][0] == 200 and got[2][2].startswith(b"enable4 ")
    assert got[2][1].count(b"Connection: close") == 1
    # HTTP/1.0 came before Host; an empty one is right where the target
    # names no host.
    for request_ in (b"GET /version HTTP/1.0\r\n\r\n",
                     b"GET /version HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n"):
        got = answers(exchange(server.port, request_))
        assert [a[0] for a in got] == [200], got


def test_sizes_are_refused_as_soon_as_they_show():
    s = Server("--max-body", "1", "--read-timeout", "5")
    try:
        # Neither waits for the rest of the request: the connection stays
        # open on the client's side, and the answer comes within a second.
        for data, status in [
            (PUT + b"Transfer-Encoding: chunked\r\n\r\n100001\r\n", 413),  # one byte past 1 MiB
            (b"PUT /" + b"a" * 9000, 414),
            (PUT + b"X-A: " + b"a" * 40000, 431),
        ]:
            t = time.monotonic()
            got = answers(exchange(s.port, data, timeout=5))
            assert [a[0] for a in got] == [status] and time.monotonic() - t < 2, data[:40]
        # The refusal of a body announced with Expect has its length too.
        got = answers(exchange(s.port, PUT + b"Expect: 100-continue\r\nContent-Length: 2000000\r\n\r\n"))
        assert [a[0] for a in got] == [413]
    finally:
        assert s.stop() == 0


def test_a_half_closed_client_gets_its_answer(server):
    # A document that takes a moment to convert: the client's shutdown
    # comes long before the answer.
    body = read(LETTER)[:16] + bytes(24 << 20)
    want = en4("text", "-", stdin=body)[1]
    got = answers(exchange(server.port, PUT + b"Content-Length: %d\r\n\r\n" % len(body) + body, shut=True, timeout=60))
    assert [(s, b) for s, _, b in got] == [(200, want)]


def trickle(port, source, data, fast, results, key, connected):
    """Sends the first `fast` bytes at once, then a byte every 0.2 s until
    the service answers: (its status or None, the seconds it took)."""
    s = socket.socket()
    s.settimeout(10)
    t = time.monotonic()
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        connected.release()
        s.sendall(data[:fast])
        for b in data[fast:]:
            if select.select([s], [], [], 0.2)[0] or time.monotonic() - t > 8:
                break
            s.send(bytes([b]))
        answer = s.recv(4096)
        results[key] = (int(answer.split()[1]) if answer else None, time.monotonic() - t)
    except OSError as e:
        results[key] = (repr(e), time.monotonic() - t)
    finally:
        s.close()


def test_slow_clients_cannot_lock_others_out():
    s = Server("--workers", "1", "--connections", "48", "--per-address", "8", "--read-timeout", "1")
    try:
        letter = read(LETTER)
        # 40 clients from five addresses, each sending a head a byte every
        # 0.2 s (never silent for the limit of a second) or a small body
        # the same way; and one with a body too large for the gate to read
        # with its head, 1,000 bytes at once and then a byte every 0.2 s.
        results = {}
        threads = []
        connected = threading.Semaphore(0)
        large = PUT + b"Content-Length: 200000\r\n\r\n"
        for k in range(41):
            data = (PUT + b"X-Slow: " + b"a" * 100) if k % 2 else (PUT + b"Content-Length: 500\r\n\r\n" + bytes(500))
            skip = 0 if k % 2 else len(data) - 500
            if k == 40:
                data, skip = large + bytes(200000), len(large) + 1000
            t = threading.Thread(target=trickle, args=(s.port, "127.0.0.%d" % (2 + k // 8), data, skip, results, k, connected))
            threads.append(t)
            t.start()
        for _ in threads:
            assert connected.acquire(timeout=10)
        # A ninth from one address is refused at once; others are not. Once
        # the eight are connected it comes after them in the listening
        # queue, however loaded the machine.
        got = answers(exchange(s.port, b"", source="127.0.0.2", timeout=5))
        assert [a[0] for a in got] == [503] and b"address" in got[0][2]
        for _ in range(20):
            assert s.call("PUT", "/tika", letter)[0] == 200
        for t in threads:
            t.join(15)
        # The head and the small body each have a deadline as a whole, the
        # large body a minimum rate: each ends well before the 8 s its
        # client would trickle for, answered 408 (on a loaded machine a
        # client still sending may see the connection reset instead).
        late = {k: r for k, r in results.items() if r[0] not in (408, "ConnectionResetError(104, 'Connection reset by peer')") or r[1] > 6}
        assert sum(r[0] == 408 for r in results.values()) >= 30, results
        assert len(results) == 41 and not late, late

        # Every connection taken by idle clients: the one idle longest
        # makes room for a new one.
        idle = []
        for k in range(48):
            c = socket.socket()
            c.bind(("127.0.0.%d" % (2 + k // 8), 0))
            c.connect(("127.0.0.1", s.port))
            idle.append(c)
            time.sleep(0.002)
        time.sleep(0.1)
        assert s.call("PUT", "/tika", letter)[0] == 200
        idle[0].settimeout(2)
        assert idle[0].recv(10) == b""
        for c in idle:
            c.close()
    finally:
        assert s.stop() == 0
