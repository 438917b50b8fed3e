import pytest
from llama_index.core import SimpleDirectoryReader
from llama_index.core.node_parser import SentenceSplitter
from llama_index.core.schema import NodeRelationship

import enable4
from enable4.llamaindex import Enable4NodeParser, Enable4Reader


def test_reader_gives_the_documents_text(report):
    (doc,) = Enable4Reader().load_data(report)
    found = enable4.identify(report)
    assert doc.text == enable4.convert(report, "text")
    assert doc.id_ == found["sha256"]
    assert (doc.metadata["source"], doc.metadata["verdict"]) == (str(report), "document")


def test_nodes_are_the_chunks_linked_previous_and_next(report):
    expected = enable4.chunks(report, max_chars=300)
    docs = SimpleDirectoryReader(input_files=[str(report)], file_extractor={".ewp": Enable4Reader()}).load_data()
    nodes = Enable4NodeParser(max_chars=300).get_nodes_from_documents(docs)
    assert [n.text for n in nodes] == [c["text"] for c in expected]
    assert len(nodes) > 2
    for i, (node, chunk) in enumerate(zip(nodes, expected)):
        assert node.node_id == chunk["id"]
        assert node.metadata["headings"] == chunk["headings"]
        assert node.metadata["source_bytes"] == chunk["source_bytes"]
        assert node.metadata["verdict"] == "document"
        assert node.metadata["file_name"] == "report.ewp"  # SimpleDirectoryReader's own, kept
        assert (node.start_char_idx, node.end_char_idx) == tuple(chunk["text_span"])
        assert node.relationships[NodeRelationship.SOURCE].node_id == docs[0].id_
        rel = node.relationships
        assert (NodeRelationship.PREVIOUS in rel) == (i > 0)
        assert (NodeRelationship.NEXT in rel) == (i < len(nodes) - 1)
        if i > 0:
            assert rel[NodeRelationship.PREVIOUS].node_id == nodes[i - 1].node_id
            assert nodes[i - 1].relationships[NodeRelationship.NEXT].node_id == node.node_id
    # Bookkeeping stays out of what is embedded.
    assert "source_bytes" not in nodes[0].get_content(metadata_mode="embed")


def test_llamaindexs_splitter_on_the_readers_document(report):
    (doc,) = Enable4Reader().load_data(report)
    nodes = SentenceSplitter(chunk_size=64, chunk_overlap=0).get_nodes_from_documents([doc])
    assert len(nodes) > 1
    assert all(doc.text[n.start_char_idx:n.end_char_idx] == n.text for n in nodes)
    assert {n.metadata["sha256"] for n in nodes} == {doc.id_}


@pytest.mark.parametrize("name, content, error", [
    ("missing.ewp", None, enable4.UnreadableFile),
    ("notes.ewp", b"plain text\n", enable4.NotThisFormat),
])
def test_reader_refuses_what_is_no_document(tmp_path, name, content, error):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error, match=name):
        Enable4Reader().load_data(path)
