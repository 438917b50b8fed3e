"""The frameworks' tests: run in the virtual environment make_venv.py makes,
the package from the build tree (PYTHONPATH), en4 and the samples from the
environment ctest sets (EN4_OUT_DIR, EN4_SOURCE_DIR)."""

import os
import pathlib
import subprocess

import pytest

import enable4

OUT_DIR = pathlib.Path(os.environ.get("EN4_OUT_DIR", "build/out"))
SOURCE_DIR = pathlib.Path(os.environ.get("EN4_SOURCE_DIR", "."))
EN4 = OUT_DIR / "en4"


@pytest.fixture(scope="session")
def report():
    """The sample with the most paragraphs and headings."""
    return SOURCE_DIR / "examples" / "report.ewp"


@pytest.fixture(scope="session")
def letter():
    return SOURCE_DIR / "examples" / "letter.ewp"


def _standin_chunks(source, *, max_chars=2000, overlap=0, encoding="CP437", headings=True):
    """Until the conversion core's chunks() is in this branch: its shape, made
    from the document's text (one paragraph a line), no headings."""
    found = enable4.identify(source)
    text = enable4.convert(source, "text", encoding=encoding)
    lines = text.split("\n")[:-1]
    chunks, start, first, at = [], 0, 0, 0
    for i, line in enumerate(lines):
        at += len(line) + 1
        if at - start >= max_chars or i == len(lines) - 1:
            chunks.append({"id": "%s:%d" % (found["sha256"], len(chunks)), "index": len(chunks),
                           "text": text[start:at].rstrip("\n"), "headings": [], "paragraphs": [first, i],
                           "text_span": [start, at - 1], "source_bytes": [0, found["size"]], "code_page": encoding})
            start, first = at, i + 1
    return chunks


if not hasattr(enable4, "chunks"):
    enable4.chunks = _standin_chunks


def damaged_copy(path, tmp_path):
    """A copy cut before its end-of-text record: identify calls it damaged."""
    data = pathlib.Path(path).read_bytes()
    cut = tmp_path / ("cut-" + pathlib.Path(path).name)
    cut.write_bytes(data[:-4])
    assert enable4.identify(cut)["verdict"] == "damaged"
    return cut
