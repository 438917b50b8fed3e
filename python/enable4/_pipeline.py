"""What the retrieval frameworks' loaders share: one document's chunks, each
with the metadata a retrieval pipeline keeps to cite it (where the file
is, its SHA-256, the headings above the chunk, the bytes of the file it
comes from, and identify's verdict on the file)."""

import os as _os

import enable4 as _enable4

# The verdicts of a file that is converted; identify's others refuse it.
_CONVERTED = ("document", "damaged")


def source_name(source, name=None):
    """How a source is named in metadata: the path as given, or name for bytes."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return name if name is not None else "<bytes>"
    return _os.fsdecode(_os.fspath(source))


def document_chunks(source, *, name=None, max_chars=2000, overlap=0, encoding="CP437", headings=True):
    """(file metadata, chunks) of one document: the file's source, sha256 and
    verdict, and enable4.chunks() of it. A file that is no document raises
    as enable4.convert() does (NotThisFormat, UnreadableFile)."""
    if isinstance(source, (bytearray, memoryview)):
        source = bytes(source)
    found = _enable4.identify(source)
    if found["verdict"] not in _CONVERTED:
        # chunks() raises the right error with en4's words for it.
        _enable4.chunks(source, max_chars=max_chars, overlap=overlap, encoding=encoding, headings=headings)
        raise _enable4.NotThisFormat("%s: %s" % (source_name(source, name), found["verdict"]))
    meta = {"source": source_name(source, name), "sha256": found["sha256"], "verdict": found["verdict"]}
    chunks = _enable4.chunks(source, max_chars=max_chars, overlap=overlap, encoding=encoding, headings=headings)
    return meta, chunks


def chunk_metadata(file_meta, chunk):
    """The metadata of one chunk: the file's, and the chunk's place in it."""
    meta = dict(file_meta)
    meta.update({
        "index": chunk["index"],
        "headings": list(chunk["headings"]),
        "source_bytes": list(chunk["source_bytes"]),
        "text_span": list(chunk["text_span"]),
        "paragraphs": list(chunk["paragraphs"]),
        "code_page": chunk["code_page"],
    })
    return meta
