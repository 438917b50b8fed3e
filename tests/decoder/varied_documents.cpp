#include "varied_documents.h"

#include "trace_support.h"

namespace dectest {

using namespace docbuilder;

Bytes MixedDocument() {
    Document doc;
    doc.Fonts({{3, 100}, {4, 120}, {5, -125}});
    doc.Ruler(Raw({'L', 0xF4, 4, '-', 'T', 0xF4, 3, 'X', 0x01, 'X', '*', 0xF4, 2, 'N', '-', 0xF4, 40, '-', 'R'}));
    doc.Text("Plain " + Attr(kBold) + "bold" + Attr(kPlain) + " and " + FontChange(1) + "font" + FontChange(0) + ".",
             LineEnd::kSoft, kItalic);
    doc.Text("A" + Bytes(1, kTab) + "tab, " + Repeat(3, '=') + Spaces(2) + "run" + ToggleStrike() + "x" + ToggleStrike() + "y");
    doc.LineSpacing("1.5");
    doc.Text("Today is " + Dot("date") + ", at " + Dot("TIME") + "; " + Dot("pause") + "100" + Dot("x") + " done.");
    doc.Empty();
    doc.Text("flush" + AlignRight() + " right", LineEnd::kDecide);
    doc.Ruler(Raw({'L', '1', 0xF4, 3, 'T', 0xF4, 30, '-', 'J'}));
    doc.Text(Bytes(1, kTab) + "# Heading" + Spaces(3) + "after", LineEnd::kDecide);
    doc.Text("short", LineEnd::kDecide);
    doc.ForcedBreak();
    doc.Text("forced" + Bytes(1, '\x07') + "bell" + Bytes(1, '\xC4') + "line", LineEnd::kDecide);
    doc.PageBreak();
    doc.Ruler("", 21);
    doc.Text("# plain again " + Dot("gr color") + "ok" + Dot("linkend") + "z");
    doc.Empty().Empty();
    doc.Text("last");
    return doc.End().bytes();
}

Bytes TextOnlyDocument() {
    Document doc;
    doc.Fonts({{3, 100}, {4, 120}});
    doc.Text("one " + Attr(kBold) + "two" + Attr(kUnderline) + " three", LineEnd::kSoft);
    doc.Text("four" + FontChange(1) + Repeat(4, kTab) + "five" + Spaces(3) + "six" + AlignCenter() + "seven");
    doc.Empty();
    doc.LineSpacing("2");
    doc.Text("#eight -nine-" + ToggleStrike() + Raw({0xF8, 0x00, 0x04, 'A', 0xF8, 0xFD, 0x04, 'P', 0xF8, 0xF0, 1, 2}) + "ten",
             LineEnd::kDecide);
    doc.ForcedBreak();
    doc.Text("eleven" + Bytes(1, '\x07') + "twelve", LineEnd::kDecide);
    doc.PageBreak();
    doc.Text("end.");
    return doc.End().bytes();
}

Bytes LongDocument() {
    Document doc;
    doc.Ruler(Raw({'L', 0xF4, 8, 'T', 0xF4, 60, '-', 'R'}));
    for (int i = 0; i < 2400; ++i) {
        const std::string n = std::to_string(i);
        doc.Text("Line " + n + ":" + Bytes(1, kTab) + Attr(i % 2 ? kBold : kPlain) +
                     "the quick brown fox jumps over the lazy dog" + Repeat(static_cast<std::uint8_t>(i % 7), '.') +
                     Dot(i % 3 ? "date" : "time") + " and more text to fill it up",
                 i % 5 == 4 ? LineEnd::kParagraph : LineEnd::kSoft);
        if (i % 50 == 0) doc.Ruler(Raw({0xF4, static_cast<std::uint8_t>(i % 20), '-', 'L', 'T', 'N', 0xF4, 50, '-', 'R'}));
        if (i % 120 == 7) doc.Empty();
    }
    return doc.End().bytes();
}

Bytes OddRecordsDocument() {
    Document doc;
    doc.Text("start");
    doc.Record(5, 0x40, 0x48, "xxxxx");            // class 4 but not a command
    doc.Record(3, 0x08, 0x02, "abc");              // ruler flags with kind 0x02
    Bytes big;
    PutU16(big, 0x9000);
    big += Raw({0x04, 0x00, 0xE6, 0x01});          // only the sub-code and its operand
    doc.Append(big);
    doc.Fonts({{8, 80}, {9, 90}});
    doc.Append(TextRecord(0x04, 0x00, Raw({0xFF, 'a', 0xF8, 0xE6})));  // the operand is the next header's first byte
    doc.Append(Raw({'b'}));                        // the next header is read after it
    doc.Text("after");
    doc.Append(TextRecord(0x08, 0x00, Raw({0x04, 0x00, 'T', 'T'})));   // code count past the body
    doc.Text("tail");
    return doc.End().bytes();
}

// Three parts: a report page under a ruler with tabs of every type, a page
// of outline numbering, and a closing page of attributes, dot commands and
// fonts; line spacing changes and page breaks between them.
Bytes MultiPageDocument() {
    const Bytes tab(1, kTab);
    Document doc;
    doc.Fonts({{1, 120}, {2, 100}, {17, 240}});
    // Left margin 5, right 69; tabs: left at 10, centred at 19, decimal at 29,
    // ',' at 39, and the run form's right tab at 44 (its 0x01 is given back).
    doc.Ruler(Raw({0xF4, 5, '-', 'L', 0xF4, 4, '-', 'T', 0xF4, 8, '-', '^', 0xF4, 9, '-', 'N', 0xF4, 9, '-', 'X', ',',
                   0xF4, 4, 'X', 0x01, 0xF4, 24, '-', 'R'}));
    doc.Text("Report" + Attr(kPlain) + " for " + Dot("date") + " at " + Dot("time") + ".", LineEnd::kParagraph, kBold);
    doc.LineSpacing("1.5");
    doc.Text("The " + FontChange(1) + "quick" + FontChange(0) + " fox", LineEnd::kSoft);
    doc.Text("jumps" + tab + "over" + Repeat(2, kTab) + "it", LineEnd::kDecide);
    doc.Empty();
    // Value 0 aligns right; the words stay as the worked-out trace has them.
    doc.Text(AlignRight() + "Centred heading");
    doc.ForcedBreak();
    doc.Text("This line is long enough that only the forced break ends it", LineEnd::kDecide);
    doc.PageBreak();
    // Left 2, right 68 justified; outline tabs at 4 and 5, left tabs at 6, 7.
    doc.Ruler(Raw({0xF4, 2, '-', 'L', 0xF4, 1, '1', 'A', 0xF4, 2, 'T', 0xF4, 60, '-', 'j'}));
    doc.Text(tab + "# First point", LineEnd::kDecide);
    doc.Text(Spaces(4) + "continued");
    doc.Text(Repeat(2, kTab) + "#Second" + Spaces(2) + "xy", LineEnd::kDecide);
    doc.Empty();
    doc.Text("tail", LineEnd::kDecide);
    doc.Text("end");
    doc.PageBreak();
    doc.Ruler("", 22);
    doc.Text("Both" + Attr(0x04) + "bold" + ToggleStrike() + "mark" + ToggleStrike() + " " + Dot("numdate") + Dot("linkend") +
                 Dot("gr color") + "#" + Dot("Dates") + "!?",
             LineEnd::kParagraph, 0xC0);
    doc.LineSpacing("2");
    doc.Text(FontChange(2) + "Big" + FontChange(99) + FontChange(2) + "same", LineEnd::kDecide);
    doc.Text("bell\x07" "box\xC4" "end", LineEnd::kSoft);
    doc.Text("Final\x01x");
    return doc.End().bytes();
}

std::vector<NamedDocument> VariedDocuments() {
    return {
        {"mixed", MixedDocument()},
        {"text only", TextOnlyDocument()},
        {"long", LongDocument()},
        {"odd records", OddRecordsDocument()},
        // The short line "tail" follows an empty record after an outline mark.
        {"multi-page", MultiPageDocument(), "tail"},
    };
}

}  // namespace dectest
