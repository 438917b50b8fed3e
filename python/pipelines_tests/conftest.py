"""The frameworks' tests: run in the virtual environment make_venv.py makes,
the package from the build tree (PYTHONPATH), en4 and the samples from the
environment ctest sets (EN4_OUT_DIR, EN4_SOURCE_DIR)."""

import os
import pathlib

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


def damaged_copy(path, tmp_path):
    """A copy cut before its end-of-text record: identify calls it damaged."""
    data = pathlib.Path(path).read_bytes()
    cut = tmp_path / ("cut-" + pathlib.Path(path).name)
    cut.write_bytes(data[:-4])
    assert enable4.identify(cut)["verdict"] == "damaged"
    return cut
