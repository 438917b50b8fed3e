/*
 * Runs a Python probe over an office document and sorts the tab-separated lines it prints into an
 * OdfDocument. ReadOdf keeps the rows in the order they were printed, so SpanWith and
 * ParagraphWith return the properties of the earliest match.
 */
#include "office_support.h"

#include <sstream>

#include "support.h"

namespace en4test {

namespace {

std::string Find(const std::vector<std::pair<std::string, std::string>>& list, const std::string& text) {
    for (const auto& [props, t] : list) {
        if (t.find(text) != std::string::npos) return props;
    }
    // The sentence returned for a miss names the text sought, so a failed comparison shows what
    // was absent.
    return "(no text \"" + text + "\")";
}

}  // namespace

std::string OdfDocument::SpanWith(const std::string& text) const { return Find(spans, text); }
std::string OdfDocument::ParagraphWith(const std::string& text) const { return Find(paragraphs, text); }

OdfDocument ReadOdf(const std::string& path) {
    RunOptions o;
    o.program = "/usr/bin/python3";
    const Ran r = En4({SourceDir() + "/tests/support/odf_probe.py", path}, o);
    OdfDocument d;
    d.ok = r.status == 0;
    d.error = r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t a = line.find('\t');
        // Without a first tab b is npos too, so one test drops both kinds of short line. Later
        // tabs stay in the text: "span\tbold\tx\ty" gives "bold" and "x\ty".
        const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        const std::string kind = line.substr(0, a);
        std::pair<std::string, std::string> row{line.substr(a + 1, b - a - 1), line.substr(b + 1)};
        if (kind == "member") d.members.emplace_back(row.first, row.second);
        if (kind == "para") d.paragraphs.push_back(std::move(row));
        if (kind == "span") d.spans.push_back(std::move(row));
    }
    // The leading newline ties the match to the start of a line.
    const std::string tag = "\nmimetype\t";
    if (const std::size_t at = r.out.find(tag); at != std::string::npos) {
        const std::size_t from = at + tag.size();
        d.mimetype = r.out.substr(from, r.out.find('\n', from) - from);
    }
    return d;
}

}  // namespace en4test
