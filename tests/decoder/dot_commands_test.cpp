// Dot commands: the keyword walk over the exported keyword table.
#include <gtest/gtest.h>

#include <cstring>

#include "enable4/filter/en4_filter.h"
#include "trace_support.h"

namespace dectest {
namespace {

// The table as the host sees its bytes: twelve u16 counts, then 26 slots of
// 14 bytes, NUL-padded, the last one empty.
TEST(DotCommands, KeywordTableLayout) {
    const char* keywords[] = {"alt",     "bin",     "uni",     "date",    "fnum",     "link",        "lnum",
                              "time",    "vtab",    "lines",   "pages",   "pagee",    "pause",       "reset",
                              "control", "density", "include", "linkend", "numdate",  "vcenter",     "gr color",
                              "portrait", "landscape", "gr portrait", "gr landscape"};
    const int counts[12] = {0, 0, 3, 6, 5, 0, 6, 2, 1, 0, 1, 1};
    unsigned char expected[388] = {};
    for (int i = 0; i < 12; ++i) expected[2 * i] = static_cast<unsigned char>(counts[i]);
    for (int k = 0; k < 25; ++k) std::memcpy(expected + 24 + 14 * k, keywords[k], std::strlen(keywords[k]));
    ASSERT_EQ(sizeof VwStreamStaticName, 388u);
    EXPECT_EQ(std::memcmp(&VwStreamStaticName, expected, sizeof expected), 0);
}

struct Case {
    const char* name;
    Bytes afterPercent;
    std::string expected;
};

// "%" then the case's bytes then "xy", in a line that ends its paragraph.
void CheckAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes body = Raw({0xFF, '%'}) + c.afterPercent + "xy";
        EXPECT_EQ(Trace(Document().Append(TextRecord(0x04, 0, body)).End()),
                  Opened() + FreshRead() + c.expected + Chars("xy") + Break() + EndOfText());
    }
}

TEST(DotCommands, Keywords) {
    CheckAll({
        {"date", "date", Special(SO_SPECIAL_DATE)},
        {"upper case", "DATE", Special(SO_SPECIAL_DATE)},
        {"mixed case", "Date", Special(SO_SPECIAL_DATE)},
        {"numdate", "numdate", Special(SO_SPECIAL_DATE)},
        {"time", "time", Special(SO_SPECIAL_TIME)},
        {"a dropped keyword", "pause", ""},
        {"each dropped keyword of 3 to 9 letters",
         "alt%bin%uni%fnum%link%lnum%vtab%lines%pages%pagee%reset%control%density%include%vcenter%portrait%landscape",
         ""},
        {"the earliest match wins", "dates", Special(SO_SPECIAL_DATE) + Chars("s")},
        {"linkend is link", "linkend", Chars("end")},
        {"gr color", "gr color", ""},
        {"gr portrait and gr landscape", "gr portrait%gr landscape", ""},
        {"gr landscape then more", "GR LANDSCAPEs", Chars("s")},
        {"0x00 is the space of gr", Bytes("gr\0color", 8), ""},
        {"a percent before a keyword", "%date", Chars("%") + Special(SO_SPECIAL_DATE)},
    });
}

TEST(DotCommands, NoMatchSendsThePercentAndRereadsTheText) {
    CheckAll({
        {"two spaces after gr", "gr  color", Chars("%gr  color")},
        {"a space first", " date", Chars("% date")},
        {"0x00 first reads as a space", Bytes("\0r", 2), Chars("%") + Char(0) + Chars("r")},
        {"a space inside a word", "da te", Chars("%da te")},
        {"gr with another letter", "grXcolor", Chars("%grXcolor")},
        {"escapes after the percent are read again", Raw({'d', 0xF4, 2, 'q'}), Chars("%dqq")},
        {"no keyword", "hello", Chars("%hello")},
        {"more than twelve letters", "abcdefghijklmn", Chars("%abcdefghijklmn")},
    });
}

// The examination stops at the record's end: a keyword that would need bytes
// of the next record does not match.
TEST(DotCommands, NeverReadsPastTheRecord) {
    // The next record's length 0x65 starts with the byte 'e'.
    const Bytes next = TextRecord(0x04, 0, Raw({0xFF}) + Bytes(0x64, 'n'));
    ASSERT_EQ(next[0], 'e');
    EXPECT_EQ(Trace(Document().Append(TextRecord(0x04, 0, Raw({0xFF, '%', 'd', 'a', 't'})) + next).End()),
              Opened() + FreshRead() + Chars("%dat") + Break() + Chars(Bytes(0x64, 'n')) + Break() + EndOfText());
    // A keyword that ends the record matches and ends the line.
    EXPECT_EQ(Trace(Document().Append(TextRecord(0x04, 0, Raw({0xFF, '%', 't', 'i', 'm', 'e'}))).End()),
              Opened() + FreshRead() + Special(SO_SPECIAL_TIME) + Break() + EndOfText());
    // A matched keyword followed by one byte: that last byte is dropped.
    EXPECT_EQ(Trace(Document().Append(TextRecord(0x04, 0, Raw({0xFF, '%', 'd', 'a', 't', 'e', 's'}))).End()),
              Opened() + FreshRead() + Special(SO_SPECIAL_DATE) + Break() + EndOfText());
}

}  // namespace
}  // namespace dectest
