// The laid-out text (text --layout): tab stops by type, default stops,
// alignment, justification, word wrap at the indents, broken long words and
// page breaks, each on a small document through the module.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "docbuilder/document_builder.h"
#include "stdin_support.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Bytes;
using docbuilder::Document;
using docbuilder::LineEnd;
using docbuilder::Repeat;

// Ruler codes with a code at each given column and filler between.
Bytes Ruler(const std::vector<std::pair<int, Bytes>>& codes) {
    Bytes out;
    int column = 0;
    for (const auto& [at, code] : codes) {
        if (at > column) out += Repeat(static_cast<std::uint8_t>(at - column), '-');
        out += code;
        // A run form (0xF4 k code) takes k columns before its code's own.
        column = at + 1 + (code[0] == '\xF4' ? static_cast<unsigned char>(code[1]) : 0);
    }
    return out;
}

// A right stop is the run form of the aligned-tab code with a byte that is
// no character: one column of run ending at the stop.
std::pair<int, Bytes> RightStop(int column) { return {column - 1, std::string("\xF4\x01X\x01", 4)}; }

std::string Layout(const Document& d, const std::string& name = "layout.ewp") {
    TempDir dir;
    WriteFile(dir / name, d.bytes());
    const Ran r = En4({"text", "--layout", dir / name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

struct Case {
    const char* name;
    std::function<void(Document&)> build;
    const char* expected;
};

const Case kCases[] = {
    {"left, right, centred and decimal stops",
     [](Document& d) {
         d.Ruler(Ruler({{0, "L"}, {8, "T"}, RightStop(20), {28, "^"}, {36, "N"}, {50, "R"}}))
             .Text("a\tleft\tright\tmid\t3.25");
     },
     // left at 8; "right" ends at 20; "mid" centred on 28; the point at 36.
     "a       left   right       mid     3.25\n"},
    {"a stop on a character, with and without it",
     [](Document& d) {
         d.Ruler(Ruler({{0, "L"}, {10, "X*"}, {50, "R"}})).Text("a\t1*5").Text("b\t12");
     },
     "a        1*5\n"
     "b       12\n"},
    {"past the last stop, a stop every 5 columns",
     [](Document& d) { d.Ruler(Ruler({{0, "L"}, {3, "T"}, {50, "R"}})).Text("a\tb\tc\tdd"); },
     "a  b c    dd\n"},
    {"text too wide for its right stop starts where it is",
     [](Document& d) { d.Ruler(Ruler({{0, "L"}, RightStop(6), {50, "R"}})).Text("abcd\tlonger"); },
     "abcdlonger\n"},
    {"centred and right-aligned lines, between the indents",
     [](Document& d) {
         d.Ruler(Ruler({{4, "L"}, {40, "R"}}))
             .Text(docbuilder::AlignChange(1) + "centre me")
             .Text(docbuilder::AlignChange(0) + "to the right");
     },
     "                 centre me\n"
     "                            to the right\n"},
    {"justified: every line but the last ends at the right indent",
     [](Document& d) {
         d.Ruler(Ruler({{0, "L"}, {30, "J"}})).Text("aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll mmm nnn ooo");
     },
     "aaa  bbb  ccc  ddd eee fff ggg\n"
     "hhh  iii  jjj  kkk lll mmm nnn\n"
     "ooo\n"},
    {"words wrap at the right indent, lines start at the left one",
     [](Document& d) {
         d.Ruler(Ruler({{4, "L"}, {24, "R"}})).Text("one two three four five six", LineEnd::kSoft).Text("seven");
     },
     "    one two three four\n"
     "    five six seven\n"},
    {"a hanging first line (an outline mark) and the lines after it",
     [](Document& d) {
         d.Ruler(Ruler({{0, "L"}, {5, "1"}, {10, "1"}, {15, "T"}, {30, "R"}}))
             .Text("\t# Alpha beta gamma delta epsilon zeta");
     },
     "     Alpha beta gamma delta\n"
     "     epsilon zeta\n"},
    {"a word longer than the line is broken at the line's end",
     [](Document& d) { d.Ruler(Ruler({{0, "L"}, {10, "R"}})).Text("abcdefghijklmnopqrstuvwxyz end"); },
     "abcdefghij\n"
     "klmnopqrst\n"
     "uvwxyz end\n"},
    {"a page break is a form feed at the start of the next line",
     [](Document& d) { d.Ruler(Ruler({{0, "L"}, {30, "R"}})).Text("before").PageBreak().Text("after"); },
     "before\n"
     "\fafter\n"},
    {"characters of more than a byte (0x82 is e acute) wrap, justify and carry their word down",
     [](Document& d) {
         d.Ruler(Ruler({{0, "L"}, {16, "J"}})).Text("ab cd ef gh \x82\x82\x82\x82\x82\x82 ij kl mn op qr st uv");
     },
     // The wide word goes down with the wrap; the line after it is plain
     // again.
     "ab   cd   ef  gh\n"
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9  ij kl mn\n"
     "op qr st uv\n"},
    {"an empty paragraph is an empty line",
     [](Document& d) { d.Ruler(Ruler({{0, "L"}, {30, "R"}})).Text("ab").Empty().Text("cd"); },
     "ab\n\ncd\n"},
};

TEST(En4Layout, RulesOfTheLaidOutText) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Document d;
        c.build(d);
        d.End();
        const std::string out = Layout(d);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(out.find('\t'), std::string::npos);
    }
}

// Batch conversion writes the laid-out text, and the bundled letter (at a
// terminal) is the default as for the plain view; `en4 layout` is the
// mode's own name, the one the Python package takes, and `text --layout`
// the same.
TEST(En4Layout, BatchAndTheBundledLetter) {
    TempDir out;
    const Ran batch = En4({"text", "--layout", "-o", out.path(), Example("letter.ewp")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const Terminal terminal;
    ASSERT_TRUE(terminal.ok());
    const Ran one = En4({"text", "--layout"}, terminal.Options());
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(ReadFile(out / "letter.txt"), one.out);
    EXPECT_EQ(one.out, ReadFile(SourceDir() + "/tests/en4/golden/letter.layout"));
    EXPECT_EQ(En4({"layout"}, terminal.Options()).out, one.out);
    EXPECT_EQ(En4({"layout", Example("letter.ewp")}).out, one.out);
    TempDir out2;
    ASSERT_EQ(En4({"layout", "-o", out2.path(), Example("letter.ewp")}).status, 0);
    EXPECT_EQ(ReadFile(out2 / "letter.txt"), one.out);
    EXPECT_EQ(En4({"html", "--layout", Example("letter.ewp")}).status, 2);
}

// A paragraph too large to hold reaches the view in pieces; the lines go on
// across them as if it were whole: every line but the last is full.
TEST(En4Layout, AParagraphInPiecesWrapsAsOne) {
    Document d;
    d.Ruler(Ruler({{0, "L"}, {60, "J"}}));
    std::string words;
    const std::string line = "lorem ipsum dolor sit amet consectetur adipiscing elit sed";
    for (int i = 0; i < 20000; ++i) d.Text(line, LineEnd::kSoft);  // 1.2 MB of text, one paragraph
    d.Text("end").End();
    const std::string out = Layout(d, "long.ewp");
    std::istringstream lines(out);
    std::string l;
    std::size_t count = 0;
    std::size_t shortLines = 0;
    std::string joined;
    while (std::getline(lines, l)) {
        ++count;
        if (l.size() != 60) ++shortLines;
        std::istringstream w(l);
        for (std::string word; w >> word;) joined += word + " ";
    }
    EXPECT_GT(count, 20000u);
    EXPECT_EQ(shortLines, 1u);  // the last
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += line + " ";
    EXPECT_EQ(joined, expected + "end ");
}

}  // namespace
}  // namespace en4test
