"""Shared fixtures: where the build put en4 and the samples. ctest sets the
environment (EN4_OUT_DIR, EN4_SOURCE_DIR, SOURCE_DATE_EPOCH), so that the
package and en4 show the same date and time fields."""

import os
import pathlib
import struct
import subprocess

import pytest

OUT_DIR = pathlib.Path(os.environ.get("EN4_OUT_DIR", "build/out"))
SOURCE_DIR = pathlib.Path(os.environ.get("EN4_SOURCE_DIR", "."))
EN4 = OUT_DIR / "en4"
SAMPLES = sorted((SOURCE_DIR / "examples").glob("*.ewp"))


def en4_mode(to):
    """en4's words for a view: the laid-out text is a form of its text mode."""
    return ["text", "--layout"] if to == "layout" else [to]


def run_en4(to, *args, **kwargs):
    return subprocess.run([str(EN4), *en4_mode(to), *map(str, args)], capture_output=True, **kwargs)


@pytest.fixture(scope="session")
def samples():
    assert SAMPLES, "no samples under %s/examples" % SOURCE_DIR
    return SAMPLES


def hostile_document(run, count=1000, records=1):
    """A small document of one paragraph of escapes that each make many
    cells: run is e.g. b"\\xf5\\xff" (255 spaces) or b"\\xf4\\xff\\x09" (255
    tabs), repeated count times in each of records text records."""
    header = b"EW4" + struct.pack("<H", 16)
    header += b"\0" * (16 - len(header))
    body = b"\xff" + run * count  # no attribute change, then the text
    record = struct.pack("<H", len(body)) + b"\x00\x10" + body  # a line that runs on
    return header + record * records + b"\xff\xff\x00\x00"
