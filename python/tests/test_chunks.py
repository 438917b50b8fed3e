"""enable4.chunks and the headings switch against en4, which shares their
conversion core: the same chunks from a path or from bytes, the headings of
Markdown on and off; arguments out of range refused."""

import json

import pytest

import enable4
from conftest import SAMPLES, run_en4


def en4_chunks(path, *options):
    r = run_en4("chunks", *options, path)
    assert r.returncode == 0, r.stderr
    return [json.loads(line) for line in r.stdout.decode("utf-8").splitlines()]


@pytest.mark.parametrize("options", [{}, {"max_chars": 40, "overlap": 1}, {"headings": False}])
def test_chunks_are_en4s_from_a_path_and_from_bytes(options):
    flags = []
    if "max_chars" in options:
        flags += ["--max-chars", str(options["max_chars"]), "--overlap", str(options["overlap"])]
    if options.get("headings") is False:
        flags.append("--no-headings")
    for sample in SAMPLES:
        expected = en4_chunks(sample, *flags)
        assert enable4.chunks(sample, **options) == expected
        with open(sample, "rb") as f:
            assert enable4.chunks(f.read(), **options) == expected


def test_markdown_has_headings_unless_told():
    report = [s for s in SAMPLES if str(s).endswith("report.ewp")][0]
    md = enable4.convert(report, to="md")
    assert "# Introduction\n" in md and "## Purpose of this report\n" in md
    plain = enable4.convert(report, to="md", headings=False)
    assert "#" not in plain
    assert plain.encode("utf-8") == run_en4("md", "--no-headings", report).stdout
    document = enable4.convert(report, to="json", headings=False)
    assert all("heading" not in p and "source" not in p for p in document["paragraphs"])


@pytest.mark.parametrize("bad, error", [({"max_chars": 0}, ValueError), ({"overlap": -1}, ValueError),
                                        ({"max_chars": "10"}, TypeError), ({"overlap": True}, TypeError)])
def test_out_of_range_settings_are_refused(bad, error):
    with pytest.raises(error):
        enable4.chunks(SAMPLES[0], **bad)


def test_a_file_of_another_format_raises():
    with pytest.raises(enable4.NotThisFormat):
        enable4.chunks(b"not a document at all" * 10)
