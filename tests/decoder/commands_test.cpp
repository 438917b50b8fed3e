// Command records: the line-spacing parse, the forced break and the page
// break, each ending at body start plus record length.
#include <gtest/gtest.h>

#include "trace_support.h"

namespace dectest {
namespace {

const Bytes kLine = TextRecord(0x04, 0, Raw({0xFF, 'o', 'k'}));

std::string TraceOf(const Bytes& records) { return Trace(Document().Append(records).End()); }
std::string Expect(const std::string& calls) { return Opened() + FreshRead() + calls + Chars("ok") + Break() + EndOfText(); }

// Text length 10, text "ab cdg: " then the value bytes, code 6, terminator 0x0D.
Bytes Spacing(std::initializer_list<int> value, int code = 6, int terminator = 0x0D) {
    return CommandRecord(Raw({0x0A, 0x00, 0x61, 0x62, 0x20, 0x63, 0x64, 0x67, 0x3A, 0x20}) + Raw(value) +
                         Raw({code, terminator}));
}

TEST(Commands, LineSpacing) {
    struct Case {
        const char* name;
        Bytes record;
        std::string calls;
    };
    const std::vector<Case> cases = {
        {"1.5 lines", Spacing({'1', '.', '5'}), dectest::Spacing(360)},
        {"2 lines", Spacing({'2', ' ', ' '}), dectest::Spacing(480)},
        {"0 lines", Spacing({'0', ' ', ' '}), dectest::Spacing(0)},
        {"9.9 lines", Spacing({'9', '.', '9'}), dectest::Spacing(2376)},
        {"no tenths digit", Spacing({'1', '.', 'x'}), ""},
        {"no lines digit", Spacing({'x', '.', '5'}), ""},
        {"code 8 with terminator 0x0D", Spacing({'1', '.', '5'}, 8, 0x0D), ""},
        {"code 6 with terminator 0x0C", Spacing({'1', '.', '5'}, 6, 0x0C), ""},
        {"the builder's spacing command", RecordsOf(Document(0).LineSpacing("2.5")), dectest::Spacing(600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TraceOf(c.record + kLine), Expect(c.calls));
    }
}

// The first scan starts on the text length's own two bytes: a low byte of
// 0x20 ends it at once.
TEST(Commands, LineSpacingScanStartsAtTheBodyStart) {
    Bytes text = "g::2";
    text += Bytes(33 - text.size(), 'x');
    EXPECT_EQ(TraceOf(CommandRecord(Raw({0x20, 0x00}) + text + Raw({6, 0x0D})) + kLine), Expect(dectest::Spacing(480)));
    // A 0xFF byte ends a scan as a space would: here it ends the first, and
    // the second ends at the space after the 'x'.
    EXPECT_EQ(TraceOf(CommandRecord(Raw({0x06, 0x00, 'a', 0xFF, 'x', ' ', ':', ':', '3', 6, 0x0D})) + kLine),
              Expect(dectest::Spacing(720)));
}

// The scans are not held to the record: here they run into the next record,
// a text record, and the command still ends at its own body end.
TEST(Commands, LineSpacingScanRunsPastTheRecord) {
    const Bytes command = CommandRecord(Raw({0x01, 0x00, 'a', 'b', 6, 0x0D}));
    const Bytes next = TextRecord(0x04, 0, Raw({0x10, ' ', 'g', ':', ':', '3', '.', '5', 'x'}));
    EXPECT_EQ(TraceOf(command + next), Opened() + FreshRead() + dectest::Spacing(840) + Chars(" g::3.5x") + Break() +
                                           EndOfText());
}

TEST(Commands, ForcedBreakAndPageBreak) {
    EXPECT_EQ(TraceOf(RecordsOf(Document(0).PageBreak()) + kLine), Expect(Special(SO_SPECIAL_PAGE_BREAK)));
    EXPECT_EQ(TraceOf(CommandRecord(Raw({0x00, 0x00, 'x', 10, 0x0C})) + kLine), Expect(""));
    EXPECT_EQ(TraceOf(CommandRecord(Raw({0x00, 0x00, 'x', 8, 0x0A})) + kLine), Expect(""));
    // Text length 65535: the skip of m + 1 is 16-bit, so the code and the
    // terminator are body bytes 2 and 3.
    EXPECT_EQ(TraceOf(CommandRecord(Raw({0xFF, 0xFF, 10, 0x0A, 'z', 'z'})) + kLine), Expect(Special(SO_SPECIAL_PAGE_BREAK)));
    // The forced break makes a line end that the width rule would not end a
    // paragraph; a decided line shows it.
    const Bytes decided = TextRecord(0x00, 0, Raw({0xFF, 'o', 'k'}));
    EXPECT_EQ(TraceOf(decided + CommandRecord(Raw({0x01, 0x00, 'p', 'a', 8, 0x0C, 'z'})) + decided + decided),
              Opened() + FreshRead() + Chars("ok") + Chars("ok") + Break() + Chars("ok") + EndOfText());
}

}  // namespace
}  // namespace dectest
