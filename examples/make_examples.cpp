// Writes the bundled sample documents: a letter, a report, a document with
// fonts and a document with date and time fields.
//
//   make_examples OUTDIR        (make_examples --help lists them)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "docbuilder/document_builder.h"

namespace {

using docbuilder::Attr;
using docbuilder::Bytes;
using docbuilder::Document;
using docbuilder::LineEnd;
using docbuilder::Repeat;

constexpr LineEnd kPara = LineEnd::kParagraph;
constexpr LineEnd kSoft = LineEnd::kSoft;
constexpr LineEnd kDecide = LineEnd::kDecide;

// Ruler codes as the word processor writes them: a code at each column that
// holds something, filler runs in between. stops: column and code byte.
Bytes RulerCodes(std::vector<std::pair<int, char>> stops) {
    // The stops must come in rising column order. For {0,'L'}, {40,'T'}, {65,'R'} the result is L,
    // filler for the 39 columns 1 to 39, T, filler for the 24 columns 41 to 64, and R.
    Bytes codes;
    int column = 0;
    for (const auto& [at, code] : stops) {
        int gap = at - column;
        while (gap > 0) {
            // Repeat takes its count as a single byte, so a wider gap is split into several runs:
            // 300 columns become 255 and 45.
            const int run = gap > 255 ? 255 : gap;
            codes += Repeat(static_cast<std::uint8_t>(run), '-');
            gap -= run;
        }
        codes += code;
        // The code fills its own column, so the next gap is counted from the one after it.
        column = at + 1;
    }
    return codes;
}

// This and the two helpers below go back to kPlain at the end, not to the attribute in force
// before, so they suit only words within plain text and cannot be nested.
Bytes Bold(const std::string& s) { return Attr(docbuilder::kBold) + s + Attr(docbuilder::kPlain); }
Bytes Underlined(const std::string& s) { return Attr(docbuilder::kUnderline) + s + Attr(docbuilder::kPlain); }
Bytes Italic(const std::string& s) { return Attr(docbuilder::kItalic) + s + Attr(docbuilder::kPlain); }
// One raw byte, for characters that have no place in an ordinary string literal.
Bytes Char(std::uint8_t c) { return Repeat(1, c); }

Document Letter() {
    const Bytes address = RulerCodes({{0, 'L'}, {40, 'T'}, {65, 'R'}});
    // Differs from the address ruler in its stops: the quantities go to column 30, and the prices
    // to the decimal stop at column 50, so that 18.50, 9.75 and 2.40 line up on their points.
    const Bytes table = RulerCodes({{0, 'L'}, {30, 'T'}, {50, 'N'}, {65, 'R'}});
    Document d;
    // The calls are chained in document order. A ruler governs the lines after it, so the address
    // ruler is sent again once the table is done. The lines of a running paragraph are passed with
    // kSoft except the last. The heading row of the table sets the underline, and the first row
    // after it names kPlain to end it. End has to come last.
    d.Ruler(address)
        .Text("\tRosewood Supply Company")
        .Text("\t14 Harbour Street")
        .Text("\tMillbrook, NY 12545")
        .Empty()
        .Text("\tMarch 6, 1989")
        .Empty()
        .Text("Ms. Jane Porter")
        .Text("Porter & Daughters Bakery")
        .Text("9 Mill Lane")
        .Text("Millbrook, NY 12545")
        .Empty()
        .Text("Dear Ms. Porter,")
        .Empty()
        .Text("Thank you for your order of " + Bold("March 1") + ". We are pleased to", kSoft)
        .Text("confirm that everything you asked for is in stock and will be", kSoft)
        .Text("delivered on " + Underlined("Friday morning") + " as agreed:")
        .Empty()
        .Ruler(table)
        .Text("Item\tQuantity\tPrice", kPara, docbuilder::kUnderline)
        .Text("Flour, 25 kg sacks\t12\t18.50", kPara, docbuilder::kPlain)
        .Text("Sugar, 10 kg sacks\t4\t9.75")
        .Text("Yeast, 500 g packs\t30\t2.40")
        .Ruler(address)
        .Empty()
        .Text("Please note that all prices include delivery, and that the", kSoft)
        .Text("invoice is due within " + Bold("30 days") + " of delivery.")
        .Empty()
        .Text("Yours sincerely,")
        .Empty()
        .Empty()
        .Text("Thomas Reed")
        .Text("Sales Manager")
        .End();
    return d;
}

Document Report() {
    const Bytes body = RulerCodes({{0, 'L'}, {65, 'J'}});
    // The two '1' stops are the outline levels: a line with one tab before its mark is a main
    // heading at column 5, one with two tabs a subheading at column 10.
    const Bytes outline = RulerCodes({{0, 'L'}, {5, '1'}, {10, '1'}, {15, 'T'}, {65, 'R'}});
    // Starts at column 10, so that the text under a heading lines up with the second outline
    // level.
    const Bytes section = RulerCodes({{10, 'L'}, {65, 'J'}});
    const Bytes table = RulerCodes({{0, 'L'}, {20, 'T'}, {35, 'T'}, {65, 'R'}});
    Document d;
    // The rulers alternate, as each heading needs the outline ruler and the text below it the
    // section ruler. Line spacing is set back to "1" after each spaced paragraph, or the headings
    // that follow would take it over. Where a sentence is split over two kDecide lines, the first
    // ends with a space, which keeps the words apart when the lines are joined. The row of 65
    // bytes is as wide as the ruler.
    d.Ruler(body)
        .Text(docbuilder::AlignCenter() + "QUARTERLY REPORT")
        .Text(docbuilder::AlignCenter() + "Second Quarter 1989")
        .Text(Repeat(65, 0xC4))
        .Empty()
        .Ruler(outline)
        .Text("\t# Introduction")
        .Text("\t\t# Purpose of this report")
        .Ruler(section)
        .LineSpacing("1.5")
        .Text("This report sums up the results of the quarter for the board ", kDecide)
        .Text("and the staff of both shops.", kDecide)
        .LineSpacing("1")
        .Ruler(outline)
        .Text("\t\t# Sources")
        .Ruler(section)
        .Text("Figures come from the ledgers of both shops.")
        .Ruler(outline)
        .Text("\t# Results")
        .Text("\t\t# Sales")
        .Ruler(section)
        .LineSpacing("2")
        .Text("Sales rose by 12% over the first quarter, led by bread and ", kDecide)
        .Text("pastry.", kDecide)
        .LineSpacing("1")
        .Ruler(outline)
        .Text("\t\t# Costs")
        .Ruler(section)
        .Text("Costs stayed level.", kDecide)
        .Ruler(body)
        .Empty()
        .Text("The figures below are rounded to the nearest hundred dollars ", kDecide)
        .Text("and are not yet audited.", kDecide)
        .ForcedBreak()
        .Text("This line ends its paragraph because a break command came first.", kDecide)
        .PageBreak()
        .Text(docbuilder::AlignCenter() + "Appendix")
        .Ruler(table)
        .Text("Shop\tSales\tCosts", kPara, docbuilder::kBold)
        .Text("Main Street\t41,200\t30,100", kPara, docbuilder::kPlain)
        .Text("Harbour\t18,900\t15,400")
        .End();
    return d;
}

Document Fonts() {
    Document d;
    // Each entry is a font number and a size in tenths of a point. FontChange takes the position
    // in this table, counted from 0, and not the font number: FontChange(1) selects {5, 180}, the
    // eighteen points its line speaks of, and FontChange(2) selects {7, 100}, ten points.
    // Reordering the entries would make those sentences untrue. Strike-out is switched on and off
    // by the same toggle, while the lowered and raised digits use an attribute that kPlain ends.
    d.Fonts({{1, 120}, {5, 180}, {7, 100}, {9, 240}})
        .Ruler(RulerCodes({{0, 'L'}, {65, 'R'}}))
        .Text(docbuilder::FontChange(3) + "Fonts and Styles")
        .Empty()
        .Text(docbuilder::FontChange(0) + "This line is set in the body font, twelve points.")
        .Text(docbuilder::FontChange(1) + "A heading in eighteen points")
        .Text(docbuilder::FontChange(0) + "Body text with " + Italic("italic") + ", " + Bold("bold") + " and " +
              docbuilder::ToggleStrike() + "struck out" + docbuilder::ToggleStrike() + " words.")
        .Text("Water is H" + Attr(0xD0) + "2" + Attr(docbuilder::kPlain) + "O and energy is E = mc" + Attr(0x90) +
              "2" + Attr(docbuilder::kPlain) + " here.")
        .Text(docbuilder::FontChange(2) + "Small print in ten points.")
        .Text(docbuilder::FontChange(0) + "Back to the body font.")
        .End();
    return d;
}

Document Fields() {
    Document d;
    // The frame closes only if its three lines are equally wide: the text between the side bars
    // has 31 characters with its outer spaces, as many as the repeated byte above and below. In
    // the bullet line the space after \x07 also ends the escape; without it the letter a would be
    // read as another hex digit.
    d.Ruler(RulerCodes({{0, 'L'}, {65, 'R'}}))
        .Text(Char(0xC9) + Repeat(31, 0xCD) + Char(0xBB))
        .Text(Char(0xBA) + " Fields and special characters " + Char(0xBA))
        .Text(Char(0xC8) + Repeat(31, 0xCD) + Char(0xBC))
        .Empty()
        .Text("Printed on " + docbuilder::Dot("date") + " at " + docbuilder::Dot("time") + " by the office.")
        .Text("The same date as numbers: " + docbuilder::Dot("numdate") + " (a field too).")
        .Text("A command that shows nothing:" + docbuilder::Dot("pause") + " and the text after it.")
        .Text("Percent signs stay: 100% of orders, 50 % of sales.")
        .Text("\x07 a bullet, and a line: \xC4\xC4\xC4 made of line bytes.")
        .End();
    return d;
}

// Writes one sample, replacing a file of the same name. The folder must exist, as nothing here
// creates it.
bool Write(const std::string& dir, const std::string& name, const Document& doc) {
    const std::string path = dir + "/" + name;
    // Binary mode keeps the bytes as built, with no translation of line ends.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(doc.bytes().data(), static_cast<std::streamsize>(doc.bytes().size()));
    out.close();
    // Tested after close, because buffered bytes may fail only when they are flushed there. A
    // failed open or write also leaves the stream in a failed state, so this single test covers
    // all three.
    if (!out) {
        std::fprintf(stderr, "make_examples: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The samples, in the order they are written, with what each shows.
struct Sample {
    const char* name;
    const char* what;
    // A function rather than a finished document, so that printing the usage text builds none of
    // them.
    Document (*make)();
};

// Both main and PrintUsage walk this table, so a new row is enough to have a sample written and
// listed.
const Sample kSamples[] = {
    {"letter.ewp", "rulers, tabs with a decimal stop, bold and underlined words, soft line ends", &Letter},
    {"report.ewp", "outline rulers and marks, line spacing, a line alignment, page and forced breaks", &Report},
    {"fonts.ewp", "a font table and font changes, italic, bold, strike-out, sub- and superscript", &Fonts},
    {"fields.ewp", "date, time and numdate fields, a dropped dot command, box-drawing characters", &Fields},
};

void PrintUsage(std::FILE* to) {
    std::fputs("Usage: make_examples OUTDIR\n"
               "Writes the bundled sample documents into the existing folder OUTDIR\n"
               "(the update_examples target writes them into examples/):\n",
               to);
    // Names are padded to 11 characters; a longer one would push its description out of line.
    for (const Sample& s : kSamples) std::fprintf(to, "  %-11s %s\n", s.name, s.what);
}

}  // namespace

// Exit status: 0 when all samples were written or the help was shown, 1 when a write failed, 2 for
// a usage error.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        // fflush reports only what fails now, while ferror also remembers an earlier failed write.
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    // Anything that starts with a dash is taken for an option, so a folder with such a name has to
    // be given as ./-name. The count is tested first, which keeps argv[1] from being read when it
    // is absent.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "make_examples: %s\n",
                     argc < 2 ? "OUTDIR is needed" : argc > 2 ? "one OUTDIR only" : "unknown option");
        PrintUsage(stderr);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    // Write stands to the left of && so that it runs for each sample even after one has failed;
    // the other way round, the first failure would skip the rest.
    for (const Sample& s : kSamples) ok = Write(dir, s.name, s.make()) && ok;
    return ok ? 0 : 1;
}
