// The host program's three views of a document: plain text, a standalone
// HTML page, and a summary (text or JSON).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "en4/model.h"

namespace en4 {

// One line per paragraph; tabs as tabs, page breaks as form feeds.
std::string RenderText(const Document& doc);

// A standalone HTML5 page. Every character of the document, and the title,
// is escaped: no text of a file can become markup.
std::string RenderHtml(const Document& doc, const std::string& title);

struct FontInfo {
    int index = 0;
    std::uint32_t number = 0;
    std::int32_t size = 0; // the stored 16-bit size taken as signed
};

struct InfoRecord {
    std::string file;
    std::string error;  // set when the file could not be read
    bool document = false;
    std::string formatName;
    std::uint32_t fileType = 0;
    std::uint32_t filterId = 0;
    std::int32_t textStart = 0;
    std::vector<FontInfo> fonts;
    Counts counts;
};

std::string RenderInfoText(const std::vector<InfoRecord>& records);
std::string RenderInfoJson(const std::vector<InfoRecord>& records);

// Exposed for the tests: HTML escaping and JSON string quoting.
std::string EscapeHtml(const std::string& text);
std::string QuoteJson(const std::string& text);

}  // namespace en4
