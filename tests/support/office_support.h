// Reading what the office modes write, as an office suite reads it: the
// package's members and every paragraph and span with its resolved style
// (tests/support/odf_probe.py, run with Debian's Python).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace en4test {

struct OdfDocument {
    bool ok = false;       // every XML stream parsed
    std::string error;     // why not
    std::vector<std::pair<std::string, std::string>> members;  // name, stored|deflated
    std::string mimetype;
    std::vector<std::pair<std::string, std::string>> paragraphs;  // properties, text
    std::vector<std::pair<std::string, std::string>> spans;       // properties, text
    // The properties of the first span (or paragraph) whose text holds text.
    std::string SpanWith(const std::string& text) const;
    std::string ParagraphWith(const std::string& text) const;
};

OdfDocument ReadOdf(const std::string& path);

}  // namespace en4test
