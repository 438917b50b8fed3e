// The one UTF-8 reader and the one escaping loop: what is a well-formed
// sequence, and what HTML, JSON and XML text make of every kind of byte,
// wherever it stands in a run.
#include <gtest/gtest.h>

#include <string>

#include "convert/escape.h"
#include "convert/utf8.h"
#include "convert/xml_text.h"

namespace convert {
namespace {

TEST(Utf8, WellFormedSequencesAndTheirCodePoints) {
    struct Case {
        std::string bytes;
        std::size_t length;  // 0: not a sequence
        char32_t cp;
    } const cases[] = {
        {"A", 1, 'A'},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x94\x80", 3, 0x2500},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\x80", 0, 0},              // a continuation byte alone
        {"\xC0\xAF", 0, 0},          // overlong forms
        {"\xC1\xBF", 0, 0},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xE2\x94", 0, 0},          // cut short by the end
        {"\xE2(\x80", 0, 0},         // a lead byte without its continuations
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        char32_t cp = 0;
        EXPECT_EQ(DecodeUtf8(c.bytes, 0, cp), c.length);
        if (c.length != 0) {
            EXPECT_EQ(cp, c.cp);
        }
        EXPECT_EQ(Utf8SequenceAt(c.bytes, 0), c.length);
    }
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(ValidUtf8("a\xE2\x94\x80\xFF" "b\xED\xA0\x80"), "a\xE2\x94\x80" + fffd + "b" + fffd + fffd + fffd);
    EXPECT_EQ(FirstCodePoint("\xC2\xA0x"), 0xA0u);
    EXPECT_EQ(LastCodePoint("x\xE3\x80\x80"), 0x3000u);
    EXPECT_EQ(CodePointCount("a\xC3\xA9\xE2\x94\x80"), 3u);
}

// A special byte at each place of a run, so that the scans that take eight
// or sixteen bytes at a time miss none, and bytes that need nothing between.
TEST(Escape, EveryByteThatNeedsItWhereverItStands) {
    for (std::size_t at = 0; at < 40; ++at) {
        std::string text(40, 'x');
        text[at] = '<';
        std::string html(40, 'x');
        html.replace(at, 1, "&lt;");
        EXPECT_EQ(EscapeHtml(text), html) << at;
        std::string xml;
        AppendXml(xml, text, false);
        EXPECT_EQ(xml, html) << at;
        // A byte past ASCII stops the XML run too: alone it is not UTF-8.
        text[at] = '\xE9';
        std::string replaced(40, 'x');
        replaced.replace(at, 1, "\xEF\xBF\xBD");
        xml.clear();
        AppendXml(xml, text, true);
        EXPECT_EQ(xml, replaced) << at;
        text[at] = '"';
        std::string json(40, 'x');
        json.replace(at, 1, "\\\"");
        EXPECT_EQ(QuoteJson(text), '"' + json + '"') << at;
    }
    EXPECT_EQ(EscapeHtml("a&b<c>d\"e'f\x01g\x7Fh\xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&#39;f\xEF\xBF\xBDg\xEF\xBF\xBDh\xC3\xA9");
    EXPECT_EQ(QuoteJson("a\"b\\c\nd\x1F" "e\x7F"), "\"a\\\"b\\\\c\\u000ad\\u001fe\\u007f\"");
    // Well-formed sequences stay, one after the other or among ASCII; a
    // byte that is not UTF-8 becomes U+FFFD and the text after it stays.
    EXPECT_EQ(QuoteJson("\xC3\xA9\xE2\x94\x80z\xF0\x9F\x98\x80"), "\"\xC3\xA9\xE2\x94\x80z\xF0\x9F\x98\x80\"");
    EXPECT_EQ(QuoteJson("a\xFF\xC3\xA9\xE2\x94z"), "\"a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBDz\"");
    EXPECT_EQ(QuoteJson(""), "\"\"");
    EXPECT_EQ(EscapeHtml(""), "");
}

TEST(Escape, XmlTextTakesTheSameReader) {
    EXPECT_EQ(XmlText("a\xED\xA0\x80" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    EXPECT_EQ(XmlText("\xC2\x85\xEF\xBF\xBE\t\xC3\xA9"), "\xEF\xBF\xBD\xEF\xBF\xBD\t\xC3\xA9");
    std::string out;
    AppendXml(out, "<&amp;\x01\"", true);
    EXPECT_EQ(out, "&lt;&amp;amp;\xEF\xBF\xBD&quot;");  // a value is text: a reference in it is escaped too
}

}  // namespace
}  // namespace convert
