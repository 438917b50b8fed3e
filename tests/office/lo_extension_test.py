"""LibreOffice with the enable4 extension, as a pipeline runs it: headless,
a private profile, an unprivileged user (unopkg will not install an
extension for root without --shared). One soffice run per output format,
every file of that format at once.

- every sample to text gives en4 text's words; a sample under another name
  is found by its content; a file that is not a document is not claimed
- documents made to be hostile (rows of millions of tabs, runs of spaces,
  rows of tabs between words) open, and their words are there
- to DOCX, read back with python-docx: the same words, every run in
  Courier New (a font Word has)
- to PDF/A-2: pdfaid:part 2
- the pages stand where the document put them: in the PDF of every sample,
  through the extension and from en4's own ODF package, each line's first
  word at its column of the laid-out text (0.1 in a column from the left
  margin, within half a column), the same words on each line (no extra
  wrap); the report's outline headings at column 10.
- installed under another prefix: unopkg lists its description, it finds
  the package of that prefix by itself, and without the package it says
  what to install or set.

Skipped, and saying so, where LibreOffice, its Python bridge or poppler is
missing."""

import os
import pathlib
import pwd
import re
import shutil
import struct
import subprocess
import tempfile
import zipfile
import xml.etree.ElementTree as ET

import pytest

OUT_DIR = pathlib.Path(os.environ.get("EN4_OUT_DIR", "build/out"))
SOURCE_DIR = pathlib.Path(os.environ.get("EN4_SOURCE_DIR", "."))
PYTHON_DIR = os.environ.get("EN4_PYTHON_BUILD_DIR", "build/python")
OXT = os.environ.get("EN4_EXTENSION_OXT", "build/lo-extension/enable4.oxt")
BUILD_DIR = os.environ.get("EN4_BUILD_DIR", "build")
CMAKE = os.environ.get("EN4_CMAKE_COMMAND", "cmake")
EN4 = OUT_DIR / "en4"
SAMPLES = ["letter", "report", "fonts", "fields"]
SOFFICE = shutil.which("soffice") or "/usr/bin/soffice"
UNOPKG = shutil.which("unopkg") or "/usr/bin/unopkg"
PDF_TO_PDFA = 'pdf:writer_pdf_Export:{"SelectPdfVersion":{"type":"long","value":"2"}}'
LEFT_MARGIN_PT = 36.0  # half an inch
COLUMN_PT = 7.2  # a tenth of an inch
SLACK = 0.05  # of a column: a third of a point

XHTML = "{http://www.w3.org/1999/xhtml}"


def _missing():
    for tool in (SOFFICE, UNOPKG, "/usr/bin/pdftotext", "/usr/bin/pdfinfo"):
        if not os.path.exists(tool):
            return tool
    if not os.path.exists("/usr/lib/libreoffice/program/pythonloader.py"):
        return "python3-uno (LibreOffice's Python bridge)"
    return None


def en4(*args):
    r = subprocess.run([str(EN4), *map(str, args)], capture_output=True, check=True)
    return r.stdout


def words(text):
    return text.replace("\ufeff", "").split()


class Office:
    """LibreOffice with the extension in a private profile, run as an
    unprivileged user when the tests run as root."""

    def __init__(self, root):
        self.root = root
        self.profile = "-env:UserInstallation=file://%s/profile" % root
        self.prefix = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            os.chown(root, user.pw_uid, user.pw_gid)
            self.prefix = ["runuser", "-u", "nobody", "--"]
        self.package_dir = root / "python"  # where the component finds enable4, None: on its own

    def run(self, program, *args, timeout=180):
        env = ["env", "HOME=%s" % self.root,
               "SOURCE_DATE_EPOCH=%s" % os.environ.get("SOURCE_DATE_EPOCH", "1700000000"), "PATH=/usr/bin:/bin"]
        if self.package_dir is not None:
            env.append("ENABLE4_PYTHONPATH=%s" % self.package_dir)
        # From the root, which the unprivileged user may enter: LibreOffice's
        # scripts go back to the folder they were started in, and the test's
        # own (in the build tree) may be closed to that user.
        r = subprocess.run(self.prefix + env + [program, self.profile, *map(str, args)],
                           capture_output=True, text=True, timeout=timeout, cwd=self.root)
        assert r.returncode == 0, r.stdout + r.stderr
        return r

    def convert(self, to, outdir, files, timeout=180):
        return self.run(SOFFICE, "--headless", "--convert-to", to, "--outdir", outdir, *files, timeout=timeout)


@pytest.fixture(scope="module")
def office():
    missing = _missing()
    if missing:
        pytest.skip("%s is not installed: the LibreOffice extension check is SKIPPED" % missing)
    root = pathlib.Path(tempfile.mkdtemp(prefix="en4-lo-"))
    os.chmod(root, 0o755)
    try:
        o = Office(root)
        inputs = root / "in"
        inputs.mkdir()
        for name in SAMPLES:
            shutil.copy(SOURCE_DIR / "examples" / (name + ".ewp"), inputs / (name + ".ewp"))
            # en4's own package, for what LibreOffice makes of the ODF view.
            (inputs / (name + "-odf.odt")).write_bytes(en4("odt", SOURCE_DIR / "examples" / (name + ".ewp")))
        # Under a name of another format: found by what it holds.
        shutil.copy(SOURCE_DIR / "examples" / "report.ewp", inputs / "report-renamed.dat")
        # Named as ours, holding plain text: not claimed, so read as text.
        (inputs / "notes.ewp").write_text("Plain words of a note, not a document of the format.\n")
        # The package and the libraries it loads, in their build-tree
        # layout, where the unprivileged user can read them (a build tree
        # under root's home is closed to it); the extension beside them.
        shutil.copytree(pathlib.Path(PYTHON_DIR) / "enable4", o.package_dir / "enable4",
                        ignore=shutil.ignore_patterns("__pycache__"))
        (root / "out").mkdir()
        for lib in OUT_DIR.glob("*.so*"):
            shutil.copy(lib, root / "out" / lib.name, follow_symlinks=False)
        shutil.copy(OXT, root / "enable4.oxt")
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", "nobody:nogroup", str(root)], check=True)
        o.run(UNOPKG, "add", root / "enable4.oxt")
        o.inputs = inputs
        yield o
    finally:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def text_outputs(office):
    files = [office.inputs / (n + ".ewp") for n in SAMPLES]
    files += [office.inputs / "report-renamed.dat", office.inputs / "notes.ewp"]
    office.convert("txt:Text", office.root / "txt", files)
    return office.root / "txt"


@pytest.fixture(scope="module")
def pdf_outputs(office):
    files = [office.inputs / (n + ".ewp") for n in SAMPLES] + [office.inputs / (n + "-odf.odt") for n in SAMPLES]
    office.convert(PDF_TO_PDFA, office.root / "pdf", files)
    return office.root / "pdf"


def test_text_of_every_sample_has_the_words_of_the_text_view(text_outputs):
    for name in SAMPLES:
        expected = words(en4("text", SOURCE_DIR / "examples" / (name + ".ewp")).decode())
        got = text_outputs / (name + ".txt")
        assert got.exists(), name
        assert words(got.read_text(encoding="utf-8")) == expected, name


def test_a_document_is_found_by_its_content_and_nothing_else_is_claimed(text_outputs):
    report = words(en4("text", SOURCE_DIR / "examples" / "report.ewp").decode())
    assert words((text_outputs / "report-renamed.txt").read_text(encoding="utf-8")) == report
    # Not claimed: LibreOffice read it as the plain text it is.
    note = words((text_outputs / "notes.txt").read_text(encoding="utf-8"))
    assert note == "Plain words of a note, not a document of the format.".split()


def hostile(rows, run, between=b"", end=b""):
    """A document of one paragraph: rows text records (lines that run on),
    each 1000 escapes run (each many cells) with between after each, then
    the words end."""
    header = b"EW4" + struct.pack("<H", 16)
    header += b"\0" * (16 - len(header))
    out = header
    for i in range(rows):
        body = b"\xff" + (run + between) * 1000 + (end if i == rows - 1 else b"")
        out += struct.pack("<H", len(body)) + b"\x00\x10" + body
    return out + b"\xff\xff\x00\x00"


HOSTILE = {
    # 54 KB: 4.59 million tabs in a row, then words.
    "tabruns": hostile(18, b"\xf4\xff\x09", end=b" after the tabs"),
    "spaceruns": hostile(4, b"\xf5\xff", end=b" after the spaces"),
    # A row of 255 tabs before each word.
    "tabwords": hostile(1, b"\xf4\xff\x09", b"word", b" last"),
}


def test_hostile_documents_open_with_their_words(office):
    # Each has been past what LibreOffice lays out in minutes; the timeout
    # is far above what they take now, a few seconds.
    files = []
    for name, data in HOSTILE.items():
        (office.inputs / (name + ".ewp")).write_bytes(data)
        files.append(office.inputs / (name + ".ewp"))
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", "nobody:nogroup", str(office.inputs)], check=True)
    office.convert("txt:Text", office.root / "hostile", files, timeout=300)
    for name in HOSTILE:
        got = words((office.root / "hostile" / (name + ".txt")).read_text(encoding="utf-8"))
        assert got == words(en4("text", office.inputs / (name + ".ewp")).decode()), name
    assert words((office.root / "hostile" / "tabwords.txt").read_text(encoding="utf-8")) == ["word"] * 1000 + ["last"]


def test_docx_export_holds_the_same_words_in_courier_new(office):
    docx = pytest.importorskip("docx", reason="python3-docx is not installed: the DOCX check is SKIPPED")
    office.convert("docx", office.root / "docx", [office.inputs / (n + ".ewp") for n in SAMPLES])
    for name in SAMPLES:
        d = docx.Document(str(office.root / "docx" / (name + ".docx")))
        got = []
        # What a run names none of takes the document's defaults.
        defaults = d.styles.element.xpath("w:docDefaults/w:rPrDefault/w:rPr/w:rFonts/@w:ascii")
        for p in d.paragraphs:
            got += p.text.split()
            for run in p.runs:
                font = run.font.name or p.style.font.name or (defaults[0] if defaults else None)
                assert font == "Courier New", (name, run.text, font)
        assert got == words(en4("text", SOURCE_DIR / "examples" / (name + ".ewp")).decode()), name
        # No family list anywhere: Word takes one as a single name, which
        # no font has.
        with zipfile.ZipFile(office.root / "docx" / (name + ".docx")) as package:
            for part in ("word/document.xml", "word/styles.xml", "word/fontTable.xml"):
                xml = package.read(part).decode()
                named = set(re.findall(r'<w:font w:name="([^"]*)"', xml))
                for fonts in re.findall(r"<w:rFonts ([^>]*)>", xml):
                    named |= set(re.findall(r'="([^"]*)"', fonts))
                assert "Courier New" in named and not [f for f in named if ";" in f], (name, part, named)


def test_pdf_is_pdfa2(pdf_outputs):
    for name in SAMPLES:
        meta = subprocess.run(["pdfinfo", "-meta", str(pdf_outputs / (name + ".pdf"))],
                              capture_output=True, text=True, check=True).stdout
        assert re.search(r"<pdfaid:part>2</pdfaid:part>", meta), name


def pdf_lines(pdf):
    """Each printed line as (page, column of its first word, its words),
    top to bottom: the words whose middle lies within the line's height
    (a subscript or a superscript stays on its line), left to right."""
    out = subprocess.run(["pdftotext", "-bbox-layout", str(pdf), "-"],
                         capture_output=True, text=True, check=True).stdout
    root = ET.fromstring(re.sub(r"<!DOCTYPE[^>]*>", "", out))
    lines = []
    for number, page in enumerate(root.iter(XHTML + "page")):
        boxes = sorted((float(w.get("yMin")), float(w.get("yMax")), float(w.get("xMin")), w.text)
                       for w in page.iter(XHTML + "word"))
        rows = []  # [top, bottom, [(x, text)]]
        for top, bottom, x, text in boxes:
            middle = (top + bottom) / 2
            row = next((r for r in rows if r[0] <= middle <= r[1]), None)
            if row is None:
                rows.append([top, bottom, [(x, text)]])
            else:
                row[2].append((x, text))
        for _, _, row in sorted(rows, key=lambda r: r[0]):
            row.sort()
            lines.append((number, (row[0][0] - LEFT_MARGIN_PT) / COLUMN_PT, [t for _, t in row]))
    return lines


def layout_lines(name):
    """Each non-blank line of the laid-out text as (page, column, words)."""
    text = en4("text", "--layout", SOURCE_DIR / "examples" / (name + ".ewp")).decode()
    lines = []
    for number, page in enumerate(text.split("\f")):
        for line in page.split("\n"):
            if line.strip():
                lines.append((number, len(line) - len(line.lstrip(" ")), line.split()))
    return lines


@pytest.mark.parametrize("form", ["", "-odf"], ids=["extension", "odf-package"])
def test_pages_stand_where_the_laid_out_text_puts_them(pdf_outputs, form):
    for name in SAMPLES:
        printed = pdf_lines(pdf_outputs / (name + form + ".pdf"))
        expected = layout_lines(name)
        # Same lines with the same words: nothing wraps early or late.
        # (A script may print as a word of its own: the letters count.)
        assert [(p, "".join(w)) for p, _, w in printed] == [(p, "".join(w)) for p, _, w in expected], name
        for (_, col, w), (_, want, _) in zip(printed, expected):
            # A centred line with an odd room left sits half a column off
            # the grid; a tenth of a point is LibreOffice's rounding.
            assert abs(col - want) <= 0.5 + SLACK, "%s: %r at column %.2f, not %d" % (name, " ".join(w), col, want)


def test_report_headings_sit_at_column_10(pdf_outputs):
    for form in ("", "-odf"):
        cols = {}
        for _, col, w in pdf_lines(pdf_outputs / ("report" + form + ".pdf")):
            cols.setdefault(" ".join(w), col)  # the headings, not the appendix's table
        for heading in ("Purpose of this report", "Sources", "Sales", "Costs"):
            assert abs(cols[heading] - 10) <= SLACK, (form, heading, cols[heading])


def test_installed_under_another_prefix_finds_its_own_package():
    """cmake --install into a prefix no build named: the extension of that
    prefix, added with unopkg, converts with no ENABLE4_PYTHONPATH; without
    the package, LibreOffice's log names what to install or set."""
    missing = _missing()
    if missing:
        pytest.skip("%s is not installed: the LibreOffice extension check is SKIPPED" % missing)
    root = pathlib.Path(tempfile.mkdtemp(prefix="en4-lo-prefix-"))
    try:
        os.chmod(root, 0o755)
        _install_and_convert(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _install_and_convert(root):
    prefix = root / "opt"
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", str(prefix)], check=True, capture_output=True)
    o = Office(root)
    o.package_dir = None
    shutil.copy(SOURCE_DIR / "examples" / "letter.ewp", root / "letter.ewp")
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", "nobody:nogroup", str(root)], check=True)
    o.run(UNOPKG, "add", prefix / "share" / "enable4" / "enable4.oxt")
    listed = o.run(UNOPKG, "list").stdout
    assert re.search(r"Identifier: org.enable4.import\n(.*\n)*?  Description: Opens Enable Word Processor 4.x", listed), listed

    o.convert("txt:Text", root / "txt", [root / "letter.ewp"])
    assert words((root / "txt" / "letter.txt").read_text(encoding="utf-8")) == words(
        en4("text", SOURCE_DIR / "examples" / "letter.ewp").decode())

    (package,) = prefix.glob("lib/python3*/dist-packages/enable4")
    package.rename(root / "away")
    r = o.convert("pdf", root / "pdf", [root / "letter.ewp"])
    assert not (root / "pdf" / "letter.pdf").exists()
    assert "enable4: detection: the enable4 Python package cannot be loaded from %s" % package.parent in r.stderr, r.stderr
    assert "set ENABLE4_PYTHONPATH" in r.stderr and "cmake --install" in r.stderr, r.stderr
