import inspect
import warnings

import pytest
from langchain_text_splitters import RecursiveCharacterTextSplitter

import enable4
from conftest import damaged_copy
from enable4.langchain import Enable4Loader


def test_one_document_per_chunk_with_the_chunks_metadata(report):
    expected = enable4.chunks(report, max_chars=300)
    assert len(expected) > 1
    docs = Enable4Loader(str(report), max_chars=300).load()
    sha = enable4.identify(report)["sha256"]
    assert [d.page_content for d in docs] == [c["text"] for c in expected]
    assert ["Introduction", "Purpose of this report"] in [d.metadata["headings"] for d in docs]
    for doc, chunk in zip(docs, expected):
        assert doc.id == chunk["id"]
        m = doc.metadata
        assert (m["source"], m["sha256"], m["verdict"]) == (str(report), sha, "document")
        assert m["headings"] == chunk["headings"]
        assert m["source_bytes"] == chunk["source_bytes"]
        assert m["text_span"] == chunk["text_span"]


def test_lazy_load_yields_before_it_reads_the_next_file(report, tmp_path):
    other = tmp_path / "notes.txt"
    other.write_bytes(b"plain text, no document\n")
    docs = Enable4Loader([report, other], max_chars=300).lazy_load()
    assert inspect.isgenerator(docs)
    first = next(docs)
    assert first.metadata["index"] == 0
    with pytest.raises(enable4.NotThisFormat, match="notes.txt"):
        list(docs)


def test_damaged_bytes_are_loaded_and_told(letter, tmp_path):
    cut = damaged_copy(letter, tmp_path).read_bytes()
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        docs = Enable4Loader(cut, name="cut.ewp").load()
    assert docs and {d.metadata["verdict"] for d in docs} == {"damaged"}
    assert {d.metadata["source"] for d in docs} == {"cut.ewp"}
    assert any(issubclass(w.category, enable4.DamagedWarning) for w in told)


def test_langchains_splitter_keeps_the_metadata(report):
    docs = Enable4Loader(report).load()
    pieces = RecursiveCharacterTextSplitter(chunk_size=120, chunk_overlap=0).split_documents(docs)
    assert len(pieces) > len(docs)
    by_id = {d.metadata["index"]: d for d in docs}
    for piece in pieces:
        whole = by_id[piece.metadata["index"]]
        assert piece.page_content in whole.page_content
        assert piece.metadata["source_bytes"] == whole.metadata["source_bytes"]
        assert piece.metadata["headings"] == whole.metadata["headings"]
