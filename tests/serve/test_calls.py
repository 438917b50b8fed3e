"""Every call of the service and its statuses, with http.client and curl;
the answers are en4's own outputs for the same documents."""
import io
import json
import os
import subprocess
import tarfile
import uuid
import zipfile
import xml.etree.ElementTree as ET

import pytest

from serve_support import EN4, EXAMPLES, LETTER, SAMPLES, SOURCE, en4, read

MODES = ["text", "layout", "html", "md", "json", "info", "trace", "odt", "fodt"]
TYPES = {
    "text": "text/plain; charset=UTF-8", "layout": "text/plain; charset=UTF-8",
    "trace": "text/plain; charset=UTF-8", "html": "text/html; charset=UTF-8",
    "md": "text/markdown; charset=UTF-8", "json": "application/json", "info": "application/json",
    "odt": "application/vnd.oasis.opendocument.text",
    "fodt": "application/vnd.oasis.opendocument.text-flat-xml",
}


HEADER = b"EW4\x10\x00" + bytes(11)  # text start 16, bytes 6 to 10 zero
LINE_XY = b"\x03\x00\x04\x00\xffxy"
END = b"\xff\xff\x00\x00"


@pytest.mark.parametrize("doc, text", [
    pytest.param(HEADER + b"\x06\x00\x40\x00garbag" + LINE_XY + END, b"xy\n", id="first-record-passed-over"),
    pytest.param(HEADER + b"\x00\x80\x04\x00\x10" + LINE_XY + END, b"\nxy\n", id="text-record-of-0x8000"),
    pytest.param(HEADER + b"\x03\x00\x04\x00\xff\xf4\x03z" + LINE_XY + END, b"zzz\nxy\n", id="repeat-run-past-its-end"),
])
def test_documents_the_module_reads_whole_are_answered(server, doc, text):
    got, headers, data = server.call("PUT", "/tika", doc, {"Accept": "text/plain"})
    assert got == 200, data
    assert headers["x-enable4-verdict"] == "document"
    assert data == text


@pytest.mark.parametrize("sample", SAMPLES)
def test_every_mode_answers_as_en4_writes_it(server, sample):
    body = read(os.path.join(EXAMPLES, sample))
    for mode in MODES:
        args = [mode, "--json", sample] if mode == "info" else [mode, sample]
        status, expected = en4(*args, cwd=EXAMPLES)
        assert status == 0
        got, headers, data = server.call("PUT", "/convert/" + mode, body, {"File-Name": sample})
        assert got == 200, (mode, data)
        assert headers["content-type"] == TYPES[mode]
        assert headers["x-enable4-verdict"] == "document"
        assert data == expected, mode


def test_tika_chooses_the_view_by_accept(server):
    body = read(LETTER)
    views = {m: en4(m, "letter.ewp", cwd=EXAMPLES)[1] for m in ("text", "layout", "html", "md")}
    views["xml"] = server.call("PUT", "/tika", body, {"Accept": "text/xml", "File-Name": "letter.ewp"})[2]
    assert views["xml"].startswith(b"<?xml")
    # Tika's XML for no Accept, */* and text/*, as Tika's server answers;
    # application/json is Tika's record (test_tika_json_is_the_record).
    cases = [
        (None, {}, "xml"),
        ("*/*", {}, "xml"),
        ("text/plain", {}, "text"),
        ("text/plain", {"X-Enable4-Mode": "layout"}, "layout"),
        ("text/html", {}, "html"),
        ("text/markdown", {}, "md"),
        ("text/html;q=0.5, text/markdown", {}, "md"),
        ("text/*;q=0.9, text/markdown", {}, "md"),
        ("image/png, text/*;q=0.1", {}, "xml"),
    ]
    for accept, extra, view in cases:
        headers = {"File-Name": "letter.ewp", **extra}
        if accept is not None:
            headers["Accept"] = accept
        status, _, data = server.call("PUT", "/tika", body, headers)
        assert (status, data) == (200, views[view]), (accept, extra)


def test_metadata_calls(server):
    body = read(LETTER)
    text = en4("text", LETTER)[1].decode()
    info = json.loads(en4("info", "--json", LETTER)[1])[0]

    status, headers, data = server.call("PUT", "/rmeta/text", body, {"File-Name": "letter.ewp"})
    assert status == 200 and headers["content-type"] == "application/json"
    records = json.loads(data)
    assert len(records) == 1
    rec = records[0]
    assert rec["Content-Type"] == "application/x-enable-wp4"
    assert rec["X-TIKA:content"] == text
    assert rec["resourceName"] == "letter.ewp"
    assert rec["enable4:verdict"] == "document"
    for key in ("paragraphs", "characters", "tabs", "fields", "textStart", "fileType"):
        assert rec["enable4:" + key] == str(info[key]), key
    assert rec["enable4:format"] == info["format"]

    assert "X-TIKA:content" not in json.loads(server.call("PUT", "/rmeta/ignore", body)[2])[0]
    html = json.loads(server.call("PUT", "/rmeta/html", body, {"File-Name": "letter.ewp"})[2])[0]
    assert html["X-TIKA:content"] == en4("html", "letter.ewp", cwd=EXAMPLES)[1].decode()

    status, headers, data = server.call("PUT", "/meta", body, {"Accept": "application/json"})
    meta = json.loads(data)
    assert status == 200 and meta["Content-Type"] == "application/x-enable-wp4"
    assert meta["enable4:paragraphs"] == str(info["paragraphs"])
    assert "resourceName" not in meta
    # CSV is the default, one "key","value" line each.
    status, headers, data = server.call("PUT", "/meta", body)
    assert status == 200 and headers["content-type"].startswith("text/csv")
    lines = data.decode().splitlines()
    assert '"Content-Type","application/x-enable-wp4"' in lines
    assert len(lines) == len(meta)


def test_detect_version_and_the_refusals(server):
    body = read(LETTER)
    assert server.call("PUT", "/detect/stream", body)[::2] == (200, b"application/x-enable-wp4")
    # Detection answers for any body; only the converting calls refuse.
    assert server.call("PUT", "/detect/stream", b"PK\3\4 not ours")[::2] == (200, b"application/octet-stream")
    assert server.call("PUT", "/detect/stream", b"")[::2] == (200, b"application/octet-stream")
    status, _, data = server.call("GET", "/version")
    assert status == 200 and data.startswith(b"enable4 ")

    cases = [
        ("PUT", "/nowhere", 404), ("PUT", "/convert/nomode", 404), ("PUT", "/convert/raw", 404),
        ("PUT", "/rmeta/sideways", 404), ("POST", "/tika", 405, "GET, PUT"),
        ("PUT", "/version", 405, "GET"), ("GET", "/tika/form", 405, "POST"), ("DELETE", "/meta", 405, "PUT"),
        # A method httplib does not read is refused at the gate, with the
        # same Allow.
        ("QUERY", "/tika", 405, "GET, PUT"), ("QUERY", "/nowhere", 405, "GET, HEAD"),
    ]
    for method, path, expected, *allow in cases:
        status, headers, data = server.call(method, path, body)
        assert status == expected, (method, path)
        assert json.loads(data)["status"] == expected
        if expected == 405:
            assert headers["allow"] == allow[0]
    for path, accept in [("/tika", "image/png"), ("/rmeta", "text/plain"), ("/meta", "text/html"),
                         ("/convert/odt", "text/plain"), ("/tika", "text/plain;q=0"),
                         ("/tika", "application/vnd.oasis.opendocument.text"), ("/convert/text", "text/html")]:
        status, _, data = server.call("PUT", path, body, {"Accept": accept})
        assert status == 406, (path, accept)
        assert "Accept" in json.loads(data)["error"]
    assert server.call("PUT", "/tika", body, {"X-Enable4-Mode": "sideways"})[0] == 400
    body_text = {"Accept": "text/plain"}
    for name in ("NO-SUCH-PAGE", "UTF-16", "UCS-4", "UTF-7", "SHIFT_JIS"):
        status, _, data = server.call("PUT", "/tika", body, {"X-Enable4-Encoding": name})
        assert status == 400 and name in json.loads(data)["error"], name
    # Another code page changes the characters above 127, and only those.
    cp850 = server.call("PUT", "/tika", body, {"X-Enable4-Encoding": "CP850", **body_text})
    assert cp850[0] == 200 and cp850[2] == en4("text", "-e", "CP850", LETTER)[1]


def multipart(parts):
    boundary = uuid.uuid4().hex
    out = b""
    for name, filename, content in parts:
        disposition = 'form-data; name="%s"' % name
        if filename:
            disposition += '; filename="%s"' % filename
        out += b"--" + boundary.encode() + b"\r\nContent-Disposition: " + disposition.encode() + b"\r\n"
        out += b"Content-Type: application/octet-stream\r\n\r\n" + content + b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return out, "multipart/form-data; boundary=" + boundary


def test_form_calls(server):
    body = read(LETTER)
    text = en4("text", LETTER)[1]
    form, ctype = multipart([("note", None, b"not the document"), ("upload", "letter.ewp", body)])
    status, _, data = server.call("POST", "/tika/form", form, {"Content-Type": ctype, "Accept": "text/plain"})
    assert (status, data) == (200, text)
    status, _, data = server.call("POST", "/rmeta/form/text", form, {"Content-Type": ctype})
    rec = json.loads(data)[0]
    assert status == 200 and rec["X-TIKA:content"] == text.decode() and rec["resourceName"] == "letter.ewp"
    assert server.call("POST", "/tika/form", body, {"Content-Type": "application/octet-stream"})[0] == 415
    assert server.call("POST", "/tika/form", body)[0] == 415
    empty, ctype = multipart([])
    assert server.call("POST", "/tika/form", empty, {"Content-Type": ctype})[0] == 400
    other, ctype = multipart([("upload", "x.png", b"\x89PNG\r\n\x1a\n")])
    assert server.call("POST", "/tika/form", other, {"Content-Type": ctype})[0] == 422


def curl(*args):
    r = subprocess.run(["curl", "-sS", *args], capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_with_curl(server, tmp_path):
    text = en4("text", LETTER)[1]
    plain = ("-H", "Accept: text/plain")
    assert curl("-T", LETTER, *plain, server.url("/tika")) == text
    assert curl("-F", "upload=@" + LETTER, *plain, server.url("/tika/form")) == text
    assert curl("-T", LETTER, "-H", "Accept: text/html", server.url("/tika")) == \
        en4("html", LETTER)[1].replace(b"<title>letter.ewp", b"<title>document")
    odt = tmp_path / "letter.odt"
    curl("-T", LETTER, "-o", str(odt), server.url("/convert/odt"))
    assert read(str(odt))[:2] == b"PK"
    other = tmp_path / "notes.txt"
    other.write_bytes(b"plain words, not a document\n")
    out = curl("-T", str(other), "-w", "\n%{http_code}", server.url("/tika"))
    reply, code = out.rsplit(b"\n", 1)
    assert code == b"422" and json.loads(reply)["status"] == 422
    assert curl("-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT", server.url("/tika")) == b"422"
    # The access log: method, path, status, bytes, milliseconds.
    log = server.log()
    assert "PUT /tika 200 %d " % len(text) in log
    assert "POST /tika/form 200" in log


def test_a_second_service_cannot_take_the_same_port(server):
    r = subprocess.run([EN4, "serve", "--listen", "127.0.0.1:%d" % server.port], capture_output=True, timeout=30)
    assert r.returncode == 1 and b"cannot listen" in r.stderr
    assert server.call("GET", "/version")[0] == 200


def test_tika_greets_a_get_as_tika_server_does(server):
    for method in ("GET", "HEAD"):
        conn = server.connect()
        status, headers, data = server.call(method, "/tika", conn=conn)
        assert status == 200 and headers["content-type"] == "text/plain; charset=UTF-8"
        assert data == (b"" if method == "HEAD" else data)
        # The connection stays open for the next request.
        assert server.call("GET", "/version", conn=conn)[0] == 200
        conn.close()
    data = server.call("GET", "/tika")[2]
    assert data.startswith(b"This is Tika Server (enable4 ") and data.endswith(b"). Please PUT\n")


XHTML = "{http://www.w3.org/1999/xhtml}"


@pytest.mark.parametrize("sample", SAMPLES)
def test_tika_answers_xml_as_xhtml(server, sample):
    body = read(os.path.join(EXAMPLES, sample))
    html = en4("html", sample, cwd=EXAMPLES)[1]
    for accept in ("text/xml", "application/xhtml+xml", "application/xhtml+xml, text/html;q=0.5"):
        status, headers, data = server.call("PUT", "/tika", body, {"Accept": accept, "File-Name": sample})
        assert status == 200, accept
        assert headers["content-type"] == accept.split(",")[0] + "; charset=UTF-8"
        root = ET.fromstring(data)  # well-formed XML, or this raises
        assert root.tag == XHTML + "html"
        assert root.find(XHTML + "head/" + XHTML + "title").text == sample
        # The HTML page, but for its XML declaration, namespace and empty elements.
        as_html = data.replace(b'<?xml version="1.0" encoding="UTF-8"?>\n', b"") \
            .replace(b' xmlns="http://www.w3.org/1999/xhtml" xml:lang="en"', b"").replace(b" />", b">")
        assert as_html == html, accept
    # text/html keeps the HTML page, and the XML handler of rmeta is XHTML.
    assert server.call("PUT", "/tika", body, {"Accept": "text/html", "File-Name": sample})[2] == html
    record = json.loads(server.call("PUT", "/rmeta/xml", body)[2])[0]
    assert ET.fromstring(record["X-TIKA:content"]).tag == XHTML + "html"


def test_the_documents_name_from_content_disposition(server):
    body = read(LETTER)
    cases = [
        ({"Content-Disposition": 'attachment; filename="letter.ewp"'}, "letter.ewp"),
        ({"Content-Disposition": "attachment; filename*=UTF-8''%E2%82%AC%20rates.ewp"}, "\u20ac rates.ewp"),
        ({"Content-Disposition": 'attachment; filename="../../etc/passwd"'}, "passwd"),
        ({"Content-Disposition": 'attachment; filename="a.ewp"', "File-Name": "b.ewp"}, "b.ewp"),
        # Bytes that are no UTF-8 in a header, and a control character
        # that only a percent-encoding can carry (a raw one is refused).
        ({"File-Name": b"a\xffb"}, "a\ufffdb"),
        ({"Content-Disposition": "attachment; filename*=UTF-8''a%FF%01b.ewp"}, "a\ufffd\ufffdb.ewp"),
    ]
    for headers, name in cases:
        status, _, data = server.call("PUT", "/rmeta", body, headers)
        assert status == 200 and json.loads(data)[0]["resourceName"] == name, headers
        page = server.call("PUT", "/tika", body, {"Accept": "text/html", **headers})[2].decode()
        assert "<title>%s</title>" % name in page, headers
    assert "resourceName" not in json.loads(server.call("PUT", "/rmeta", body, {
        "Content-Disposition": "attachment"})[2])[0]


def test_meta_as_csv_is_clean_utf8(server):
    status, headers, data = server.call("PUT", "/meta", read(LETTER),
                                        {"Content-Disposition": "attachment; filename*=UTF-8''a%FF%01b%22c"})
    assert status == 200 and headers["content-type"] == "text/csv; charset=UTF-8"
    text = data.decode("utf-8")  # strict: raises on a byte that is no UTF-8
    assert '"resourceName","a\ufffd\ufffdb""c"' in text.splitlines()
    assert not any(c < " " for c in text.replace("\n", ""))


def test_many_code_pages_leave_the_default_and_others_loaded(server):
    body = read(LETTER)
    cp437 = en4("text", LETTER)[1]
    names = ["CP850", "CP852", "CP855", "CP857", "CP860", "CP861", "CP862", "CP863", "CP865", "CP866",
             "CP869", "KOI8-R"] + ["ISO-8859-%d" % n for n in range(2, 11)]
    for name in names + ["UTF-16", "UTF-32", "UCS-2", "EUC-JP", "GB18030", "BIG5"]:
        server.call("PUT", "/tika", body, {"X-Enable4-Encoding": name})
    assert server.call("PUT", "/tika", body, {"Accept": "text/plain"})[::2] == (200, cp437)
    # The first of them was dropped long ago and is loaded again.
    status, _, data = server.call("PUT", "/tika", body, {"X-Enable4-Encoding": "cp850", "Accept": "text/plain"})
    assert (status, data) == (200, en4("text", "-e", "CP850", LETTER)[1])


def test_tika_json_is_the_record_and_unpack_answers_as_tika(server):
    body = read(LETTER)
    rmeta = json.loads(server.call("PUT", "/rmeta", body, {"File-Name": "letter.ewp"})[2])[0]
    assert rmeta["X-TIKA:content_handler"] == "ToXMLContentHandler" and rmeta["X-TIKA:embedded_depth"] == "0"
    status, headers, data = server.call("PUT", "/tika", body, {"Accept": "application/json", "File-Name": "letter.ewp"})
    assert status == 200 and headers["content-type"] == "application/json"
    record = json.loads(data)
    assert record["X-TIKA:content"] == rmeta["X-TIKA:content"]
    assert set(rmeta) - set(record) == {"X-TIKA:content_handler", "X-TIKA:embedded_depth"}
    # An empty body's rmeta is Tika's record of the exception, not an error.
    status, _, data = server.call("PUT", "/rmeta/text", b"")
    assert status == 200 and "X-TIKA:EXCEPTION:container_exception" in json.loads(data)[0]

    # No document of the format has attachments: 204, as Tika's server
    # answers for a file without any; unpack/all holds the text and the
    # metadata, as a zip or a tar.
    status, headers, data = server.call("PUT", "/unpack", body)
    assert (status, data, "content-type" in headers) == (204, b"", False)
    assert server.call("PUT", "/unpack", b"not a document")[0] == 422
    text = en4("text", LETTER)[1]
    meta = server.call("PUT", "/meta", body)[2]
    status, headers, data = server.call("PUT", "/unpack/all", body)
    assert status == 200 and headers["content-type"] == "application/zip"
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        assert (z.read("__TEXT__"), z.read("__METADATA__")) == (text, meta)
    status, headers, data = server.call("PUT", "/unpack/all", body, {"Accept": "application/x-tar"})
    assert status == 200 and headers["content-type"] == "application/x-tar"
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        assert t.getnames() == ["__TEXT__", "__METADATA__"]
        assert t.extractfile("__TEXT__").read() == text and t.extractfile("__METADATA__").read() == meta
    assert server.call("PUT", "/unpack/all", body, {"Accept": "text/plain"})[0] == 406


def test_the_description_is_served(server):
    status, headers, data = server.call("GET", "/openapi.yaml")
    assert status == 200 and headers["content-type"] == "application/yaml"
    assert data == read(os.path.join(SOURCE, "share", "enable4", "openapi.yaml"))
