"""enable4.convert and enable4.info against en4, the program that shares
their conversion core: the same output for every sample and view, from a
path or from bytes, from one thread or many; errors as exceptions."""

import concurrent.futures
import io
import json
import os
import pathlib
import struct
import subprocess
import zipfile

import pytest

import conftest
import enable4
from conftest import SAMPLES, hostile_document, run_en4


def expected(path, to, *extra):
    r = run_en4(to, *extra, path)
    assert r.returncode == 0, r.stderr
    return r.stdout


def as_python(to, raw):
    """What convert gives for en4's bytes of a view."""
    if to == "json":
        return json.loads(raw)
    if enable4._MODES[to][1]:
        return raw
    return raw.decode("utf-8")


def test_formats_are_the_core_views_and_the_trace():
    names = enable4.formats()
    assert {"trace", "text", "html", "layout"} <= set(names)
    assert "info" not in names and "raw" not in names


def test_every_format_is_an_en4_mode_of_the_same_name():
    # One set of names for both: `en4 NAME FILE` is convert(FILE, NAME),
    # with no mapping between them (the layout view is `en4 layout`, which
    # `en4 text --layout` still gives too).
    sample = next(p for p in SAMPLES if p.name == "letter.ewp")
    for to in enable4.formats():
        r = subprocess.run([str(conftest.EN4), to, str(sample)], capture_output=True)
        assert r.returncode == 0, (to, r.stderr)
        assert enable4.convert(sample, to) == as_python(to, r.stdout), to
    assert expected(sample, "layout") == run_en4("text", "--layout", sample).stdout


@pytest.mark.parametrize("to", enable4.formats())
@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_convert_equals_en4_from_a_path_and_from_bytes(sample, to):
    want = as_python(to, expected(sample, to))
    assert enable4.convert(str(sample), to) == want
    assert enable4.convert(sample, to=to) == want  # os.PathLike
    data = sample.read_bytes()
    for source in (data, bytearray(data), memoryview(data)):
        assert enable4.convert(source, to, title=sample.name) == want


def test_default_is_text_and_encoding_is_en4s():
    sample = next(p for p in SAMPLES if p.name == "fields.ewp")
    assert enable4.convert(sample) == expected(sample, "text").decode()
    assert enable4.convert(sample, encoding="CP850") == expected(sample, "text", "-e", "CP850").decode()


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_info_is_en4s_json_record(sample):
    (record,) = json.loads(expected(sample, "info", "--json"))
    assert enable4.info(str(sample)) == record
    bytes_record = enable4.info(sample.read_bytes(), title=str(sample))
    assert bytes_record == record


def test_info_of_another_format_says_so(tmp_path):
    other = tmp_path / "notes.txt"
    other.write_text("plain text, not a document\n")
    (record,) = json.loads(run_en4("info", "--json", other).stdout)
    assert enable4.info(other) == record == {"file": str(other), "document": False}


def test_the_fields_follow_source_date_epoch(monkeypatch):
    sample = next(p for p in SAMPLES if p.name == "fields.ewp")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "86400")
    assert "1970-01-02" in enable4.convert(sample)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "yesterday")
    with pytest.raises(ValueError, match="SOURCE_DATE_EPOCH"):
        enable4.convert(sample)


def _error_cases(tmp):
    other = tmp / "notes.txt"
    other.write_bytes(b"Just some text.\r\n" * 50)
    fifo = tmp / "pipe"
    os.mkfifo(fifo)
    dangling = tmp / "dangling.ewp"
    dangling.symlink_to(tmp / "gone.ewp")
    return [
        (other, enable4.NotThisFormat, "not an Enable Word Processor 4.x document"),
        (b"", enable4.NotThisFormat, "empty file"),
        (tmp / "missing.ewp", enable4.UnreadableFile, "No such file or directory"),
        (dangling, enable4.UnreadableFile, "No such file or directory"),
        (tmp, enable4.UnreadableFile, "Is a directory"),
        (fifo, enable4.UnreadableFile, "not a regular file"),
    ]


@pytest.mark.parametrize("to", enable4.formats())
def test_errors_raise_their_classes(tmp_path, to):
    for source, cls, reason in _error_cases(tmp_path):
        with pytest.raises(cls) as caught:
            enable4.convert(source, to)
        assert isinstance(caught.value, enable4.Error)
        assert caught.value.reason == reason
        if isinstance(source, pathlib.Path):
            assert caught.value.path == str(source)
            assert str(caught.value) == "%s: %s" % (source, reason)
            if cls is enable4.UnreadableFile:
                with pytest.raises(enable4.UnreadableFile):
                    enable4.info(source)


def test_wrong_arguments_are_refused():
    data = SAMPLES[0].read_bytes()
    with pytest.raises(ValueError, match="unknown format 'info'"):
        enable4.convert(data, "info")
    with pytest.raises(ValueError, match="unknown format"):
        enable4.convert(data, "pdf")
    # en4's raw listing is printed by librevenge to the process's standard
    # output: refused with the reason and where to get it, never printed.
    with pytest.raises(ValueError, match=r"standard output.*`en4 raw FILE`"):
        enable4.convert(data, "raw")
    with pytest.raises(ValueError, match="en4 raw"):
        enable4._core.convert_bytes(data, "raw", "CP437", b"")
    with pytest.raises(ValueError):
        enable4.convert(data, encoding="NO-SUCH-CODE-PAGE")
    with pytest.raises(TypeError):
        enable4.convert(42)
    with pytest.raises(TypeError):
        enable4.convert(data, "text", "CP437")  # encoding is keyword-only


HOSTILE = {"tabruns": b"\xf4\xff\x09", "spaceruns": b"\xf5\xff", "repeatruns": b"\xf4\xffx"}


def odf_xml(to, output):
    """The ODF XML of an office view's output: the package's content.xml
    (which holds the body), or the flat document itself."""
    if to == "fodt":
        return output
    with zipfile.ZipFile(io.BytesIO(output)) as package:
        return package.read("content.xml")


@pytest.mark.parametrize("kind", sorted(HOSTILE))
def test_hostile_documents_fit_the_budget_or_raise_naming_it(kind):
    data = hostile_document(HOSTILE[kind])
    bound = 64 * 1024
    held = "the output held in memory exceeds the work budget of 64 KiB"
    xml = "the ODF XML exceeds the work budget of 64 KiB"
    for to in enable4.formats():
        office = to in ("odt", "fodt")
        # The output bound, which the office views put on their XML (a
        # package can come out far smaller); then the memory bound, half of
        # which a result held in memory may take (a growing string holds two
        # buffers). The office views' body is no longer held at all, and
        # their styles are too few here to pass it.
        for budget, reasons in (({"max_output": bound}, (held, xml) if office else (held,)),
                                ({"max_memory": 2 * bound}, (held,))):
            try:
                out = enable4.convert(data, to, _raw=True, **budget)
            except enable4.Error as e:
                assert type(e) is enable4.Error
                assert e.reason in reasons, (to, budget, e.reason)
                whole = enable4.convert(data, to, _raw=True, max_output=0, max_memory=0)
                assert len(odf_xml(to, whole) if e.reason == xml else whole) > bound, (to, budget)
            else:
                assert len(out) <= bound, (to, budget)


def test_the_budget_keywords_take_bytes():
    data = SAMPLES[0].read_bytes()
    assert enable4.MAX_OUTPUT == 1 << 30 and enable4.MAX_MEMORY == 128 << 20
    assert enable4.convert(data, max_output=0, max_memory=0) == enable4.convert(data)
    for bad, cls in ((-1, ValueError), (1 << 64, ValueError), ("1M", TypeError), (1.5, TypeError), (True, TypeError)):
        for keyword in ("max_output", "max_memory"):
            with pytest.raises(cls):
                enable4.convert(data, **{keyword: bad})


def test_a_nul_or_an_empty_name_is_refused_as_python_refuses_it(tmp_path):
    # The C side reads C strings: a NUL would cut the name short, and read
    # another file or code page than the one asked for.
    letter = next(p for p in SAMPLES if p.name == "letter.ewp")
    data = letter.read_bytes()
    for path in (str(letter) + "\0anything", pathlib.Path(str(letter) + "\0x"), os.fsencode(letter) + b"\0"):
        for call in (lambda: enable4.convert(path if not isinstance(path, bytes) else os.fsdecode(path)),
                     lambda: enable4.info(os.fsdecode(path) if isinstance(path, bytes) else path)):
            with pytest.raises(ValueError, match="^embedded null byte$"):
                call()
    for encoding in ("CP437\0xx", "\0"):
        with pytest.raises(ValueError, match="^embedded null character$"):
            enable4.convert(data, encoding=encoding)
        with pytest.raises(ValueError, match="^embedded null character$"):
            enable4.convert(letter, encoding=encoding)
    # An empty name would be the locale's character set, where every byte
    # from 0x80 is a U+FFFD.
    with pytest.raises(ValueError, match="empty encoding name"):
        enable4.convert(data, encoding="")
    # Nor is a character set of several bytes a character a code page.
    with pytest.raises(ValueError, match="UTF-16 is not a code page of one byte a character"):
        enable4.convert(data, encoding="UTF-16")
    # The same code page spelt another way is the same table.
    assert enable4.convert(data, encoding="cp850") == enable4.convert(data, encoding="CP850")


def test_the_code_pages_kept_are_bounded():
    # iconv takes a code page's name with "//" and anything after it: each
    # spelling is a load, but the tables kept stay few.
    data = next(p for p in SAMPLES if p.name == "letter.ewp").read_bytes()
    want = enable4.convert(data)
    for i in range(300):
        assert enable4.convert(data, encoding="CP437//%d" % i) == want
        assert enable4._core.code_pages_kept() <= 64


@pytest.mark.filterwarnings("ignore::enable4.DamagedWarning")  # each prefix is a cut document, and told so
def test_every_truncation_converts_or_raises():
    # Never a crash: each prefix of a document gives a result or one of the
    # package's errors.
    data = max(SAMPLES, key=lambda p: p.stat().st_size).read_bytes()
    for to in enable4.formats():
        for n in range(0, len(data), 7):
            try:
                enable4.convert(data[:n], to)
            except enable4.NotThisFormat:
                pass


def test_threads_give_the_same_results():
    work = [(s, to) for s in SAMPLES for to in enable4.formats()] * 8
    serial = [enable4.convert(s, to) for s, to in work]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        from_paths = list(pool.map(lambda w: enable4.convert(*w), work))
        from_bytes = list(pool.map(lambda w: enable4.convert(w[0].read_bytes(), w[1], title=w[0].name), work))
    assert from_paths == serial
    assert from_bytes == serial


def test_installed_package_finds_the_installed_module(tmp_path):
    # cmake --install, then the package from the installed tree alone: its
    # run-time path must reach the module in the library folder.
    build = os.environ.get("EN4_BUILD_DIR")
    cmake = os.environ.get("EN4_CMAKE_COMMAND", "cmake")
    pkgdir = os.environ.get("EN4_PYTHON_INSTALL_DIR")
    if not build or not pkgdir:
        pytest.skip("run through ctest")
    prefix = tmp_path / "prefix"
    r = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    probe = (
        "import enable4, sys\n"
        "text = enable4.convert(sys.argv[1])\n"
        "maps = open('/proc/self/maps').read()\n"
        "print(enable4.__file__)\n"
        "print([l.split()[-1] for l in maps.splitlines() if 'libenable4.so' in l][0])\n"
        "sys.stdout.write(text)\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env["PYTHONPATH"] = str(prefix / pkgdir)
    r = subprocess.run(["/usr/bin/python3", "-c", probe, str(SAMPLES[0])], capture_output=True, text=True,
                       env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    package, module, text = r.stdout.split("\n", 2)
    assert package.startswith(str(prefix))
    assert os.path.realpath(module).startswith(str(prefix.resolve()))
    assert text == expected(SAMPLES[0], "text").decode()
    r = subprocess.run(["/usr/bin/python3", "-m", "enable4.batch", "--help"], capture_output=True, env=env)
    assert r.returncode == 0 and b"--scheduler" in r.stdout


def many_paragraphs(n, line=b"The quick brown fox jumps over the lazy dog, again and again."):
    """A document of n paragraphs of one line each, built byte by byte."""
    head = b"EW4" + struct.pack("<H", 16) + b"\0" * 11  # the text starts at byte 16
    body = b"\xff" + line
    record = struct.pack("<H", len(body)) + b"\x04\x00" + body  # a text line that ends its paragraph
    return head + record * n + struct.pack("<H", 0xFFFF) + b"\0\0"


_INTERRUPTED = r"""
import os, signal, sys, threading, time
import enable4
from test_convert import many_paragraphs
data = many_paragraphs(200000)
path = sys.argv[1]
open(path, "wb").write(data)
# A document this large is past the default work budget of the office
# views; the budget is not what this asks about.
unbounded = {"max_output": 0, "max_memory": 0}
for source in (data, path):
    started = time.monotonic()
    whole = enable4.convert(source, "odt", **unbounded)
    full = time.monotonic() - started
    sent = []
    def interrupt():
        time.sleep(full / 10)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt).start()
    try:
        enable4.convert(source, "odt", **unbounded)
        print("not interrupted")
    except KeyboardInterrupt:
        print("interrupted %.3f of %.3f" % (time.monotonic() - sent[0], full))
    # The process goes on as before.
    assert enable4.convert(source, "odt", **unbounded) == whole
"""


def test_ctrl_c_stops_a_conversion_at_a_paragraph_break(tmp_path):
    # A real SIGINT while a large document is converted with the GIL
    # released: KeyboardInterrupt comes at the next paragraph break, long
    # before the document's end (the signal goes at a tenth of the time the
    # whole takes), from bytes and from a path alike.
    r = subprocess.run(["/usr/bin/python3", "-c", _INTERRUPTED, str(tmp_path / "big.ewp")], capture_output=True,
                       timeout=240, cwd=os.path.dirname(__file__),
                       env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))  # the same package each time
    assert r.returncode == 0, r.stderr.decode()
    lines = r.stdout.decode().splitlines()
    assert len(lines) == 2 and all(line.startswith("interrupted ") for line in lines), lines
    for line in lines:
        after, full = map(float, line.split()[1::2])
        assert after < full / 2, line
