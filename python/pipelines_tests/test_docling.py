"""en4 docling's DoclingDocument, read by docling-core and chunked by its
HierarchicalChunker."""

import json
import subprocess

import pytest
from docling_core.transforms.chunker.hierarchical_chunker import HierarchicalChunker
from docling_core.types.doc import DocItemLabel, DoclingDocument

from conftest import EN4, SOURCE_DIR

SAMPLES = sorted((SOURCE_DIR / "examples").glob("*.ewp"))


def en4(*args):
    return subprocess.run([str(EN4), *map(str, args)], capture_output=True, check=True).stdout


@pytest.mark.parametrize("sample", SAMPLES, ids=[s.name for s in SAMPLES])
def test_docling_reads_it_and_each_item_cites_the_text(sample):
    doc = DoclingDocument.model_validate_json(en4("docling", sample))
    assert doc.name == sample.stem
    text = en4("text", sample).decode()
    paragraphs = json.loads(en4("json", sample))["paragraphs"]
    spans = []
    for item in doc.texts:
        (prov,) = item.prov
        assert prov.page_no == 1
        start, end = prov.charspan
        # The charspan is the paragraph's place in en4 text, in code points.
        assert text[end] == "\n"
        assert item.text == text[start:end].replace("\f", "").strip(" \t")
        spans.append((start, end))
    assert spans == sorted(spans)
    # Every paragraph with text is an item; a heading a section header of its level.
    lines = text.split("\n")
    wanted = [p.get("heading", 0) for p, line in zip(paragraphs, lines) if line.replace("\f", "").strip(" \t")]
    assert [getattr(i, "level", 0) if i.label == DocItemLabel.SECTION_HEADER else 0 for i in doc.texts] == wanted


def test_hierarchical_chunker_follows_our_headings():
    sample = SOURCE_DIR / "examples" / "report.ewp"
    doc = DoclingDocument.model_validate_json(en4("docling", sample))
    # The headings above each body item, outermost first, from en4 json.
    above, expected = [], []
    lines = en4("text", sample).decode().split("\n")
    for p, line in zip(json.loads(en4("json", sample))["paragraphs"], lines):
        words = line.replace("\f", "").strip(" \t")
        if not words:
            continue
        level = p.get("heading", 0)
        if level:
            above = [h for h in above if h[0] < level] + [(level, words)]
        else:
            expected.append((words, [h for _, h in above] or None))
    chunks = [(c.text, c.meta.headings) for c in HierarchicalChunker().chunk(doc)]
    assert chunks == expected
