// Gathers the module's calls, through their meanings, into paragraphs and
// hands each one to a sink as soon as it ends, so a view writes its output
// while the document is still being read and holds one paragraph at most.
//
// A paragraph takes the paragraph format that is in force when it ends, so
// that a format sent in the middle of a paragraph (a line alignment, an
// outline indent) applies to the paragraph it is sent in.
//
// Bound: a paragraph is held up to kPieceBytes of UTF-8 text or kPieceItems
// items (styled runs, tabs, page breaks). A repeat run makes 255 cells of 3
// bytes, so a few kilobytes of input can be a paragraph of millions of cells;
// past the bound the paragraph goes to the sink in pieces (Paragraph::first
// and ::last tell which), each with the format in force when it goes. Views
// lay a piece out on its own, so a tab just before a cut is placed without
// the text after the cut.
//
// Tabs: of a row of tabs with no text between them, the first
// kMostTabsInARow go on as items (convert/tab_layout.h says why no line
// shows more); the rest are counted as tabs of the document and dropped.
//
// The work budget: once the view's Output is over its limit, or the view
// itself over its budget, or an allocation of the view fails, the sink is
// handed nothing more and the rest of the document is read past at the cost
// of the decoder alone. No exception leaves the assembler for the module's
// frames that call it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/codepage.h"
#include "convert/headings.h"
#include "convert/output.h"
#include "convert/paragraph.h"
#include "convert/sink.h"
#include "hostcore/document_listener.h"
#include "hostcore/driver.h"

namespace convert {

class ParagraphAssembler final : public hostcore::DocumentListener {
public:
    static constexpr std::uint32_t kPieceBytes = 1u << 20;
    static constexpr std::size_t kPieceItems = 1u << 16;

    ParagraphAssembler(const CodePage& codePage, const FieldValues& fields, ParagraphSink& sink);

    // Closes a last paragraph that no paragraph break ended (a document that
    // stops without its end-of-text record) and tells the sink the document
    // is over. Call once, when the reads are done.
    void Finish();
    // Stops handing paragraphs on once out is over its limit (out may be
    // null: the sink's own budget only).
    void StopWhenOver(const Output* out) { out_ = out; }
    // Headings on or off (convert/headings.h); on unless told. Call before
    // the document opens.
    void SetHeadings(bool on) { stage_.SetHeadings(on); }
    // Where the module stands while it reads, for each paragraph's file
    // offsets (and its anchors, for a sink that wants them); may be null.
    void FollowPositions(const hostcore::StreamPosition* position);
    // The sink was stopped: by its Output's limit, its own budget, or an
    // allocation that failed (outOfMemory).
    bool stopped() const { return stopped_; }
    bool outOfMemory() const { return outOfMemory_; }

    const Counts& counts() const {
        counts_.characters = runCharacters_ + otherCharacters_;
        return counts_;
    }

    // The hot path: one call per character of the document. Everything but
    // the copy of the character's cell is out of line, so that the path
    // itself makes no call: after the end of the document no run is open,
    // so one test sends both cases the slow way. The open run's end and
    // columns are brought up to date only when something else than a
    // character comes (SyncRun), so the path touches no item.
    void Character(std::uint8_t byte) override {
        if (run_ == nullptr) [[unlikely]] return CharacterWithoutRun(byte);
        ++runCharacters_;
        // The whole 8-byte cell is copied and its size counted after: the
        // text buffer keeps room past textLimit_ for it. The cell is taken
        // into a local first, since the copy may alias anything.
        Glyph g;
        std::memcpy(&g, &codePage_.GlyphOf(byte), sizeof g);
        const std::uint32_t size = size_;
        std::memcpy(text_.get() + size, &g, sizeof g);
        const std::uint32_t end = size + g.size;
        size_ = end;
        // watch_ is textLimit_, or 0 while anchors are noted.
        if (end >= watch_) [[unlikely]] return AfterCharacter(size);
    }

    void DocumentOpened(const FileIdentity& identity, const En4Save& save) override;
    void SymbolOut(hostcore::Symbol symbol) override;
    void Tab() override;
    void FieldOut(hostcore::Field field) override;
    void PageBreak() override;
    void AttributeChange(Attribute attribute, bool on) override;
    void FontNumber(std::int32_t number) override;
    void FontSize(std::int32_t size) override;
    void Indents(std::int32_t left, std::int32_t right, std::int32_t first) override;
    void AlignmentChange(Alignment alignment) override;
    void UnknownAlignment(std::int32_t code) override;
    void TabStops(const hostcore::TabStop* stops, std::size_t count) override;
    void LineSpacing(std::int32_t twips) override;
    void ParagraphBreak() override;
    void EndOfDocument() override;

private:
    void CharacterWithoutRun(std::uint8_t byte);
    // A character while anchors are noted, or the text at its limit. Out of
    // line, so that the hot path above stays a leaf that saves no register.
    void AfterCharacter(std::uint32_t textByte);
    // Notes where the character that starts at textByte came from: the byte
    // the module took last.
    void Anchor(std::uint32_t textByte, bool advances);
    void NoteStart();
    // The open run's end and columns as the characters since the last sync
    // leave them.
    void SyncRun() {
        if (run_ == nullptr) return;
        run_->end = size_;
        run_->columns += static_cast<std::int64_t>(runCharacters_ - syncedCharacters_);
        syncedCharacters_ = runCharacters_;
    }
    void OpenRun();
    void AddText(std::string_view utf8, std::int64_t columns);
    void Add(Item::Kind kind, char marker);
    void SetStyle(const Style& style);
    // Appends an item; false, with the assembler stopped, when the list
    // cannot grow.
    bool Push(const Item& item);
    // The text reached textLimit_: the buffer grows, or at kPieceBytes the
    // piece goes to the sink.
    void TextFull();
    void FlushPiece();
    void EndParagraph();
    void ToSink(const Paragraph& paragraph);
    void Stop();

    // What Character touches, first and together.
    const CodePage& codePage_;
    // The paragraph's text, with kTextSlack bytes of room past textLimit_.
    // Both the text and the item list start small and grow to their bounds
    // as a paragraph needs: most documents are short, and a conversion
    // should not cost megabytes before it reads a byte.
    std::unique_ptr<char[]> text_;
    std::uint32_t size_ = 0;
    std::uint32_t watch_ = 0;
    Item* run_ = nullptr;             // the last item, while it is a text run in style_
    std::int64_t runCharacters_ = 0;  // characters that went into runs by Character
    std::uint32_t textLimit_ = 0;

    const FieldValues& fields_;
    ParagraphSink& target_;
    HeadingStage stage_;
    ParagraphSink& sink_;  // the stage, before the target
    const hostcore::StreamPosition* position_ = nullptr;
    bool anchors_ = false;                  // noting anchors for the sink
    std::vector<SourceAnchor> anchorList_;  // of the piece in progress
    std::int64_t anchorChars_ = 0;          // characters since the last anchor
    // The stream as it stands after the character that would go on the
    // last anchor (bytesLeft, bufferStart), while it advances.
    const En4Stream* stream_ = nullptr;
    std::int32_t nextLeft_ = INT32_MIN;
    std::int64_t nextStart_ = -1;
    std::int64_t sourceStart_ = -1;         // of the paragraph in progress

    ParagraphFormat format_;
    Style style_;
    std::vector<Item> items_;
    std::int64_t syncedCharacters_ = 0;  // runCharacters_ at the open run's last sync
    std::int64_t otherCharacters_ = 0;   // symbols, and characters after the end
    std::size_t tabsInRow_ = 0;          // tabs since the last text, page break or paragraph start
    bool continued_ = false;  // a piece of this paragraph has gone out
    bool ended_ = false;
    bool opened_ = false;
    bool finished_ = false;
    bool stopped_ = false;
    bool outOfMemory_ = false;
    const Output* out_ = nullptr;
    mutable Counts counts_;
};

}  // namespace convert
