"""What the desktop and file(1) name a file, with our two share files.

The share folder is installed into a fresh prefix as cmake --install puts
it; the MIME package is compiled there with update-mime-database and gio
reads it (XDG_DATA_HOME at the prefix's share folder, XDG_DATA_DIRS at the
system's database, so that our rule meets every other type's as on a real
desktop); file(1) reads the installed magic with -m.

Each case is a file and what each tool must say of it: True, named an
Enable Word Processor 4.x document; False, not named so; None, not asserted
(the desktop's rule sees the header only, so it names some broken files that
file(1) refuses).
"""

import filecmp
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

MIME = "application/x-enable-wp4"
NAME = "Enable Word Processor 4.x document"
SOURCE = Path(os.environ.get("EN4_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ["EN4_BUILD_DIR"]) if "EN4_BUILD_DIR" in os.environ else None
CMAKE = os.environ.get("EN4_CMAKE_COMMAND", "cmake")
SAMPLES = ["letter.ewp", "report.ewp", "fonts.ewp", "fields.ewp"]
SHARE_FILES = ["mime/packages/enable4.xml", "enable4/magic"]


def sample(name="letter.ewp"):
    return (SOURCE / "examples" / name).read_bytes()


def records_of(doc):
    """The records of a document, from its text start on."""
    return doc[struct.unpack_from("<H", doc, 3)[0]:]


def header(text_start, lead=b"EW4", byte5=0, fill=b"\0"):
    """An 11-byte header and the bytes up to the text start."""
    head = lead + struct.pack("<H", text_start) + bytes([byte5]) + b"\0" * 5
    return head + (fill * text_start)[: max(0, text_start - len(head))]


def record(length, flags=0x04, kind=0x00, body=b""):
    return struct.pack("<HBB", length, flags, kind) + body


END = record(0xFFFF, 0x00, 0x00)
LETTER = sample()
FIRST = struct.unpack_from("<H", LETTER, 16)[0] + 4  # the letter's first record, header and body
assert LETTER[3:5] == b"\x10\x00" and LETTER[18] == 0x08  # text start 16, a ruler first


def with_first(flags=None, kind=None):
    """The letter with its first record's flags or kind byte replaced."""
    doc = bytearray(LETTER)
    if flags is not None:
        doc[18] = flags
    if kind is not None:
        doc[19] = kind
    return bytes(doc)


def moved(text_start):
    """The letter's records behind a header of another text start, with other
    bytes where the reader reads nothing (0 to 2, 5, the gap after 10)."""
    return header(text_start, lead=b"\x01\xfe\x7f", byte5=0xA5, fill=b"\xaa") + records_of(LETTER)


# name, bytes, gio names it, file(1) names it
CASES = [
    ("letter.bin", LETTER, True, True),  # a sample renamed: named by its bytes
    ("text_start_11.bin", moved(11), True, True),
    ("text_start_512.bin", moved(512), True, True),
    ("text_start_4095.bin", moved(4095), True, True),
    # The desktop stops at 4095 (time-zone files lie above); file(1) reads the record.
    ("text_start_4096.bin", moved(4096), False, True),
    ("text_start_7fff.bin", moved(0x7FFF), False, True),
    ("empty_document.bin", header(16) + END, True, True),
    ("font_table_first.bin", sample("fonts.ewp"), True, True),
    # The header alone refuses these.
    ("text_start_10.bin", moved(10), False, False),
    ("text_start_8000.bin", moved(0x8000), False, False),
    ("byte_10_set.bin", LETTER[:10] + b"\x01" + LETTER[11:], False, False),
    ("byte_6_set.bin", LETTER[:6] + b"\x01" + LETTER[7:], False, False),
    ("header_only.bin", LETTER[:11], None, False),
    ("text_start_past_end.bin", header(16)[:11] + b"\0" * 4, None, False),
    # The first record: a header of no known class, or not inside the file.
    ("flags_0x20.bin", with_first(flags=0x28), None, False),
    ("flags_0x01.bin", with_first(flags=0x05), None, False),
    ("flags_0x02.bin", with_first(flags=0x0A), None, False),
    ("kind_0x02.bin", with_first(kind=0x02), None, False),
    ("cut_in_first_body.bin", LETTER[: 16 + FIRST - 1], None, False),
    ("cut_after_first_record.bin", LETTER[: 16 + FIRST], None, False),
    ("cut_in_second_header.bin", LETTER[: 16 + FIRST + 3], None, False),
    ("cut_after_second_header.bin", LETTER[: 16 + FIRST + 4], True, True),
    # The record after the first: the end-of-text record, or of a known class.
    ("then_end.bin", header(16) + record(2, 0x04, 0x00, b"\xffA") + END, True, True),
    ("then_flags_0x20.bin", header(16) + record(2, 0x04, 0x00, b"\xffA") + record(2, 0x20, 0, b"\xffA") + END,
     None, False),
    # Not documents at all.
    ("zeros.bin", b"\0" * 100_000, False, False),
    # The limit bytes set: zeros behind a plausible text start read as empty
    # paragraphs, records of a known class, for both rules.
    ("zeros_behind_text_start.bin", header(16) + b"\0" * 100_000, True, True),
    ("text.txt", b"Dear Ms. Porter,\nthank you for your letter.\n" * 20, False, False),
]
SYSTEM_FILES = ["/bin/ls", "/usr/share/zoneinfo/Europe/Paris", "/usr/share/zoneinfo/UTC"]


def need(tool):
    path = shutil.which(tool)
    if not path:
        pytest.skip(f"{tool} is not installed (scripts/setup.sh test installs it): SKIPPED")
    return path


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The share folder as cmake --install puts it, the MIME database compiled."""
    if BUILD is None:
        pytest.skip("EN4_BUILD_DIR is not set: run through ctest")
    root = tmp_path_factory.mktemp("prefix")
    ran = subprocess.run([CMAKE, "--install", str(BUILD / "share"), "--prefix", str(root)],
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    return root


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")
    for name, data, _, _ in CASES:
        (folder / name).write_bytes(data)
    for name in SAMPLES:
        shutil.copy(SOURCE / "examples" / name, folder / name)
    return folder


@pytest.fixture(scope="module")
def gio(prefix):
    need("update-mime-database")
    tool = need("gio")
    ran = subprocess.run(["update-mime-database", str(prefix / "share" / "mime")], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    # GIO_USE_VFS=local: the local file system only, no session daemon to reach.
    env = dict(os.environ, XDG_DATA_HOME=str(prefix / "share"), XDG_DATA_DIRS="/usr/share", GIO_USE_VFS="local")

    def content_type(path):
        out = subprocess.run([tool, "info", "-a", "standard::content-type", str(path)],
                             capture_output=True, text=True, env=env)
        assert out.returncode == 0, out.stderr
        line = [l for l in out.stdout.splitlines() if "standard::content-type:" in l]
        assert len(line) == 1, out.stdout
        return line[0].split(":", 3)[-1].strip()

    return content_type


@pytest.fixture(scope="module")
def magic(prefix):
    tool = need("file")
    source = prefix / "share" / "enable4" / "magic"

    def run(path, *options):
        out = subprocess.run([tool, "-m", str(source), "-b", *options, str(path)], capture_output=True, text=True)
        # libmagic reports a fault in a magic source on standard error and goes on.
        assert out.returncode == 0 and out.stderr == "", out.stderr
        return out.stdout.strip()

    return run


def test_installed_where_the_desktop_and_file_look(prefix):
    for f in SHARE_FILES:
        assert filecmp.cmp(SOURCE / "share" / f, prefix / "share" / f, shallow=False), f
        assert filecmp.cmp(SOURCE / "share" / f, BUILD / "share" / f, shallow=False), f


def test_mime_package_is_valid(prefix):
    """update-mime-database checks the package against its schema (xmllint
    when present) and refuses unknown elements; the type it lists is ours."""
    need("update-mime-database")
    db = prefix / "share" / "mime"
    ran = subprocess.run(["update-mime-database", "-V", str(db)], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert "warning" not in ran.stderr.lower() and "error" not in ran.stderr.lower(), ran.stderr
    assert (db / "types").read_text().split() == [MIME]
    assert f"{MIME}:x-office-document" in (db / "generic-icons").read_text()
    assert "*.ewp" in (db / "globs").read_text()
    assert NAME in (db / "application" / "x-enable-wp4.xml").read_text()


@pytest.mark.parametrize("name", SAMPLES)
def test_samples_named_by_both(gio, magic, files, name):
    assert gio(files / name) == MIME
    assert magic(files / name) == NAME
    assert magic(files / name, "--mime-type") == MIME
    assert magic(files / name, "--extension") == "ewp"


@pytest.mark.parametrize("name,data,by_gio,by_file", CASES, ids=[c[0] for c in CASES])
def test_named_by_content(gio, magic, files, name, data, by_gio, by_file):
    if by_gio is not None:
        assert (gio(files / name) == MIME) == by_gio, gio(files / name)
    assert (magic(files / name, "--mime-type") == MIME) == by_file, magic(files / name)


@pytest.mark.parametrize("path", SYSTEM_FILES)
def test_system_files_not_named(gio, magic, path):
    if not os.path.exists(path):
        pytest.skip(f"{path} is not on this machine")
    assert gio(path) != MIME
    assert magic(path, "--mime-type") != MIME
