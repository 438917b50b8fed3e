#include "convert/assembler.h"

#include <cstring>
#include <new>

#include "convert/tab_layout.h"

namespace convert {

namespace {

// Sizes outside this range are not font sizes a page can show: a size
// stored negative reaches the host as a large 16-bit value.
constexpr std::int32_t kLargestFontSize = 999;

// Room past kPieceBytes for one last cell or field before the piece goes.
constexpr std::size_t kTextSlack = 256;
static_assert(sizeof(Glyph) <= kTextSlack, "Character copies a whole cell");

// What a paragraph holds before its first growth.
constexpr std::uint32_t kFirstTextLimit = 4096;
constexpr std::size_t kFirstItems = 64;

std::vector<FontInfo> FontsOf(const En4Save& save) {
    // The save area does not hold how many entries the font table had:
    // the listing runs to the last entry that is not all zero.
    int last = -1;
    for (int i = 0; i < EN4_FONTS_USED; ++i) {
        if (save.fonts[i].number != 0 || save.fonts[i].size != 0) last = i;
    }
    std::vector<FontInfo> fonts;
    for (int i = 0; i <= last; ++i) {
        FontInfo f;
        f.index = i;
        f.number = save.fonts[i].number;
        f.size = static_cast<std::int16_t>(save.fonts[i].size);
        fonts.push_back(f);
    }
    return fonts;
}

}  // namespace

DocumentStart StartOf(const FileIdentity& identity, const En4Save& save) {
    DocumentStart start;
    start.formatName.assign(identity.formatName, strnlen(identity.formatName, sizeof identity.formatName));
    start.fileType = identity.fileType;
    start.textStart = save.savedPos;
    start.fonts = FontsOf(save);
    return start;
}

ParagraphAssembler::ParagraphAssembler(const CodePage& codePage, const FieldValues& fields, ParagraphSink& sink)
    : codePage_(codePage),
      text_(new char[kFirstTextLimit + kTextSlack]),
      watch_(kFirstTextLimit),
      textLimit_(kFirstTextLimit),
      fields_(fields),
      target_(sink),
      stage_(sink, true),
      sink_(stage_) {
    items_.reserve(kFirstItems);
}

// While anchors are noted the common case, the byte after the last one's,
// costs a compare; or the piece is full.
[[gnu::noinline]] void ParagraphAssembler::AfterCharacter(std::uint32_t textByte) {
    if (anchors_) {
        // The byte after the last one's: the stream took one more byte of
        // the same buffer.
        const En4Stream* s = stream_;
        if (s != nullptr && s->bytesLeft == nextLeft_ && s->bufferStart == nextStart_) {
            --nextLeft_;
            ++anchorChars_;
        } else {
            Anchor(textByte, true);
        }
    }
    if (size_ >= textLimit_) TextFull();
}

bool ParagraphAssembler::Push(const Item& item) {
    try {
        items_.push_back(item);
        return true;
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        Stop();
        return false;
    }
}

void ParagraphAssembler::TextFull() {
    if (textLimit_ >= kPieceBytes) return FlushPiece();
    const std::uint32_t limit = textLimit_ * 2 < kPieceBytes ? textLimit_ * 2 : kPieceBytes;
    std::unique_ptr<char[]> text(new (std::nothrow) char[limit + kTextSlack]);
    if (text == nullptr) {
        outOfMemory_ = true;
        Stop();
        return;
    }
    std::memcpy(text.get(), text_.get(), size_);
    text_ = std::move(text);
    textLimit_ = limit;
    if (!anchors_) watch_ = textLimit_;
}

void ParagraphAssembler::FollowPositions(const hostcore::StreamPosition* position) {
    position_ = position;
    anchors_ = position != nullptr && target_.WantsAnchors();
    watch_ = anchors_ ? 0 : textLimit_;
}

// The paragraph's first character (or tab, field, page break) came from
// the byte the module took last.
void ParagraphAssembler::NoteStart() {
    if (sourceStart_ < 0 && position_ != nullptr && position_->known()) sourceStart_ = position_->Now() - 1;
}

// Characters that follow one another in the file share an anchor; one that
// comes from the byte before it (a repeat run) makes the anchor one that
// does not advance; any other jump (a record's header between two lines, an
// escape) starts a new one.
void ParagraphAssembler::Anchor(std::uint32_t textByte, bool advances) {
    stream_ = position_->stream();
    nextLeft_ = INT32_MIN;
    if (stream_ == nullptr) return;
    const std::int64_t at = position_->Now() - 1;
    const auto follow = [this](bool on) {
        // The next character of this anchor leaves one byte fewer in the
        // buffer (a buffer emptied is refilled: that one takes this path).
        if (on && stream_->bytesLeft > 0) {
            nextLeft_ = stream_->bytesLeft - 1;
            nextStart_ = stream_->bufferStart;
        }
    };
    if (!anchorList_.empty()) {
        SourceAnchor& last = anchorList_.back();
        if (advances && last.advances && last.source + anchorChars_ == at) {
            ++anchorChars_;
            follow(true);
            return;
        }
        if (!last.advances && last.source == at) return;
        // The stream went back: the module looked ahead (a dot command's
        // keyword) and sent the character it stood on before it put the
        // bytes back. That character is the byte before this one.
        if (at < last.source && anchorChars_ == 1) {
            last.source = at - 1;
            last.advances = true;
            if (advances) {
                ++anchorChars_;
                follow(true);
                return;
            }
        }
        if (last.advances && anchorChars_ == 1 && last.source == at) {
            last.advances = false;
            return;
        }
        if (last.advances && last.source + anchorChars_ - 1 == at) advances = false;
    }
    anchorList_.push_back(SourceAnchor{textByte, advances, at});
    anchorChars_ = 1;
    follow(advances);
}

void ParagraphAssembler::DocumentOpened(const FileIdentity& identity, const En4Save& save) {
    opened_ = true;
    try {
        DocumentStart start = StartOf(identity, save);
        if (position_ != nullptr) start.fileSize = position_->limit();
        sink_.Begin(start);
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        Stop();
    }
}

void ParagraphAssembler::Stop() {
    stopped_ = true;
    ended_ = true;  // every later call is read past
    run_ = nullptr;
}

void ParagraphAssembler::ToSink(const Paragraph& paragraph) {
    if (stopped_) return;
    try {
        sink_.ParagraphOut(paragraph);
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
    if (outOfMemory_ || sink_.OverBudget() || (out_ != nullptr && out_->over())) Stop();
}

void ParagraphAssembler::CharacterWithoutRun(std::uint8_t byte) {
    if (ended_) {
        ++otherCharacters_;
        return;
    }
    OpenRun();
    Character(byte);
}

void ParagraphAssembler::OpenRun() {
    if (items_.empty()) NoteStart();
    syncedCharacters_ = runCharacters_;
    tabsInRow_ = 0;
    // A style changed and changed back goes on in the run it left.
    if (!items_.empty() && items_.back().kind == Item::Kind::kText && !items_.back().isField &&
        items_.back().style == style_) {
        run_ = &items_.back();
        return;
    }
    if (items_.size() >= kPieceItems) FlushPiece();
    Item item;
    item.style = style_;
    item.begin = item.end = size_;
    if (!Push(item)) return;
    run_ = &items_.back();
}

void ParagraphAssembler::AddText(std::string_view utf8, std::int64_t columns) {
    if (ended_) return;
    if (utf8.size() > kTextSlack) utf8 = utf8.substr(0, kTextSlack);
    if (run_ == nullptr) OpenRun();
    if (ended_) return;  // the item list could not grow
    SyncRun();
    if (anchors_) Anchor(size_, columns == 1);
    std::memcpy(text_.get() + size_, utf8.data(), utf8.size());
    size_ += static_cast<std::uint32_t>(utf8.size());
    run_->end = size_;
    run_->columns += columns;
    if (size_ >= textLimit_) TextFull();
}

void ParagraphAssembler::Add(Item::Kind kind, char marker) {
    if (ended_) return;
    SyncRun();
    if (items_.size() >= kPieceItems) FlushPiece();
    if (items_.empty()) NoteStart();
    if (anchors_) Anchor(size_, true);
    Item item;
    item.kind = kind;
    item.style = style_;
    item.begin = size_;
    item.end = size_ + 1;
    if (!Push(item)) return;
    text_[size_++] = marker;
    run_ = nullptr;
    tabsInRow_ = kind == Item::Kind::kTab ? tabsInRow_ + 1 : 0;
    if (size_ >= textLimit_) TextFull();
}

void ParagraphAssembler::SetStyle(const Style& style) {
    if (style == style_) return;
    SyncRun();
    style_ = style;
    run_ = nullptr;
}

void ParagraphAssembler::FlushPiece() {
    SyncRun();
    Paragraph p = PieceOf(format_, items_, std::string_view(text_.get(), size_), !continued_, false);
    p.sourceStart = sourceStart_;
    p.anchors = anchorList_;
    ToSink(p);
    anchorList_.clear();
    nextLeft_ = INT32_MIN;
    continued_ = true;
    items_.clear();
    size_ = 0;
    run_ = nullptr;
}

void ParagraphAssembler::EndParagraph() {
    SyncRun();
    Paragraph p = PieceOf(format_, items_, std::string_view(text_.get(), size_), !continued_, true);
    if (position_ != nullptr && position_->known()) {
        p.sourceEnd = position_->Now();
        p.sourceStart = sourceStart_ < 0 ? p.sourceEnd : sourceStart_;
    }
    p.anchors = anchorList_;
    ToSink(p);
    anchorList_.clear();
    nextLeft_ = INT32_MIN;
    sourceStart_ = -1;
    ++counts_.paragraphs;
    continued_ = false;
    tabsInRow_ = 0;
    items_.clear();
    size_ = 0;
    run_ = nullptr;
}

void ParagraphAssembler::SymbolOut(hostcore::Symbol symbol) {
    ++otherCharacters_;
    switch (symbol) {
    case hostcore::Symbol::kByte07: AddText("\u2022", 1); break;  // the bullet the PC showed for 0x07
    case hostcore::Symbol::kByteC4: AddText("\u2500", 1); break;  // the line character 0xC4
    }
}

void ParagraphAssembler::Tab() {
    ++counts_.tabs;
    if (tabsInRow_ >= kMostTabsInARow) return;
    Add(Item::Kind::kTab, '\t');
}

void ParagraphAssembler::FieldOut(hostcore::Field field) {
    ++counts_.fields;
    if (ended_) return;
    const std::string& text = field == hostcore::Field::kDate ? fields_.date : fields_.time;
    SyncRun();
    if (items_.size() >= kPieceItems) FlushPiece();
    if (items_.empty()) NoteStart();
    Item item;
    item.style = style_;
    item.begin = item.end = size_;
    item.isField = true;
    item.field = field;
    tabsInRow_ = 0;
    if (!Push(item)) return;
    run_ = &items_.back();
    syncedCharacters_ = runCharacters_;
    AddText(text, static_cast<std::int64_t>(text.size()));
    run_ = nullptr;  // the text after the field starts a run of its own
}

void ParagraphAssembler::PageBreak() { Add(Item::Kind::kPageBreak, '\f'); }

void ParagraphAssembler::AttributeChange(Attribute attribute, bool on) {
    Style s = style_;
    if (on) {
        s.attributes |= Bit(attribute);
    } else {
        s.attributes &= static_cast<AttributeSet>(~Bit(attribute));
    }
    SetStyle(s);
}

void ParagraphAssembler::FontNumber(std::int32_t number) {
    Style s = style_;
    s.fontNumber = number;
    SetStyle(s);
}

void ParagraphAssembler::FontSize(std::int32_t size) {
    Style s = style_;
    s.fontSize = size > 0 && size <= kLargestFontSize ? size : 0;
    SetStyle(s);
}

void ParagraphAssembler::Indents(std::int32_t left, std::int32_t right, std::int32_t first) {
    format_.left = left;
    format_.right = right;
    format_.first = first;
}

void ParagraphAssembler::AlignmentChange(Alignment alignment) { format_.align = alignment; }

void ParagraphAssembler::TabStops(const hostcore::TabStop* stops, std::size_t count) {
    format_.tabs.clear();
    try {
        for (std::size_t i = 0; i < count; ++i) {
            TabStopInfo tab;
            tab.type = stops[i].type;
            tab.alignChar = stops[i].alignChar;
            tab.position = stops[i].position;
            if (tab.type == TabType::kChar && tab.alignChar != 0) tab.alignText = codePage_.Utf8(tab.alignChar);
            format_.tabs.push_back(std::move(tab));
        }
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        Stop();
    }
}

void ParagraphAssembler::LineSpacing(std::int32_t twips) { format_.spacing = twips; }

void ParagraphAssembler::ParagraphBreak() {
    if (!ended_) EndParagraph();
}

void ParagraphAssembler::EndOfDocument() {
    if (ended_) return;
    if (!items_.empty() || continued_) EndParagraph();
    // No paragraph comes after the last: the heading stage hands on what it
    // held for one.
    if (!stopped_) {
        try {
            stage_.Flush();
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
        }
        if (outOfMemory_ || target_.OverBudget() || (out_ != nullptr && out_->over())) Stop();
    }
    ended_ = true;
}

// An alignment code no view knows lays the paragraph out flush left.
void ParagraphAssembler::UnknownAlignment(std::int32_t) { format_.align = Alignment::kLeft; }

void ParagraphAssembler::Finish() {
    if (finished_) return;
    finished_ = true;
    EndOfDocument();
    // A stopped view's output is not whole: it is not ended either (the
    // office views would write the document they hold).
    if (opened_ && !stopped_) sink_.End(counts());
}

}  // namespace convert
