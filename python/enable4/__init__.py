"""Enable Word Processor 4.x documents, converted through the enable4 module.

    import enable4
    text = enable4.convert("letter.ewp")              # or bytes, or any os.PathLike
    page = enable4.convert(data, to="html", title="letter.ewp")

Every conversion releases the GIL while the document is read, so threads
convert at once; each document has its own state, so the result is the same
from any thread. Ctrl-C (a signal handler that raises) stops a conversion
made on the main thread at the document's next paragraph break. The date
and time fields show the moment of the call, or SOURCE_DATE_EPOCH (in UTC)
when it is set, as en4 shows them.

A damaged document (cut short, with bytes after its end, or with a font
table larger than its record) is converted as en4 converts it, and told as
en4 tells it: a DamagedWarning naming the file and what was found; with
strict=True it raises Damaged instead, as en4 --strict fails.
"""

import json as _json
import os as _os
import warnings as _warnings

from . import _core

__all__ = ["convert", "chunks", "identify", "info", "formats", "Error", "NotThisFormat", "UnreadableFile", "Damaged",
           "DamagedWarning"]

# The project's version, as `en4 --version` gives it: the build hands it to
# the extension.
__version__ = _core.VERSION


class Error(Exception):
    """A document could not be converted. path: the file (None for bytes);
    reason: what went wrong, without the file's name."""

    def __init__(self, message, path=None, reason=None):
        super().__init__(message)
        self.path = path
        self.reason = reason


class NotThisFormat(Error):
    """The file is not an Enable Word Processor 4.x document."""


class UnreadableFile(Error):
    """The file cannot be opened or read (missing, a folder, a read error, too large)."""


def _findings(pairs):
    return [{"offset": offset, "finding": text} for offset, text in pairs]


class Damaged(Error):
    """convert(..., strict=True) of a damaged document: cut short, with bytes
    after its end, or with a font table larger than its record. reason: the
    finding en4 names ("cut at byte 120, before its end-of-text record");
    findings: every one, as identify() lists them ({"offset": N, "finding":
    "..."} in file order). Nothing was converted."""

    def __init__(self, message, path=None, reason=None, findings=()):
        super().__init__(message, path, reason)
        self.findings = list(findings)


class DamagedWarning(UserWarning):
    """convert() made its view of a damaged document, which holds what the
    module read of it; the message is en4's on standard error, "FILE:
    FINDING". path, reason and findings as Damaged has them. To refuse such
    documents, convert(..., strict=True), or turn the warning into an error
    with warnings.simplefilter("error", enable4.DamagedWarning)."""

    def __init__(self, message, path=None, reason=None, findings=()):
        super().__init__(message)
        self.path = path
        self.reason = reason
        self.findings = list(findings)


_MODES = {name: (extension, binary) for name, extension, binary in _core.modes()}
# The trace and every view that writes files, under en4's own mode names
# ("layout" is `en4 layout`); info has a call of its own.
_FORMATS = tuple(name for name, (extension, _) in _MODES.items() if extension or name == "trace")
# Not offered, and why: the reason convert(to="raw") raises.
_NOT_OFFERED = {"raw": _core.NO_RAW}


def formats():
    """The names convert() accepts for to=: en4's modes of the same names
    (`en4 NAME FILE` writes what convert(FILE, NAME) returns), all but info,
    which is info(), and raw: librevenge prints its raw listing straight to
    the process's standard output, which a library call cannot capture, so
    it is `en4 raw FILE` only."""
    return list(_FORMATS)


def _check_format(to):
    if to in _NOT_OFFERED:
        raise ValueError(_NOT_OFFERED[to])
    if to not in _FORMATS:
        raise ValueError("unknown format %r; one of: %s" % (to, ", ".join(_FORMATS)))


def _source(source):
    """(is_path, path bytes or the document, the name it is known by)."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return False, source, ""
    if isinstance(source, (str, _os.PathLike)):
        path = _os.fspath(source)
        return True, _os.fsencode(path), _os.fsdecode(path)
    raise TypeError("source must be a path (str or os.PathLike) or bytes, not %s" % type(source).__name__)


def _budget(name, value):
    """A budget keyword's bytes: None (the default) or an int from 0 (no bound)."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be a number of bytes (int), not %s" % (name, type(value).__name__))
    if value < 0 or value >= 1 << 64:
        raise ValueError("%s must be a number of bytes from 0 (no bound), not %d" % (name, value))
    return value


def _run(source, to, encoding, title, fields, any=False, max_output=None, max_memory=None, strict=False,
         headings=True, max_chars=2000, overlap=0):
    is_path, data, name = _source(source)
    date, time = fields if fields is not None else (None, None)
    budget = {"max_output": _budget("max_output", max_output), "max_memory": _budget("max_memory", max_memory),
              "headings": bool(headings), "max_chars": max_chars, "overlap": overlap}
    if is_path:
        if title is None:
            title = _os.path.basename(name) if to != "info" else name
        outcome, output, reason, damage = _core.convert_file(data, to, encoding, _os.fsencode(title), date, time, any,
                                                             strict=strict, **budget)
    else:
        if title is None:
            title = ""
        outcome, output, reason, damage = _core.convert_bytes(data, to, encoding, _os.fsencode(title), date, time, any,
                                                              strict=strict, **budget)
    where = name if is_path else (title or "<bytes>")
    path = name if is_path else None
    if outcome == _core.NOT_THIS_FORMAT and to != "info":
        # The reason is the identification's, or the module's refusal.
        raise NotThisFormat("%s: %s" % (where, reason), path, reason)
    if outcome == _core.UNREADABLE:
        raise UnreadableFile("%s: %s" % (where, reason), path, reason)
    if outcome == _core.HOST_ERROR:
        raise Error("%s: %s" % (where, reason), path, reason)
    if damage is not None:
        # en4's words: "en4: FILE: cut at byte 120, before its end-of-text record".
        cause, found = damage
        told = ("%s: %s" % (where, cause), path, cause, _findings(found))
        if outcome == _core.DAMAGED:
            raise Damaged(*told)
        # Told where convert() was called.
        _warnings.warn(DamagedWarning(*told), stacklevel=3)
    return output


MAX_OUTPUT = _core.DEFAULT_MAX_OUTPUT
MAX_MEMORY = _core.DEFAULT_MAX_MEMORY


def convert(source, to="text", *, encoding="CP437", title=None, any=False, strict=False, max_output=None,
            max_memory=None, headings=True, _fields=None, _raw=False):
    """Converts one document.

    source: a path (str or os.PathLike) or the document's bytes.
    to: one of formats(). "json" gives a dict, a binary view (such as
        "odt") bytes, every other view a str.
    encoding: the documents' DOS code page, any that iconv knows.
    title: the name an HTML page shows; by default the file's name (empty
        for bytes).
    headings: the headings of the README's rule in "md" ('#'), "html"
        (h1-h6), "json" ("heading", with each paragraph's "source" and
        "text" ranges) and "odt"/"fodt" (text:h); False gives the views as
        en4 --no-headings does.
    max_output, max_memory: the work budget in bytes, as en4's --max-output
        and --max-memory (None: MAX_OUTPUT and MAX_MEMORY; 0: no bound). The
        result is held in memory, so it is held to the smaller of max_output
        and half max_memory (a growing result holds two buffers at once).

    any: convert a file whose header passes but whose records are no
        document's (identify() calls it implausible) as the module reads
        it; without it such a file raises NotThisFormat, whose reason says
        why ("not an Enable Word Processor 4.x document (the header passes,
        but ...)").
    strict: a damaged document (cut short, bytes after its end, a font
        table larger than its record) raises Damaged, unconverted; without
        it the view of what was read is returned and a DamagedWarning tells
        the file and the finding, as en4 tells it on standard error. The
        trace is the module's raw view and is not judged, as in en4.

    Raises NotThisFormat for a file of another format, UnreadableFile for
    one that cannot be read, Error when the module fails or the conversion
    exceeds its budget (the reason names the bound), ValueError for an
    unknown format or encoding, an empty encoding name, or a NUL in the
    path or the encoding name (as Python's own file functions do); Damaged
    with strict.
    """
    # _raw: the view's bytes as en4 writes them, undecoded (enable4.batch
    # writes them to files); nothing to do with en4's raw mode.
    _check_format(to)
    output = _run(source, to, encoding, title, _fields, any, max_output, max_memory, strict, headings)
    if _raw or _MODES[to][1]:
        return output
    # A file name that is not UTF-8 comes back as it came in (an HTML title).
    text = output.decode("utf-8", "surrogateescape")
    return _json.loads(text) if to == "json" else text


def chunks(source, *, max_chars=2000, overlap=0, encoding="CP437", headings=True):
    """The document in chunks for search and language-model pipelines, as
    `en4 chunks` writes them: a list of dicts, one a chunk, with the keys of
    schema/chunks.schema.json (id, index, text, headings, paragraphs,
    text_span, source_bytes, code_page).

    source: a path or the document's bytes, as convert() takes it.
    max_chars: the most code points of a chunk (at least 1); a paragraph
        longer than that is cut at a sentence or a blank.
    overlap: paragraphs each chunk repeats of the one before (not across a
        heading).
    headings: cut at headings and name them; False: the paragraphs alone.

    Raises as convert() does; ValueError for a max_chars or overlap out of
    range.
    """
    for name, value, low in (("max_chars", max_chars, 1), ("overlap", overlap, 0)):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
        if not low <= value <= 1 << 30:
            raise ValueError("%s must be from %d to %d, not %d" % (name, low, 1 << 30, value))
    output = _run(source, "chunks", encoding, None, None, headings=headings, max_chars=max_chars, overlap=overlap)
    return [_json.loads(line) for line in output.decode("utf-8").splitlines()]


def info(source, *, title=None):
    """What the module reports about a document: the record of `en4 info --json`.

    A file of another format gives a record with "document": False; a file
    that cannot be read raises UnreadableFile.
    """
    return _json.loads(_run(source, "info", "CP437", title, None).decode("utf-8", "surrogateescape"))


def identify(source):
    """What a file is, as `en4 identify --json` tells it: a dict with "path"
    (the path given; "" for bytes), "verdict" ("document", "damaged",
    "implausible", "not-this-format" or "unreadable"), "findings" (a list of
    {"offset": N, "finding": "..."} in file order), "size", "sha256",
    "document" (True for a document and a damaged one), "moduleAccepts"
    (whether the module takes the header, as an implausible file's is), and
    for a file the module takes its answers: "format", "fileType",
    "filterIdentity", "textStart", "fonts". An unreadable file gives its
    "error" instead of raising. The file is read once.
    """
    is_path, data, name = _source(source)
    text = _core.identify_file(data) if is_path else _core.identify_bytes(data)
    record = _json.loads(text)
    if is_path:
        record["path"] = name
    return record
