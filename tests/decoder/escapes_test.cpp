// Escapes inside text lines: format sub-codes with their look-ahead and
// put-back, attributes, fonts, alignment, repeat and space runs, and the
// outline mark. Each body ends in "xy", which comes out whole only when the
// escape before it took exactly its own bytes.
#include <gtest/gtest.h>

#include "trace_support.h"

namespace dectest {
namespace {

struct Case {
    const char* name;
    Bytes body;             // after the opening sub-code 0xFF unless `opening` is set
    std::string expected;   // the calls of the line before its break
    int opening = 0xFF;
};

Bytes Line(const Case& c) { return TextRecord(0x04, 0x00, Raw({c.opening}) + c.body + "xy"); }

void CheckAll(const std::vector<Case>& cases, const Document& prefix = Document(), const std::string& start = "") {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = prefix;
        EXPECT_EQ(Trace(doc.Append(Line(c)).End()),
                  Opened() + FreshRead() + start + c.expected + Chars("xy") + Break() + EndOfText());
    }
}

TEST(Escapes, AttributesGoOffForTheOldByteThenOnForTheNew) {
    CheckAll({
        {"0x04 then 0x48", Raw({0xF8, 0x48}), Attribute(SO_ATTR_BOLD, 1) + Attribute(SO_ATTR_BOLD, 0) + Attribute(SO_ATTR_UNDERLINE, 1) + Attribute(SO_ATTR_ITALIC, 1), 0x04},
        {"0xC0 then 0x01: 10 and 11 off, nothing on", Raw({0xF8, 0x01}), Attribute(SO_ATTR_SUBSCRIPT, 1) + Attribute(SO_ATTR_SUBSCRIPT, 0) + Attribute(SO_ATTR_SUPERSCRIPT, 0), 0xC0},
        {"the same byte again", Raw({0xF8, 0x08}), Attribute(SO_ATTR_UNDERLINE, 1) + Attribute(SO_ATTR_UNDERLINE, 0) + Attribute(SO_ATTR_UNDERLINE, 1), 0x08},
        {"0xCC on", Raw({}), Attribute(SO_ATTR_BOLD, 1) + Attribute(SO_ATTR_UNDERLINE, 1) + Attribute(SO_ATTR_SUBSCRIPT, 1), 0xCC},
        {"0x80 on and off", Raw({0xF8, 0x10}), Attribute(SO_ATTR_SUPERSCRIPT, 1) + Attribute(SO_ATTR_SUPERSCRIPT, 0), 0x80},
        {"0x40 on and off", Raw({0xF8, 0x33}), Attribute(SO_ATTR_ITALIC, 1) + Attribute(SO_ATTR_ITALIC, 0), 0x40},
        {"0xDF is the last attribute byte", Raw({0xF8, 0xDF}), Attribute(SO_ATTR_BOLD, 1) + Attribute(SO_ATTR_BOLD, 0) + Attribute(SO_ATTR_BOLD, 1) + Attribute(SO_ATTR_UNDERLINE, 1) + Attribute(SO_ATTR_SUBSCRIPT, 1), 0x04},
        {"0x10 after 0x10 sends nothing", Raw({0xF8, 0x10}), "", 0x10},
        {"0x23 is an attribute byte here, not an outline mark", Raw({0xF8, 0x23}), "", 0x10},
    });
}

TEST(Escapes, FontChangeSendsTheEntryOnce) {
    const Document fonts = Document().Fonts({{11, 100}, {12, 125}, {13, -125}, {14, 240}});
    CheckAll(
        {
            {"font 0 is already current", Raw({0xF8, 0xE6, 0x00}), ""},
            {"font 2, size -125 / 10 = -12 as u16", Raw({0xF8, 0xE6, 0x02}), FontNumber(13) + FontSize(65524)},
            {"font 1 twice", Raw({0xF8, 0xE6, 0x01, 0xF8, 0xE6, 0x01}), FontNumber(12) + FontSize(12)},
            {"back to font 0", Raw({0xF8, 0xE6, 0x03, 0xF8, 0xE6, 0x00}),
             FontNumber(14) + FontSize(24) + FontNumber(11) + FontSize(10)},
            {"an index above 98 is ignored", Raw({0xF8, 0xE6, 0x63, 0xF8, 0xE6, 0xFF}), ""},
            {"an empty entry is still sent", Raw({0xF8, 0xE6, 0x62}), FontNumber(0) + FontSize(0)},
        },
        fonts);
    // The current font is kept across records and is not restated.
    EXPECT_EQ(Trace(Document(fonts).Append(Line({"", Raw({0xF8, 0xE6, 0x01}), ""})).Append(Line({"", Raw({0xF8, 0xE6, 0x01}), ""})).End()),
              Opened() + FreshRead() + FontNumber(12) + FontSize(12) + Chars("xy") + Break() + Chars("xy") + Break() +
                  EndOfText());
}

// The line alignment lasts to the line end, where the ruler's is sent again
// whatever the value was.
TEST(Escapes, AlignmentChange) {
    for (auto [value, sent] : {std::pair{0, Align(SO_ALIGN_RIGHT)}, {1, Align(SO_ALIGN_CENTER)}, {5, std::string()}}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Trace(Document().Append(Line({"", Raw({0xF8, 0xE7, value}), ""})).End()),
                  Opened() + FreshRead() + sent + Chars("xy") + Break() + Align(SO_ALIGN_LEFT) + EndOfText());
    }
}

// Bytes only looked at are put back and read again as text.
TEST(Escapes, LookAheadAndToggle) {
    CheckAll({
        {"look-ahead takes a 4", Raw({0xF8, 0x00, 0x04, 'A'}), Chars("A")},
        {"look-ahead puts back other bytes", Raw({0xF8, 0x00, 'A'}), Chars("A")},
        {"look-ahead puts back an escape", Raw({0xF8, 0x00, 0xF4, 0x02, 'q'}), Chars("qq")},
        {"toggle on and off", Raw({0xF8, 0xFD, 0x04, 'O', 0xF8, 0xFD, 0x04, 'O'}), Attribute(SO_ATTR_STRIKE, 1) + Attribute(SO_ATTR_STRIKE, 0)},
        {"toggle puts both bytes back", Raw({0xF8, 0xFD, 0x04, 'P'}), Char(4) + Chars("P")},
        {"toggle needs the 4 first", Raw({0xF8, 0xFD, 'O', 0x04}), Chars("O") + Char(4)},
        {"toggle puts back a tab", Raw({0xF8, 0xFD, 0x09, 'O'}), Tab() + Chars("O")},
    });
    // The toggle state lives on from record to record.
    const Bytes toggle = TextRecord(0x04, 0, Raw({0xFF, 0xF8, 0xFD, 0x04, 'O', 'x', 'y'}));
    EXPECT_EQ(Trace(Document().Append(toggle + toggle).End()),
              Opened() + FreshRead() + Attribute(SO_ATTR_STRIKE, 1) + Chars("xy") + Break() + Attribute(SO_ATTR_STRIKE, 0) + Chars("xy") + Break() +
                  EndOfText());
}

// Every sub-code from 0xE0 up other than the ones with their own actions
// either skips its operand bytes or takes nothing more: how many, sub-code
// by sub-code.
TEST(Escapes, SubcodesWithoutAction) {
    struct Subcode {
        int code;
        int operands;
    };
    const Subcode subcodes[] = {
        {0xE0, 1}, {0xE1, 1}, {0xE2, 1}, {0xE3, 1}, {0xE4, 1}, {0xE5, 1},
        {0xE8, 0}, {0xE9, 0}, {0xEA, 1}, {0xEB, 0}, {0xEC, 0}, {0xED, 0},
        {0xEE, 0}, {0xEF, 0}, {0xF0, 2}, {0xF1, 0}, {0xF2, 0}, {0xF3, 0},
        {0xF4, 0}, {0xF5, 0}, {0xF6, 0}, {0xF7, 0}, {0xF8, 0}, {0xF9, 0},
        {0xFA, 0}, {0xFB, 0}, {0xFC, 0}, {0xFE, 0}, {0xFF, 0},
    };
    for (const Subcode& c : subcodes) {
        SCOPED_TRACE(c.code);
        const std::string after = std::string("pq").substr(static_cast<std::size_t>(c.operands));
        CheckAll({{"skipped", Raw({0xF8, c.code, 'p', 'q'}), Chars(c.operands == 2 ? "" : after)}});
        // The same sub-code opening the record.
        CheckAll({{"opening", Raw({'p', 'q'}), Chars(c.operands == 2 ? "" : after), c.code}});
    }
}

TEST(Escapes, RepeatAndSpaceRuns) {
    CheckAll({
        {"three A", Raw({0xF4, 3, 'A'}), Chars("AAA")},
        {"two tabs", Raw({0xF4, 2, 0x09}), Tab() + Tab()},
        {"count 0", Raw({0xF4, 0, 'A'}), ""},
        {"specials repeat as characters", Raw({0xF4, 2, 0xC4, 0xF4, 1, 0x07, 0xF4, 1, 0xF8}), Char(0xC4) + Char(0xC4) + Char(7) + Char(0xF8)},
        {"escapes repeat as characters", Raw({0xF4, 2, '#', 0xF4, 1, '%', 0xF4, 1, 0xF4}), Chars("##%") + Char(0xF4)},
        {"255 of them", Raw({0xF4, 255, 'z'}), Chars(Bytes(255, 'z'))},
        {"four spaces", Raw({0xF5, 4}), Chars("    ")},
        {"no spaces", Raw({0xF5, 0}), ""},
        {"a space run then a hyphen", Raw({0xF5, 1, '-'}), Chars(" -")},
    });
}

// Left 0, right 65, a type-1 tab at 5 and an outline tab at 10.
Document OutlineRuler() { return Document().Ruler(Raw({'L', 0xF4, 4, '-', 'T', 0xF4, 4, '-', '1', 0xF4, 54, '-', 'R'})); }
std::string OutlineFormat() { return Format(0, 65, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 720}, {SO_TAB_LEFT, 0, 1440}}); }

TEST(Escapes, OutlineMark) {
    CheckAll(
        {
            {"after a tab: hanging indent from the tab stops", Raw({0x09, '#', ' ', 'w'}),
             Tab() + Indents(720, 1440, -1584) + Chars("w")},
            {"without a tab: no indent, the space still taken", Raw({'#', ' ', 'w'}), Chars("w")},
            {"no space after the mark: nothing more taken", Raw({'#', 'A'}), Chars("A")},
            {"repeated tabs count", Raw({0xF4, 1, 0x09, '#', ' '}), Tab() + Indents(720, 1440, -1584)},
            {"two tabs read entries 1 and 2", Raw({0x09, 0x09, '#', 'w'}), Tab() + Tab() + Indents(1440, 1440, -144) + Chars("w")},
            {"a mark stops the space runs", Raw({'#', ' ', 0xF5, 3, 'w'}), Chars("w")},
            {"the outline ruler stops them too", Raw({0xF5, 3, 'w'}), Chars("w")},
        },
        OutlineRuler(), OutlineFormat());
    CheckAll({{"under a ruler without outline tab", Raw({'#', ' ', 'w'}), Chars("# w")}});
}

// A mark made under an outline ruler keeps space runs silent under the next
// ruler until a paragraph break.
TEST(Escapes, OutlineMarkLastsToTheParagraphBreak) {
    const Bytes marked = TextRecord(0x00, 0x10, Raw({0xFF, '#', ' ', 'a', 'b'}));
    const Bytes spaces = TextRecord(0x04, 0x00, Raw({0xFF, 0xF5, 2, 'c', 'd'}));
    Document doc = OutlineRuler();
    doc.Append(marked).Ruler("T").Append(spaces).Append(spaces).End();
    EXPECT_EQ(Trace(doc), Opened() + FreshRead() + OutlineFormat() + Chars("ab ") + Format(0, 65, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}}) +
                              Chars("cd") + Break() + Chars("  cd") + Break() + EndOfText());
}

// With a full table of 60 tabs the mark reads entries T - 1 and T for T up to
// 59; from 60 on it sends no indent, also when the count passes 65535.
TEST(Escapes, OutlineMarkTabCountLimits) {
    Bytes codes = "1";
    codes += Bytes(59, 'T');
    std::vector<TabLine> tabs;
    for (int i = 0; i < 60; ++i) tabs.push_back({SO_TAB_LEFT, 0, i * 144});
    const std::string start = Format(0, 0, SO_ALIGN_LEFT, tabs);
    auto tabsOut = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += Tab();
        return out;
    };
    CheckAll(
        {
            {"59 tabs", Raw({0xF4, 59, 0x09, '#', ' '}), tabsOut(59) + Indents(58 * 144, 10800, -60 * 144)},
            {"60 tabs", Raw({0xF4, 60, 0x09, '#', ' '}), tabsOut(60)},
        },
        Document().Ruler(codes), start);
    Bytes many;
    for (int i = 0; i < 257; ++i) many += Raw({0xF4, 255, 0x09});
    many += Raw({0xF4, 2, 0x09});  // 65537 tabs: one more than 65536
    CheckAll({{"65537 tabs", many + Raw({'#', ' '}), tabsOut(65537)}}, Document().Ruler(codes), start);
}

}  // namespace
}  // namespace dectest
