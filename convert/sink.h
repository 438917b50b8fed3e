// The views of a document are sinks of one ParagraphAssembler: each is told
// when the document opens, handed every paragraph as it ends, and told when
// the document is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/paragraph.h"
#include "enable4/filter/en4_filter.h"

namespace convert {

struct FontInfo {
    int index = 0;
    std::uint32_t number = 0;
    std::int32_t size = 0;  // the stored 16-bit size taken as signed
};

// What is known once the document is open and its section read.
struct DocumentStart {
    std::string formatName;
    std::uint32_t fileType = 0;
    std::int32_t textStart = 0;
    std::vector<FontInfo> fonts;
    // The file's size as the host has it (-1 unknown): no byte range of a
    // view goes past it.
    std::int64_t fileSize = -1;
};

DocumentStart StartOf(const FileIdentity& identity, const En4Save& save);

class ParagraphSink {
public:
    virtual ~ParagraphSink() = default;
    virtual void Begin(const DocumentStart& /*start*/) {}
    virtual void ParagraphOut(const Paragraph& paragraph) = 0;
    // After the last paragraph, whether the document was read to its end or
    // stopped short of it.
    virtual void End(const Counts& /*counts*/) {}
    // Why the view could not write its output, once the document is over;
    // empty when it could (a failed write to the Output shows there).
    virtual std::string Failure() const { return {}; }
    // The view stopped at its work budget (what it holds, or what it would
    // write where its Output does not count it): Failure() names the bound,
    // and it is handed nothing more.
    virtual bool OverBudget() const { return false; }
    // The sink reads Paragraph::textStart, or Paragraph::anchors: the
    // assembler counts and notes them only for a sink that does.
    virtual bool WantsTextPositions() const { return false; }
    virtual bool WantsAnchors() const { return false; }
    // The sink reads Paragraph::heading. One that does not (plain and
    // laid-out text) is spared the judging, and gets each paragraph as it
    // ends rather than after the body text that decides a candidate.
    virtual bool WantsHeadings() const { return true; }
};

}  // namespace convert
