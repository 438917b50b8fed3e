// The paragraph assembler: each paragraph reaches the view when it ends, a
// paragraph past the bound goes in pieces that join to the whole, and a
// style changed and changed back goes on in the same run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/assembler.h"
#include "convert/tab_layout.h"

namespace convert {
namespace {

struct Piece {
    std::string text;
    std::size_t items = 0;
    bool first = false;
    bool last = false;
};

class RecordingSink final : public ParagraphSink {
public:
    std::vector<Piece> pieces;
    bool ended = false;
    void ParagraphOut(const Paragraph& p) override {
        pieces.push_back({std::string(p.text), p.items.size(), p.first, p.last});
    }
    void End(const Counts&) override { ended = true; }
};

class Assembler : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(codePage.Load("CP437", error)) << error;
    }
    // The whole paragraphs, joined from their pieces.
    std::vector<std::string> Paragraphs() const {
        std::vector<std::string> out;
        bool open = false;
        for (const Piece& p : sink.pieces) {
            EXPECT_EQ(p.first, !open);
            if (!open) out.emplace_back();
            out.back() += p.text;
            open = !p.last;
        }
        EXPECT_FALSE(open);
        return out;
    }

    CodePage codePage;
    FieldValues fields{"2026-12-22", "19:07"};
    RecordingSink sink;
    ParagraphAssembler assembler{codePage, fields, sink};
};

TEST_F(Assembler, EachParagraphGoesOutWhenItEnds) {
    assembler.Character('H');
    assembler.Character('i');
    EXPECT_TRUE(sink.pieces.empty());
    assembler.ParagraphBreak();
    ASSERT_EQ(sink.pieces.size(), 1u);  // before the document is over
    EXPECT_EQ(sink.pieces[0].text, "Hi");
    assembler.Tab();
    assembler.FieldOut(hostcore::Field::kDate);
    assembler.PageBreak();
    assembler.Character(0x82);  // é in code page 437
    assembler.Finish();         // a document cut before its end record
    EXPECT_EQ(Paragraphs(), (std::vector<std::string>{"Hi", "\t2026-12-22\f\xC3\xA9"}));
    EXPECT_EQ(assembler.counts().paragraphs, 2);
    EXPECT_EQ(assembler.counts().tabs, 1);
    EXPECT_EQ(assembler.counts().fields, 1);
}

TEST_F(Assembler, ALargeParagraphGoesInPiecesWithinTheBound) {
    // 3 MiB of two-byte characters in one paragraph, then a short one.
    const std::size_t cells = 3u << 20;
    for (std::size_t i = 0; i < cells / 2; ++i) assembler.Character(0x82);
    for (std::size_t i = 0; i < cells / 2; ++i) assembler.Character('a');
    assembler.ParagraphBreak();
    assembler.Character('z');
    assembler.EndOfDocument();
    assembler.Finish();
    for (const Piece& p : sink.pieces) EXPECT_LE(p.text.size(), ParagraphAssembler::kPieceBytes + 8);
    EXPECT_GT(sink.pieces.size(), 3u);
    const std::vector<std::string> paragraphs = Paragraphs();
    ASSERT_EQ(paragraphs.size(), 2u);
    std::string expected;
    for (std::size_t i = 0; i < cells / 2; ++i) expected += "\xC3\xA9";
    expected.append(cells / 2, 'a');
    EXPECT_TRUE(paragraphs[0] == expected);
    EXPECT_EQ(paragraphs[1], "z");
    EXPECT_EQ(assembler.counts().paragraphs, 2);
}

TEST_F(Assembler, ManyItemsGoInPiecesWithinTheBound) {
    // Tabs and style changes, each an item of its own.
    const std::size_t n = 3 * ParagraphAssembler::kPieceItems;
    for (std::size_t i = 0; i < n; ++i) {
        assembler.Tab();
        assembler.AttributeChange(Attribute::kBold, i % 2 == 0);
        assembler.Character('x');
    }
    assembler.EndOfDocument();
    // A piece cut just before the end record leaves an empty last piece.
    for (const Piece& p : sink.pieces) EXPECT_LE(p.items, ParagraphAssembler::kPieceItems);
    const std::vector<std::string> paragraphs = Paragraphs();
    ASSERT_EQ(paragraphs.size(), 1u);
    EXPECT_EQ(paragraphs[0].size(), 2 * n);
}

TEST_F(Assembler, AStyleChangedAndChangedBackGoesOnInTheSameRun) {
    assembler.Character('a');
    assembler.AttributeChange(Attribute::kBold, true);
    assembler.AttributeChange(Attribute::kBold, false);
    assembler.FontNumber(2);
    assembler.Character('b');
    assembler.FontNumber(-1);
    assembler.Character('c');
    assembler.ParagraphBreak();
    ASSERT_EQ(sink.pieces.size(), 1u);
    EXPECT_EQ(sink.pieces[0].items, 3u);  // "a", "b" in font 2, "c" back in the first run's style
}

TEST_F(Assembler, ARowOfTabsKeepsWhatALineCanTake) {
    // Rows of tabs ended by text, a field, a page break and the paragraph's
    // end; the long one is longer than a piece holds items. A style change
    // is no text: the row goes on across it.
    const std::size_t longRow = 2 * ParagraphAssembler::kPieceItems;
    auto row = [this](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            assembler.Tab();
            if (i == 3) assembler.AttributeChange(Attribute::kBold, true);
        }
    };
    row(longRow);
    assembler.Character('x');
    row(kMostTabsInARow);
    assembler.FieldOut(hostcore::Field::kTime);
    row(kMostTabsInARow + 1);
    assembler.PageBreak();
    row(3);
    assembler.ParagraphBreak();
    row(kMostTabsInARow + 5);
    assembler.Character('y');
    assembler.Finish();
    const std::string m(kMostTabsInARow, '\t');
    EXPECT_EQ(Paragraphs(), (std::vector<std::string>{m + "x" + m + "19:07" + m + "\f\t\t\t", m + "y"}));
    EXPECT_EQ(assembler.counts().tabs,
              static_cast<std::int64_t>(longRow + 3 * kMostTabsInARow + 1 + 3 + 5));  // every tab sent
}

TEST_F(Assembler, NothingAfterTheEndOfTheDocument) {
    assembler.Character('a');
    assembler.EndOfDocument();
    assembler.Character('b');
    assembler.ParagraphBreak();
    assembler.Finish();
    EXPECT_EQ(Paragraphs(), std::vector<std::string>{"a"});
    EXPECT_EQ(assembler.counts().characters, 2);  // counted as sent, as info reports them
}

}  // namespace
}  // namespace convert
