// Ruler records: single codes, the 0xF4 run form, the full table, the
// markers that leave the codes unparsed, the give-back of a non-printable
// byte, and the positioning at body start plus record length.
#include <gtest/gtest.h>

#include "trace_support.h"

namespace dectest {
namespace {

struct Case {
    const char* name;
    Bytes codes;
    std::string expected;  // what the ruler sends
    bool outline = false;  // the ruler sets the outline flag
};

// Each ruler is followed by a line "#xy", which shows whether it set the
// outline flag: under an outline ruler the '#' is not sent.
void CheckAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        doc.Ruler(c.codes).Append(TextRecord(0x04, 0, Raw({0xFF, '#', 'x', 'y'}))).End();
        EXPECT_EQ(Trace(doc), Opened() + FreshRead() + c.expected + (c.outline ? "" : Chars("#")) + Chars("xy") +
                                  Break() + EndOfText());
    }
}

constexpr bool kOutline = true;

TEST(Rulers, SingleCodes) {
    CheckAll({
        {"margins and tabs with filler runs", Raw({'L', 0xF4, 9, '-', 'T', 0xF4, 9, '-', 'N', 0xF4, 10, '-', 'R'}),
         Format(0, 31, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 1440}, {SO_TAB_CHAR, '.', 2880}})},
        {"an unrecognised byte takes no column", Raw({'T', '.', 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}, {SO_TAB_LEFT, 0, 144}})},
        {"left margin at column 3", Raw({'-', 'x', 0xF4, 3, '-', 'L', 'T'}), Format(3, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 576}})},
        {"r aligns 1", Raw({0xF4, 70, '-', 'r'}), Format(0, 70, SO_ALIGN_LEFT)},
        {"J aligns 4", Raw({0xF4, 80, '-', 'J'}), Format(0, 80, SO_ALIGN_JUSTIFY)},
        {"j aligns 4", Raw({'j'}), Format(0, 0, SO_ALIGN_JUSTIFY)},
        {"tab kinds", Raw({'T', 0x14, '^', 'N', 'X', '*'}),
         Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}, {SO_TAB_LEFT, 0, 144}, {SO_TAB_CENTER, 0, 288}, {SO_TAB_CHAR, '.', 432}, {SO_TAB_CHAR, '*', 576}})},
        {"X gives back a non-printable byte", Raw({'X', 0x09, 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CHAR, 0, 0}, {SO_TAB_LEFT, 0, 144}})},
        {"X takes a printable byte that is also a code", Raw({'X', 'L', 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CHAR, 'L', 0}, {SO_TAB_LEFT, 0, 144}})},
        {"X takes a space", Raw({'X', ' ', 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CHAR, ' ', 0}, {SO_TAB_LEFT, 0, 144}})},
        {"outline code 1", Raw({'1'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}}), kOutline},
        {"outline code A", Raw({'-', 'A'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}}), kOutline},
        {"outline codes I a i", Raw({'I', 'a', 'i'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}, {SO_TAB_LEFT, 0, 144}, {SO_TAB_LEFT, 0, 288}}), kOutline},
        {"a margin code after a margin code", Raw({'L', 'L', 'R', 'R'}), Format(1, 3, SO_ALIGN_LEFT)},
    });
}

TEST(Rulers, RunForms) {
    CheckAll({
        {"k tabs", Raw({0xF4, 3, 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}, {SO_TAB_LEFT, 0, 144}, {SO_TAB_LEFT, 0, 288}})},
        {"a centred tab at k / 2", Raw({0xF4, 10, '-', 0xF4, 5, '^', 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CENTER, 0, 1728}, {SO_TAB_LEFT, 0, 1584}})},
        {"an outline tab at 2k - 1", Raw({0xF4, 10, '-', 0xF4, 3, 'A', 'T'}),
         Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 2160}, {SO_TAB_LEFT, 0, 2016}}), kOutline},
        {"outline run with k 0 at column 0", Raw({0xF4, 0, 'i'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, -144}}), kOutline},
        {"N run with -", Raw({0xF4, 5, 'N', '-', 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CHAR, '.', 720}, {SO_TAB_LEFT, 0, 864}})},
        {"N run with *", Raw({0xF4, 5, 'N', '*', 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CHAR, '*', 720}, {SO_TAB_LEFT, 0, 864}})},
        {"N run keeps a non-printable byte", Raw({0xF4, 5, 'N', 0x09, 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CHAR, 9, 720}, {SO_TAB_LEFT, 0, 864}})},
        {"X run with a printable byte", Raw({0xF4, 5, 'X', '*', 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_CHAR, '*', 720}, {SO_TAB_LEFT, 0, 864}})},
        {"X run gives back a non-printable byte", Raw({0xF4, 5, 'X', 0x01, 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_RIGHT, 0, 720}, {SO_TAB_LEFT, 0, 864}})},
        {"filler runs of margin codes", Raw({0xF4, 6, 'R', 0xF4, 2, 'L', 0xF4, 1, 0x14, 'T'}), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 1296}})},
    });
}

// With 60 tabs stored, tab codes neither store nor move the column; runs of
// N and X still move it by k and take or give back their last byte.
TEST(Rulers, FullTable) {
    std::vector<TabLine> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back({SO_TAB_LEFT, 0, i * 144});
    const Bytes full(60, 'T');
    CheckAll({
        {"61 T then R", full + "TR", Format(0, 60, SO_ALIGN_LEFT, sixty)},
        {"single codes when full", full + Raw({'^', 'N', 0x14, 'X', 'L', '1', 'R'}), Format(0, 60, SO_ALIGN_LEFT, sixty)},
        {"X gives back when full", full + Raw({'X', 0x01, 'R'}), Format(0, 60, SO_ALIGN_LEFT, sixty)},
        {"runs when full", full + Raw({0xF4, 3, 'T', 0xF4, 4, '^', 0xF4, 2, '1', 'R'}), Format(0, 60, SO_ALIGN_LEFT, sixty)},
        {"N and X runs still move the column", full + Raw({0xF4, 3, 'N', '-', 0xF4, 2, 'X', 'L', 0xF4, 1, 'X', 0x01, 'R'}),
         Format(0, 66, SO_ALIGN_LEFT, sixty)},
        {"filler runs still move the column", full + Raw({0xF4, 5, '-', 'L'}), Format(65, 0, SO_ALIGN_LEFT, sixty)},
    });
}

// The marker at body offset n + 4; 20 to 23 leave the codes unparsed, and
// then the ruler has no tabs and no outline, keeps the margins and alignment,
// and still states the format.
TEST(Rulers, MarkerAndCodeCount) {
    const Bytes first = RecordsOf(Document(0).Ruler(Raw({0xF4, 5, '-', 'L', '1', 0xF4, 3, '-', 'J'})));
    const std::string firstFormat = Format(5, 10, SO_ALIGN_JUSTIFY, {{SO_TAB_LEFT, 0, 864}});
    const Bytes line = TextRecord(0x04, 0, Raw({0xFF, '#', 'x', 'y'}));
    for (int marker : {20, 21, 22, 23}) {
        SCOPED_TRACE(marker);
        EXPECT_EQ(Trace(Document().Append(first).Ruler("LTTR", static_cast<std::uint8_t>(marker)).Append(line).End()),
                  Opened() + FreshRead() + firstFormat + Format(5, 10, SO_ALIGN_JUSTIFY) + Chars("#xy") + Break() + EndOfText());
    }
    for (int marker : {19, 24, 0xFF}) {
        SCOPED_TRACE(marker);
        EXPECT_EQ(Trace(Document().Append(first).Ruler("LTTR", static_cast<std::uint8_t>(marker)).Append(line).End()),
                  Opened() + FreshRead() + firstFormat + Format(0, 3, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 144}, {SO_TAB_LEFT, 0, 288}}) + Chars("#xy") +
                      Break() + EndOfText());
    }
    // No codes: the previous margins with an empty tab list.
    EXPECT_EQ(Trace(Document().Append(first).Ruler("").Append(line).End()),
              Opened() + FreshRead() + firstFormat + Format(5, 10, SO_ALIGN_JUSTIFY) + Chars("#xy") + Break() + EndOfText());
}

// The ruler ends at body start + record length whatever its codes read: a
// code count beyond the body reads the next header as codes and as marker.
TEST(Rulers, EndsAtBodyStartPlusLength) {
    // Body 03 00 'T'; codes 'T' 03 00 (the next header) and marker 0xFF.
    const Bytes ruler = TextRecord(0x08, 0, Raw({0x03, 0x00, 'T'}));
    const Bytes line = TextRecord(0x04, 0, Raw({0xFF, 'h', 'i'}));
    EXPECT_EQ(Trace(Document().Append(ruler + line).End()),
              Opened() + FreshRead() + Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}}) + Chars("hi") + Break() + EndOfText());
    // A code that begins inside the count is read whole: the count 3 ends
    // inside the run 0xF4 4 'N' '*', whose last byte is body offset 6, and the
    // marker at offset 7 is the 0 after it.
    EXPECT_EQ(Trace(Document().Append(TextRecord(0x08, 0, Raw({0x03, 0x00, 'T', 0xF4, 4, 'N', '*', 0x00})) + line).End()),
              Opened() + FreshRead() + Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}, {SO_TAB_CHAR, '*', 720}}) + Chars("hi") + Break() + EndOfText());
    // Bytes after the marker are not read; a body longer than the codes is
    // passed over.
    EXPECT_EQ(Trace(Document().Append(TextRecord(0x08, 0, Raw({0x01, 0x00, 'T', 0, 0, 0, '#', '#', '#'})) + line).End()),
              Opened() + FreshRead() + Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}}) + Chars("hi") + Break() + EndOfText());
    // Skipping n + 2 is 32-bit: with n = 0xFFFF the marker lies far past the
    // file (the byte 21 at body offset 3 is a code, not the marker), so the
    // codes are parsed until the input ends, the end-of-text record's bytes
    // among them.
    EXPECT_EQ(Trace(Document().Append(TextRecord(0x08, 0, Raw({0xFF, 0xFF, 'T', 21}))).End()),
              Opened() + FreshRead() + Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}}) + EndOfText());
}

// The column is a 16-bit counter: 65536 columns of filler bring it back to 0.
TEST(Rulers, ColumnWrapsAt16Bits) {
    Bytes codes;
    for (int i = 0; i < 257; ++i) codes += Raw({0xF4, 255, '-'});
    codes += Raw({0xF4, 1, '-', 'T', 0xF4, 4, '-', 'R'});
    CheckAll({{"65536 columns", codes, Format(0, 5, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}})}});
}

// The tab table lives outside the save area; a ruler empties the count but
// not the entries, which the outline mark reads past the count.
TEST(Rulers, OutlineMarkReadsEntriesBeyondTheCount) {
    Document doc;
    doc.Ruler(Raw({'T', 'T', 'T', 'T'})).Ruler(Raw({'1', 0xF4, 10, '-', 'R'}));
    doc.Append(TextRecord(0x04, 0, Raw({0xFF, 0x09, '#', 'x', 'y'}))).End();
    // Entry 1 still holds column 1 of the first ruler.
    EXPECT_EQ(Trace(doc), Opened() + FreshRead() + Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}, {SO_TAB_LEFT, 0, 144}, {SO_TAB_LEFT, 0, 288}, {SO_TAB_LEFT, 0, 432}}) +
                              Format(0, 11, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}}) + Tab() + Indents(0, 64 * 144, -2 * 144) + Chars("xy") +
                              Break() + EndOfText());
}

}  // namespace
}  // namespace dectest
