// A document's paragraphs as librevenge text-interface calls, one paragraph
// at a time: the sink behind the office bridge and en4's odt, fodt and raw
// modes. Properties carry their ODF names, so an OdtGenerator writes them as
// they stand.
#pragma once

#include <memory>
#include <string>

#include "convert/sink.h"

namespace librevenge {
class RVNGTextInterface;
}

namespace office {

struct RevengeDocumentInfo {
    std::string title;         // dc:title; none when empty
    std::string generator;     // meta:generator; none when empty
    std::string creationDate;  // meta:creation-date (ISO 8601); none when empty
};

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
// The families its font declaration names, first choice first: Liberation
// Mono has Courier New's metrics, so that a line that fills the width where
// Courier New is missing still fits (a wider fallback wraps it early).
inline constexpr const char* kMonospacedFamilies = "'Courier New', 'Liberation Mono'";

// The property of a tab stop left of the paragraph's indent (a negative
// position, which libodfgen would drop as style:position): the ODF views
// write it as style:position.
inline constexpr const char* kTabPositionLeftOfIndent = "en4:position-left-of-indent";

// Calls document's methods from Begin to End; the caller keeps document
// alive for as long as the sink.
std::unique_ptr<convert::ParagraphSink> MakeRevengeSink(librevenge::RVNGTextInterface& document,
                                               const RevengeDocumentInfo& info);

}  // namespace office
