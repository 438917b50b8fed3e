// en4 docling: the document as a DoclingDocument (docling-core's JSON), so
// that docling's chunkers and exporters take it as one of their own: each
// paragraph a text item, a heading a section_header with its level, each
// item's provenance page 1 and its characters' place in the text view.
#pragma once

#include <memory>
#include <string>

#include "convert/convert.h"

namespace convert {

// title: the document's name; its extension is dropped, as docling names a
// document by its file's stem.
std::unique_ptr<ParagraphSink> MakeDoclingView(Output& out, const std::string& title);

// The mode, for a host's mode table (en4 adds it).
extern const ModeInfo kDoclingMode;

}  // namespace convert
