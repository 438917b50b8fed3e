"""enable4.identify, convert's refusal of the implausible and its warning of
the damaged, and the batch's report on a Dask cluster: the same verdicts,
records, messages and exit status as en4."""

import hashlib
import json
import struct
import subprocess
import warnings

import jsonschema
import pytest

import enable4
from conftest import EN4, SAMPLES, SOURCE_DIR

HEADER = b"EW4\x10\x00" + bytes(11)  # text start 16, bytes 6 to 10 zero


def record(length, flags, kind, body=b""):
    return struct.pack("<HBB", length, flags, kind) + body


# The first record is one the module passes over unread, and the records
# reach no end-of-text record: no document's.
IMPLAUSIBLE = HEADER + record(6, 0x40, 0, b"garbag") + record(3, 0x04, 0, b"\xffxy")


def letter():
    return (SOURCE_DIR / "examples" / "letter.ewp").read_bytes()


# Documents the module reads from their text start to their end-of-text
# record, whose records a walk by lengths alone would take for none.
LINE_XY = record(3, 0x04, 0, b"\xffxy")
END = record(0xFFFF, 0, 0)
READ_WHOLE = [
    pytest.param(HEADER + record(6, 0x40, 0, b"garbag") + LINE_XY + END, "xy\n", id="first-record-passed-over"),
    pytest.param(HEADER + record(0x8000, 0x04, 0, b"\x10") + LINE_XY + END, "\nxy\n", id="text-record-of-0x8000"),
    pytest.param(HEADER + record(3, 0x04, 0, b"\xff\xf4\x03z") + LINE_XY + END, "zzz\nxy\n", id="repeat-run-past-its-end"),
]


@pytest.mark.parametrize("doc, text", READ_WHOLE)
def test_documents_the_module_reads_whole_convert_with_no_warning(tmp_path, doc, text):
    path = tmp_path / "whole.ewp"
    path.write_bytes(doc)
    assert enable4.identify(bytes(doc))["verdict"] == "document"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert enable4.convert(doc) == text
        assert enable4.convert(path, strict=True) == text


def test_identify_gives_the_record_of_en4_identify(tmp_path):
    path = tmp_path / "cut.ewp"
    path.write_bytes(letter()[:120])
    got = enable4.identify(path)
    want = json.loads(subprocess.run([str(EN4), "identify", "--json", str(path)], capture_output=True).stdout)
    assert got == want
    assert got["verdict"] == "damaged"
    assert got["findings"] == [{"offset": 120, "finding": "cut at byte 120, before its end-of-text record"}]
    whole = enable4.identify(letter())
    assert (whole["path"], whole["verdict"], whole["findings"], whole["textStart"]) == ("", "document", [], 16)
    assert whole["sha256"] == hashlib.sha256(letter()).hexdigest()
    # "document" is the verdict's; that the module takes the header is its own key.
    for data, verdict, document, accepts in [
            (letter(), "document", True, True), (letter()[:120], "damaged", True, True),
            (bytes(4096), "implausible", False, True), (b"plain text\n", "not-this-format", False, False)]:
        got = enable4.identify(data)
        assert (got["verdict"], got["document"], got["moduleAccepts"]) == (verdict, document, accepts)
    missing = enable4.identify(tmp_path / "missing")
    assert (missing["verdict"], missing["error"]) == ("unreadable", "No such file or directory")


@pytest.mark.parametrize("as_path", [True, False], ids=["path", "bytes"])
def test_convert_refuses_the_implausible_unless_any(tmp_path, as_path):
    path = tmp_path / "bad.ewp"
    path.write_bytes(IMPLAUSIBLE)
    source = path if as_path else IMPLAUSIBLE
    with pytest.raises(enable4.NotThisFormat) as e:
        enable4.convert(source)
    assert e.value.reason == ("not an Enable Word Processor 4.x document (the header passes, but the record at the "
                              "text start (byte 16) is none the module reads (flags 0x40, kind 0x00, 6 bytes))")
    assert enable4.convert(source, any=True) == "xy\n"


@pytest.mark.parametrize("as_path", [True, False], ids=["path", "bytes"])
def test_a_damaged_document_converts_with_en4s_warning_and_strict_raises(tmp_path, as_path):
    path = tmp_path / "cut.ewp"
    path.write_bytes(letter()[:120])
    source = path if as_path else path.read_bytes()
    en4 = subprocess.run([str(EN4), "html", str(path)], capture_output=True)
    name = str(path) if as_path else "cut.ewp"
    with pytest.warns(enable4.DamagedWarning) as told:
        assert enable4.convert(source, "html", title="cut.ewp").encode() == en4.stdout
    (warning,) = told
    # en4's line on standard error, but for its program's name and, for bytes, the file's.
    cause = "cut at byte 120, before its end-of-text record"
    assert en4.stderr.decode() == "en4: %s: %s\n" % (path, cause)
    assert (str(warning.message), warning.message.reason) == (name + ": " + cause, cause)
    assert warning.filename == __file__  # told where convert was called
    findings = enable4.identify(source)["findings"]
    assert warning.message.findings == findings
    with pytest.raises(enable4.Damaged) as refused:
        enable4.convert(source, strict=True, title="cut.ewp")
    assert isinstance(refused.value, enable4.Error)
    assert (str(refused.value), refused.value.path, refused.value.reason, refused.value.findings) == (
        name + ": " + cause, str(path) if as_path else None, cause, findings)
    # A whole document is not told; the trace is the module's raw view, never judged.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        enable4.convert(letter(), strict=True)
        enable4.convert(source, "trace", strict=True)


def test_the_version_is_en4s():
    en4 = subprocess.run([str(EN4), "--version"], capture_output=True, text=True).stdout
    assert en4.splitlines()[0] == "en4 " + enable4.__version__


def test_the_dask_batch_reports_as_en4_does(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    (src / "a-letter.ewp").write_bytes(letter())
    (src / "b-cut.ewp").write_bytes(SAMPLES[-1].read_bytes()[:150])
    (src / "c-zero.ewp").write_bytes(bytes(2048))
    (src / "d-bad.ewp").write_bytes(IMPLAUSIBLE)
    (src / "e-other.txt").write_bytes(b"another format\n")
    schema = json.loads((SOURCE_DIR / "schema" / "report.schema.json").read_text())
    runs = {}
    for who in ("en4", "dask"):
        report, premis = tmp_path / (who + ".jsonl"), tmp_path / (who + ".xml")
        args = ["-o", str(tmp_path / who), "--report", str(report), "--premis", str(premis), "--strict", str(src)]
        cmd = [str(EN4), "text", *args] if who == "en4" else \
            ["/usr/bin/python3", "-m", "enable4.batch", "--to", "text", "--workers", "2", *args]
        r = subprocess.run(cmd, capture_output=True, timeout=120)
        lines = [json.loads(line) for line in report.read_text().splitlines()]
        for line in lines:
            jsonschema.validate(line, schema)
        runs[who] = (r, lines, premis.read_bytes())
    (ref, ref_lines, ref_premis), (got, got_lines, got_premis) = runs["en4"], runs["dask"]
    assert (got.returncode, got.stdout) == (ref.returncode, ref.stdout) == \
        (5, b"converted 2 (1 damaged), skipped 3, failed 0\n")
    assert got.stderr.replace(b"enable4.batch: ", b"en4: ") == ref.stderr
    # Each run its own identifier; the rest of the settings alike.
    assert ref_lines[0]["run"]["id"] != got_lines[0]["run"]["id"]
    assert got_lines[0]["run"] == dict(ref_lines[0]["run"], id=got_lines[0]["run"]["id"]) == {
        "id": got_lines[0]["run"]["id"], "mode": "text", "codePage": "CP437", "maxOutput": 1 << 30,
        "maxMemory": 128 << 20, "strict": True, "any": False}
    assert got_lines[0]["run"]["id"].encode() in got_premis
    # The same records, in the same (the walk's) order.
    for a, b in zip(ref_lines, got_lines, strict=True):
        a["output"] = a["output"] and a["output"].replace("/en4/", "/dask/")
        a["moduleVersion"] = b["moduleVersion"]  # the extension links the module; en4 loads it
        a["run"] = b["run"]
        assert a == b
    assert [(x["status"], x["verdict"]) for x in got_lines] == [
        ("converted", "document"), ("converted", "damaged"), ("skipped", "implausible"), ("skipped", "implausible"),
        ("skipped", "not-this-format")]
    assert got_premis.count(b"<premis:object ") == ref_premis.count(b"<premis:object ") == 7
