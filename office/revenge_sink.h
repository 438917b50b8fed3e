// A document's paragraphs as librevenge text-interface calls, one paragraph
// at a time: the sink behind the office bridge and en4's odt, fodt and raw
// modes. Properties carry their ODF names, so an ODF writer (en4's own,
// office/odf_writer.h, or libodfgen's OdtGenerator behind the bridge) writes
// them as they stand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/sink.h"

namespace librevenge {
class RVNGTextInterface;
}

namespace office {

struct RevengeDocumentInfo {
    std::string title;         // dc:title; none when empty
    std::string generator;     // meta:generator; none when empty
    std::string creationDate;  // meta:creation-date (ISO 8601); none when empty
    // A heading paragraph (Paragraph::heading) opens with its
    // text:outline-level, which an ODF generator writes as a text:h.
    bool headings = true;
};

// What the office views say of a document converted with ctx: the title,
// en4 as the generator, the moment of the conversion as its creation date,
// headings as ctx has them. en4's views and the page's package both.
RevengeDocumentInfo DocumentInfoOf(const convert::Context& ctx, const std::string& title);

// The page geometry the calls describe: US Letter, half-inch side margins,
// so the ruler's 75 columns of a tenth of an inch are the text width, and
// inch margins at the top and the bottom.
inline constexpr double kPageWidthInches = 8.5;
inline constexpr double kPageHeightInches = 11.0;
inline constexpr double kSideMarginInches = 0.5;
inline constexpr double kTopBottomMarginInches = 1.0;
// The format's font table holds numbers and sizes, not names: text is set in
// a monospaced face whose cells are one column wide at 12 points.
inline constexpr const char* kMonospacedFont = "Courier New";
// Its declaration names that one family, as a fixed-pitch face of the
// generic family "modern": a list of families would reach a DOCX export as
// one font name no font has ("Courier New;Liberation Mono"), and Word would
// set the text in a proportional fallback. Where Courier New is missing,
// fontconfig and LibreOffice's own table stand Liberation Mono in for it,
// which has its metrics, so lines that fill the width still fit.
inline constexpr const char* kMonospacedFamily = "'Courier New'";

// What the calls a sink makes may cost, in bytes: the raw listing writes a
// line for each. Past the limit the sink makes no more calls and stops at
// its work budget (ParagraphSink::OverBudget); others that hold for the
// same document (the ODF views' styles) count into a budget of their own.
struct CallBudget {
    std::uint64_t limit = 0;       // 0: no bound
    std::uint64_t perElement = 0;  // a tab, a space element, a paragraph
    std::uint64_t perRun = 0;      // a span and the call of its text, the text's bytes besides
    std::uint64_t used = 0;
    const char* what = "the document";  // what the reason names
    bool over() const { return limit != 0 && used > limit; }
    void Count(std::uint64_t bytes) { used += bytes; }
    std::string Reason() const;
};

// A document that takes each text as it stands, where insertText would
// cost a librevenge string (an allocation, a copy and a walk) for each: the
// ODF views' writer.
class TextTaker {
public:
    virtual void TakeText(std::string_view text) = 0;

protected:
    ~TextTaker() = default;
};

// Calls document's methods from Begin to End (its texts to text instead,
// when given); the caller keeps document, budget and text (each may be
// null but document) alive for as long as the sink.
std::unique_ptr<convert::ParagraphSink> MakeRevengeSink(librevenge::RVNGTextInterface& document,
                                               const RevengeDocumentInfo& info, CallBudget* budget = nullptr,
                                               TextTaker* text = nullptr);

}  // namespace office
