"""The same calls to Tika's server and to en4 serve, side by side: the
status, the media type and the shape of each answer match, but where this
service differs on purpose (KNOWN, each with its reason). Tika has no
parser for the format, so each is sent what it reads: Tika a plain text,
en4 serve a document; bodies neither reads (empty, random bytes) go to
both."""
import json
import os
import random

import pytest

from peers import LETTER, Server, read

PLAIN = b"Plain words for Tika's own parser.\nA second line.\n"
RANDOM = bytes(random.Random(4).randrange(256) for _ in range(3000))


def shape(status, headers, data):
    kind = headers.get("content-type", "").split(";")[0].strip()
    if not data:
        body = "empty"
    elif data.startswith(b"PK\x03\x04"):
        body = "zip"
    elif len(data) > 262 and data[257:262] == b"ustar":
        body = "tar"
    else:
        try:
            j = json.loads(data)
            body = "list of %d objects" % len(j) if isinstance(j, list) else type(j).__name__
        except ValueError:
            body = "text"
    return status, kind, body


def form(body):
    b = "PeerBoundary7"
    data = (b"--" + b.encode() + b"\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"f\"\r\n"
            b"Content-Type: application/octet-stream\r\n\r\n" + body + b"\r\n--" + b.encode() + b"--\r\n")
    return data, {"Content-Type": "multipart/form-data; boundary=" + b}


# (method, path, Accept, body): "doc" is the one each reads.
CALLS = [("PUT", "/tika", a, "doc") for a in
         (None, "*/*", "text/*", "text/plain", "text/html", "text/xml", "application/json", "image/png")]
CALLS += [("PUT", p, None, "doc") for p in ("/rmeta", "/rmeta/text", "/rmeta/html", "/rmeta/xml", "/rmeta/ignore",
                                              "/rmeta/bogus", "/language/stream")]
CALLS += [("PUT", "/meta", a, "doc") for a in (None, "application/json", "text/csv", "text/plain")]
CALLS += [("PUT", "/detect/stream", None, "doc"), ("GET", "/version", None, None), ("GET", "/tika", None, None),
          ("PUT", "/unpack", None, "doc"), ("PUT", "/unpack/all", None, "doc"),
          ("PUT", "/unpack/all", "application/x-tar", "doc"),
          ("POST", "/tika", None, "doc"), ("GET", "/meta", None, None), ("GET", "/nothing", None, None),
          ("POST", "/tika/form", None, "form"), ("POST", "/tika/form", "text/plain", "form"),
          ("POST", "/rmeta/form", None, "form"), ("POST", "/rmeta/form/text", None, "form"),
          ("POST", "/tika/form", None, "doc")]
CALLS += [("PUT", p, None, "empty") for p in ("/tika", "/rmeta", "/rmeta/text", "/meta", "/detect/stream",
                                                "/unpack", "/unpack/all")]
CALLS += [("PUT", p, None, "random") for p in ("/tika", "/rmeta", "/meta", "/detect/stream", "/unpack")]

# Where en4 serve answers otherwise, and why.
NOT_THIS_FORMAT = "a converter of one format: another is 422 (Tika parses it)"
KNOWN = {
    ("PUT", "/tika", "random"): NOT_THIS_FORMAT,
    ("PUT", "/rmeta", "random"): NOT_THIS_FORMAT,
    ("PUT", "/meta", "random"): NOT_THIS_FORMAT,
    ("PUT", "/unpack", "random"): NOT_THIS_FORMAT,
    ("PUT", "/rmeta/bogus", "doc"): "a handler Tika does not know is its default there, 404 here: a typo is said",
    ("PUT", "/language/stream", "doc"): "no language detection here: 404",
}
# What differs and is no status: an error's body (Tika's is empty, ours
# says why, as JSON) and the language call (not offered here).
ERROR_BODY = ("application/json", "dict")


def compare(ours, theirs):
    if ours[0] >= 400 and theirs[0] == ours[0]:
        return theirs[1:] == ("", "empty") and ours[1:] == ERROR_BODY
    return ours == theirs


@pytest.fixture(scope="module")
def pair(tika, en4):
    return tika, en4


def send(server, method, path, accept, body, doc):
    headers = {"Accept": accept} if accept else {}
    data = {"doc": doc, "empty": b"", "random": RANDOM, None: None}.get(body)
    if body == "form":
        data, extra = form(doc)
        headers.update(extra)
    elif data is not None:
        headers["Content-Type"] = "application/octet-stream"
    if method == "PUT" and data is None:
        data = b""
    return shape(*server.call(method, path, data, headers))


def test_each_call_answers_as_tika_server_does(pair):
    tika, en4 = pair
    letter = read(LETTER)
    rows, wrong = [], []
    for method, path, accept, body in CALLS:
        theirs = send(tika, method, path, accept, body, PLAIN)
        ours = send(en4, method, path, accept, body, letter)
        known = KNOWN.get((method, path, body))
        same = compare(ours, theirs)
        rows.append("%-5s %-17s %-18s %-7s | tika %s | en4 %s%s" % (
            method, path, accept or "-", body or "-", theirs, ours, "" if same else "  (%s)" % (known or "DIFFERS")))
        if not same and known is None:
            wrong.append(rows[-1])
    print("\n".join(rows))
    assert not wrong, "\n".join(wrong)


def test_oversize_bodies():
    # Tika's server takes a body of any size; en4 serve's --max-body is
    # its bound on memory, 413 before a byte of the body is read.
    s = Server("--max-body", "1")
    try:
        status, headers, data = s.call("PUT", "/tika", b"\0" * (1 << 20 | 1))
        assert (status, headers["content-type"], json.loads(data)["status"]) == (413, "application/json", 413)
    finally:
        assert s.stop() == 0


@pytest.mark.parametrize("accept", ["application/xhtml+xml", "text/markdown"])
def test_views_tika_does_not_offer(pair, accept):
    # Tika refuses these (406); here they are views of the document too.
    tika, en4 = pair
    assert tika.call("PUT", "/tika", PLAIN, {"Accept": accept})[0] == 406
    assert en4.call("PUT", "/tika", read(LETTER), {"Accept": accept})[0] == 200
