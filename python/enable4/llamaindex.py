"""LlamaIndex's reader and node parser for Enable Word Processor 4.x documents.

    from enable4.llamaindex import Enable4Reader, Enable4NodeParser
    docs = Enable4Reader().load_data("report.ewp")
    nodes = Enable4NodeParser(max_chars=1000).get_nodes_from_documents(docs)

Enable4Reader gives one Document per file: its text the document's text
(enable4.convert(to="text")), its id the file's SHA-256, its metadata
source (the path), file_path, sha256 and verdict ("document" or "damaged").
Enable4NodeParser cuts such a Document into TextNodes, one per chunk of
enable4.chunks(), each linked to the document (SOURCE) and to the chunks
before and after it (PREVIOUS, NEXT); start_char_idx and end_char_idx are
the chunk's place in the Document's text, and the metadata adds headings,
source_bytes, text_span, index, paragraphs and code_page. It reads the
file again, from the Document's source (or file_path, as LlamaIndex's
SimpleDirectoryReader names it). Needs llama-index-core (pip install
enable4[llamaindex]); importing enable4 alone does not import it.
"""

import os as _os

from llama_index.core.node_parser import NodeParser
from llama_index.core.readers.base import BaseReader
from llama_index.core.schema import Document, NodeRelationship, TextNode

import enable4 as _enable4

from . import _pipeline

__all__ = ["Enable4Reader", "Enable4NodeParser"]

# Kept from what embeds or prompts a chunk: bookkeeping, not content.
_NOT_EMBEDDED = ["sha256", "verdict", "source_bytes", "text_span", "paragraphs", "index", "code_page", "file_path"]


class Enable4Reader(BaseReader):
    """One Document per file. encoding: the documents' DOS code page."""

    def __init__(self, encoding="CP437"):
        super().__init__()
        self.encoding = encoding

    def load_data(self, file, extra_info=None, **kwargs):
        path = _os.fsdecode(_os.fspath(file))
        # The conversion first: a file that is none raises with en4's words.
        text = _enable4.convert(path, "text", encoding=self.encoding)
        found = _enable4.identify(path)
        meta = {"source": path, "file_path": path, "sha256": found["sha256"], "verdict": found["verdict"]}
        meta.update(extra_info or {})
        return [Document(text=text, id_=found["sha256"], metadata=meta, excluded_embed_metadata_keys=_NOT_EMBEDDED,
                         excluded_llm_metadata_keys=_NOT_EMBEDDED)]


class Enable4NodeParser(NodeParser):
    """TextNodes of enable4.chunks(), linked previous and next."""

    max_chars: int = 2000
    overlap: int = 0
    encoding: str = "CP437"
    headings: bool = True

    @classmethod
    def class_name(cls):
        return "Enable4NodeParser"

    def _parse_nodes(self, nodes, show_progress=False, **kwargs):
        out = []
        for document in nodes:
            path = document.metadata.get("source") or document.metadata.get("file_path")
            if not path:
                raise ValueError("Enable4NodeParser: document %s names no file (metadata source or file_path)"
                                 % document.node_id)
            meta, chunks = _pipeline.document_chunks(path, max_chars=self.max_chars, overlap=self.overlap,
                                                     encoding=self.encoding, headings=self.headings)
            made = []
            for chunk in chunks:
                node_meta = dict(document.metadata)
                node_meta.update(_pipeline.chunk_metadata(meta, chunk))
                node = TextNode(id_=chunk["id"], text=chunk["text"], metadata=node_meta,
                                start_char_idx=chunk["text_span"][0], end_char_idx=chunk["text_span"][1],
                                excluded_embed_metadata_keys=_NOT_EMBEDDED, excluded_llm_metadata_keys=_NOT_EMBEDDED)
                node.relationships[NodeRelationship.SOURCE] = document.as_related_node_info()
                made.append(node)
            for before, after in zip(made, made[1:]):
                before.relationships[NodeRelationship.NEXT] = after.as_related_node_info()
                after.relationships[NodeRelationship.PREVIOUS] = before.as_related_node_info()
            out.extend(made)
        return out
