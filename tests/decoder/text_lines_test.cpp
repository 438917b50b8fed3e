// Text records: the byte table, the last body byte, line ends, the
// paragraph-break rule and the record classes.
#include <gtest/gtest.h>

#include "trace_support.h"

namespace dectest {
namespace {

struct Case {
    const char* name;
    Bytes records;          // between the header and the end-of-text record
    std::string expected;   // between the first read's start and its end
};

void CheckAll(const std::vector<Case>& cases, const std::string& start = FreshRead()) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trace(Document().Append(c.records).End()), Opened() + start + c.expected + EndOfText());
    }
}

// A line that ends its paragraph, opened by the sub-code 0xFF (no action).
Bytes Para(std::initializer_list<int> afterSubcode) { return TextRecord(0x04, 0x00, Raw({0xFF}) + Raw(afterSubcode)); }

TEST(TextLines, MatchesTheHostProgramsExample) {
    const std::string expected =
        "> VwStreamOpen 0\n"
        "SOSectionOut 0 0 0\n"
        "> VwStreamSection 0\n"
        "SOPropOut 13 0 10800 0\n"
        "SOPropOut 12 1 0 0\n"
        "SOPropOut 21 0 0 0\n"
        "SOPropOut 23 0 0 0\n"
        "SOSpacingOut 2 240 0 0\n"
        "SOCharOut 72\n"
        "SOCharOut 105\n"
        "SOBreakOut 1 0\n"
        "SOBreakOut 2 0\n"
        "> VwStreamRead 65535\n";
    EXPECT_EQ(Trace(Document().Text("Hi").End()), expected);
}

// The last body byte is sent only when the read after a plain character
// fetches it (a tab there is dropped); after anything else it is dropped, so
// no escape ever opens on it.
TEST(TextLines, LastBodyByte) {
    CheckAll({
        {"three letters", Para({'a', 'b', 'c'}), Chars("abc") + Break()},
        {"tab then letter", Para({'a', 0x09, 'b'}), Chars("a") + Tab() + Break()},
        {"letter then tab", Para({'a', 'b', 0x09}), Chars("ab") + Break()},
        {"hyphen then letter", Para({'a', '-', 'b'}), Chars("a-") + Break()},
        {"hash last", Para({'a', 'b', '#'}), Chars("ab#") + Break()},
        {"percent last", Para({'a', 'b', '%'}), Chars("ab%") + Break()},
        {"format escape last", Para({'a', 'b', 0xF8}), Chars("ab") + Char(0xF8) + Break()},
        {"repeat last", Para({'a', 0xF4}), Chars("a") + Char(0xF4) + Break()},
        {"byte 7 last", Para({'a', 0x07}), Chars("a") + Char(7) + Break()},
        {"byte C4 last", Para({'a', 0xC4}), Chars("a") + Char(0xC4) + Break()},
        {"byte 7 then letter", Para({'a', 0x07, 'b'}), Chars("a") + Special(SO_SPECIAL_BYTE07) + Break()},
        {"byte C4 then letter", Para({0xC4, 'b'}), Special(SO_SPECIAL_BYTEC4) + Break()},
        {"control byte then letter", Para({'a', 0x01, 'b'}), Chars("a") + Char(1) + Break()},
        {"DEL is not printable", Para({'a', 0x7F, 'b'}), Chars("a") + Char(0x7F) + Break()},
        {"tilde is printable", Para({'a', 0x7E, 'b'}), Chars("a~b") + Break()},
        {"space is printable", Para({' ', 'b'}), Chars(" b") + Break()},
        {"high byte then letter", Para({0xE9, 'b'}), Char(0xE9) + Break()},
        {"two tabs", Para({0x09, 0x09}), Tab() + Break()},
        {"sub-code alone", Para({}), Break()},
        {"letter alone", Para({'a'}), Break()},
    });
}

// Lines far longer than the buffer, so that runs of plain characters meet
// the buffer's end at every offset of the line: each byte after a plain one
// is still read by its own rule, whether it is plain, opens something or is
// the body's last.
TEST(TextLines, LinesLongerThanTheBuffer) {
    Bytes words;
    while (words.size() < 2500) words += "plain words, ";
    struct LongCase {
        const char* name;
        Bytes body;
        std::string expected;
    };
    const std::vector<LongCase> cases = {
        {"all plain, last sent", words + "z", Chars(words) + Chars("z")},
        {"tab inside, tab last dropped", words + "\x09" + words + "\x09",
         Chars(words) + Tab() + Chars(words)},
        {"hyphen, then the last dropped", words + "-z", Chars(words) + Chars("-")},
        {"space run inside, escape byte last", words + "\xF5\x02" + words + "\xF8",
         Chars(words) + Chars("  ") + Chars(words) + Char(0xF8)},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes doc = Document().Append(TextRecord(0x04, 0x00, Raw({0xFF}) + c.body)).End().bytes();
        const std::string expected = Opened() + FreshRead() + c.expected + Break() + EndOfText();
        for (std::uint32_t perRead : {0u, 1u, 7u, 1000u}) {
            SCOPED_TRACE(perRead);
            RunOptions o;
            o.bufferKb = 1;
            o.file.maxPerRead = perRead;
            EXPECT_EQ(Trace(doc, o), expected);
        }
    }
}

// The opening byte of a text record is always a format sub-code.
TEST(TextLines, FirstBodyByteIsASubcode) {
    CheckAll({
        {"A sets attributes 0x41", TextRecord(0x04, 0, Raw({'A', 'b', 'c'})), Attribute(SO_ATTR_ITALIC, 1) + Chars("bc") + Break()},
        {"0x10 sends nothing", TextRecord(0x04, 0, Raw({0x10, 'b', 'c'})), Chars("bc") + Break()},
        {"font sub-code takes its operand", TextRecord(0x04, 0, Raw({0xE6, 0x00, 'b', 'c'})), Chars("bc") + Break()},
        {"look-ahead puts back", TextRecord(0x04, 0, Raw({0x00, 'b', 'c'})), Chars("bc") + Break()},
        {"look-ahead takes a 4", TextRecord(0x04, 0, Raw({0x00, 0x04, 'b', 'c'})), Chars("bc") + Break()},
    });
}

// Line ends of the same body under each flags and kind byte.
TEST(TextLines, LineEnds) {
    const Bytes ab = Raw({0xFF, 'a', 'b'});
    CheckAll({
        {"soft: kind 0x10", TextRecord(0x00, 0x10, ab), Chars("ab ")},
        {"soft: kind 0x30 masks to 0x10", TextRecord(0x00, 0x30, ab), Chars("ab ")},
        {"hard: flags 0x04 with kind 0x10", TextRecord(0x04, 0x10, ab), Chars("ab") + Break()},
        {"hard: flags 0x14", TextRecord(0x14, 0x00, ab), Chars("ab") + Break()},
        // Margins 0 and 0: the width rule does not hold.
        {"decided: flags 0x10 is ignored", TextRecord(0x10, 0x00, ab), Chars("ab")},
        {"decided: kind 0x25 masks to 0", TextRecord(0x00, 0x25, ab), Chars("ab")},
    });
}

// A ruler with left margin 0 and right margin 65.
Bytes Margins0To65() { return RecordsOf(Document(0).Ruler(Raw({'L', 0xF4, 64, '-', 'R'}))); }
std::string Format0To65() { return Format(0, 65, SO_ALIGN_LEFT); }

Bytes DecidedLine(int length, char fill = 'a') {
    return TextRecord(0x00, 0x00, Raw({0xFF}) + Bytes(static_cast<std::size_t>(length - 1), fill));
}

TEST(TextLines, WidthRuleAndForcedBreak) {
    const Bytes forced = RecordsOf(Document(0).ForcedBreak());
    CheckAll({
        // 0 + 54 + 10 < 65 ends the paragraph; 0 + 55 + 10 does not.
        {"54 bytes end a paragraph", Margins0To65() + DecidedLine(54), Format0To65() + Chars(Bytes(53, 'a')) + Break()},
        {"55 bytes do not", Margins0To65() + DecidedLine(55), Format0To65() + Chars(Bytes(54, 'a'))},
        {"a forced break ends the next decided line",
         Margins0To65() + forced + DecidedLine(55) + DecidedLine(55, 'b'),
         Format0To65() + Chars(Bytes(54, 'a')) + Break() + Chars(Bytes(54, 'b'))},
        {"an empty record keeps the forced break pending",
         Margins0To65() + forced + Raw({0, 0, 4, 0}) + TextRecord(0, 0x10, Raw({0xFF, 'x', 'y'})) + DecidedLine(55) +
             DecidedLine(55, 'b'),
         Format0To65() + Break() + Chars("xy ") + Chars(Bytes(54, 'a')) + Break() + Chars(Bytes(54, 'b'))},
        {"a soft line end leaves it pending", Margins0To65() + forced + TextRecord(0, 0x10, Raw({0xFF, 'x', 'y'})) +
                                                  DecidedLine(55),
         Format0To65() + Chars("xy ") + Chars(Bytes(54, 'a')) + Break()},
    });
}

// An outline ruler (left 0, right 65, an outline tab at column 1).
TEST(TextLines, OutlineMarkSuspendsTheWidthRuleUntilABreak) {
    const Bytes ruler = RecordsOf(Document(0).Ruler(Raw({'L', '1', 0xF4, 63, '-', 'R'})));
    const std::string format = Format(0, 65, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 144}});
    const Bytes marked = TextRecord(0, 0, Raw({0xFF, '#', ' '}) + Bytes(51, 'a'));  // 54 bytes
    const Bytes forced = RecordsOf(Document(0).ForcedBreak());
    CheckAll({
        {"marked line of 54", ruler + marked + DecidedLine(54, 'b') + forced + DecidedLine(54, 'c') + DecidedLine(54, 'd'),
         format + Chars(Bytes(51, 'a')) + Chars(Bytes(53, 'b')) + Chars(Bytes(53, 'c')) + Break() +
             Chars(Bytes(53, 'd')) + Break()},
        {"an empty record does not clear the mark", ruler + marked + Raw({0, 0, 4, 0}) + DecidedLine(54, 'b'),
         format + Chars(Bytes(51, 'a')) + Break() + Chars(Bytes(53, 'b'))},
    });
}

// The alignment escape holds until the next line end that takes the
// paragraph-break test; a soft line end is not one.
TEST(TextLines, AlignmentIsSentAgainAtTheNextHardLineEnd) {
    CheckAll({
        {"after the break", TextRecord(0x04, 0, Raw({0xFF, 0xF8, 0xE7, 0x00, 'x', 'y'})),
         Align(SO_ALIGN_RIGHT) + Chars("xy") + Break() + Align(SO_ALIGN_LEFT)},
        {"without a break", TextRecord(0x00, 0, Raw({0xFF, 0xF8, 0xE7, 0x01, 'x', 'y'})), Align(SO_ALIGN_CENTER) + Chars("xy") + Align(SO_ALIGN_LEFT)},
        {"not at a soft end", TextRecord(0x00, 0x10, Raw({0xFF, 0xF8, 0xE7, 0x01, 'x', 'y'})) + Para({'z', 'w'}),
         Align(SO_ALIGN_CENTER) + Chars("xy ") + Chars("zw") + Break() + Align(SO_ALIGN_LEFT)},
        {"once only", TextRecord(0x04, 0, Raw({0xFF, 0xF8, 0xE7, 0x05, 'x', 'y'})) + Para({'z', 'w'}),
         Chars("xy") + Break() + Align(SO_ALIGN_LEFT) + Chars("zw") + Break()},
    });
}

// One body under each header: as a command it sends a page break, as a
// ruler it is the codes "cm" (no tab, no margin), as text the sub-code 0x02
// and the bytes 00 'c' 'm' 'd' 0A, and passed over it sends nothing.
TEST(TextLines, RecordClasses) {
    const Bytes body = Raw({0x02, 0x00, 'c', 'm', 'd', 0x0A, 0x0A});
    const std::string asText = Char(0) + Chars("cmd") + Char(0x0A);
    const std::string asRuler = Format(0, 0, SO_ALIGN_LEFT);
    const std::string asCommand = Special(SO_SPECIAL_PAGE_BREAK);
    CheckAll({
        {"ruler 08/00", TextRecord(0x08, 0x00, body), asRuler},
        {"ruler 0C/10", TextRecord(0x0C, 0x10, body), asRuler},
        {"ruler takes precedence over class 4: C8/48", TextRecord(0xC8, 0x48, body), asRuler},
        {"08 with kind 02 is passed over", TextRecord(0x08, 0x02, body), ""},
        {"command C0/48", TextRecord(0xC0, 0x48, body), asCommand},
        {"command after masking D0/CD", TextRecord(0xD0, 0xCD, body), asCommand},
        {"40/48 is passed over", TextRecord(0x40, 0x48, body), ""},
        {"C0/08 is passed over", TextRecord(0xC0, 0x08, body), ""},
        {"flags 01 is passed over", TextRecord(0x01, 0x00, body), ""},
        {"kind 08 is passed over", TextRecord(0x00, 0x08, body), ""},
        {"kind 40 is passed over", TextRecord(0x00, 0x40, body), ""},
        {"text 04/00", TextRecord(0x04, 0x00, body), asText + Break()},
        {"text 10/A5 decides", TextRecord(0x10, 0xA5, body), asText},
        {"text 00/10 soft", TextRecord(0x00, 0x10, body), asText + Char(0x20)},
    });
}

// A record length of 0x8000 or more is below zero as the remaining length:
// only the opening sub-code and its operands are read, and the next header
// follows them directly.
TEST(TextLines, RecordLengthsFrom0x8000) {
    for (std::uint16_t length : {0x8000, 0xC000, 0xFFFE}) {
        SCOPED_TRACE(length);
        Bytes records;
        docbuilder::PutU16(records, length);
        records += Raw({0x04, 0x00, 0x14});  // bold
        docbuilder::PutU16(records, length);
        records += Raw({0x00, 0x10, 0xE6, 0x01});  // soft; the font operand is read
        records += TextRecord(0x04, 0, Raw({0xFF, 'o', 'k'}));
        EXPECT_EQ(Trace(Document().Fonts({{7, 100}, {8, 120}}).Append(records).End()),
                  Opened() + FreshRead() + Attribute(SO_ATTR_BOLD, 1) + Break() + FontNumber(8) + FontSize(12) + Char(' ') +
                      Chars("ok") + Break() + EndOfText());
    }
}

TEST(TextLines, EmptyAndEndRecordsIgnoreTheirFlags) {
    CheckAll({
        {"empty record with ruler flags", Raw({0, 0, 0x08, 0x00}) + Para({'x', 'y'}), Break() + Chars("xy") + Break()},
    });
    EXPECT_EQ(Trace(Document().Append(Raw({0xFF, 0xFF, 0xC0, 0x48})).Text("never")),
              Opened() + FreshRead() + EndOfText());
}

}  // namespace
}  // namespace dectest
