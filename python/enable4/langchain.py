"""A LangChain document loader for Enable Word Processor 4.x documents.

    from enable4.langchain import Enable4Loader
    docs = Enable4Loader(["report.ewp", "letter.ewp"], max_chars=1000).load()

One Document per chunk of enable4.chunks(), its id the chunk's ("<sha256 of
the file>:<index>"), its metadata: source (the path), sha256, verdict
("document" or "damaged", as identify() tells it), headings (the headings
above the chunk, outermost first), source_bytes ([start, end) of the file),
text_span ([start, end) of the document's text, in code points), index,
paragraphs and code_page. Needs langchain-core (pip install
enable4[langchain]); importing enable4 alone does not import it.
"""

import os as _os

from langchain_core.document_loaders import BaseLoader
from langchain_core.documents import Document

from . import _pipeline

__all__ = ["Enable4Loader"]


class Enable4Loader(BaseLoader):
    """Loads one or more documents (paths, or bytes), chunk by chunk.

    source: a path, the document's bytes, or a list of them; name: what
    bytes are called in the metadata's source. max_chars, overlap,
    encoding and headings as enable4.chunks() takes them. A file that is
    not a document raises enable4.NotThisFormat (enable4.UnreadableFile
    for one that cannot be read) when the loader comes to it; a damaged
    one is loaded, its verdict "damaged", and a DamagedWarning tells it.
    """

    def __init__(self, source, *, name=None, max_chars=2000, overlap=0, encoding="CP437", headings=True):
        if isinstance(source, (str, bytes, bytearray, memoryview, _os.PathLike)):
            source = [source]
        self.sources = list(source)
        self.name = name
        self.options = {"max_chars": max_chars, "overlap": overlap, "encoding": encoding, "headings": headings}

    def lazy_load(self):
        for source in self.sources:
            meta, chunks = _pipeline.document_chunks(source, name=self.name, **self.options)
            for chunk in chunks:
                yield Document(page_content=chunk["text"], metadata=_pipeline.chunk_metadata(meta, chunk),
                               id=chunk["id"])
