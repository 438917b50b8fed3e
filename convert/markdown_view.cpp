// The Markdown view: GitHub-flavoured Markdown, written as the paragraphs
// come.
//
// Blocks are separated by a blank line: a paragraph is one line (soft line
// ends reach the host as spaces), a page break is a thematic break of its
// own, and a run of two or more paragraphs that each hold two or more
// non-empty tab-separated cells, all with the same number of cells, is a
// pipe table whose first row is its header. Tabs that open a paragraph are
// its indent, not cells.
//
// Every character of the document stays text: the characters that open
// inline markup are escaped wherever they stand, those that open a block
// where a line starts, and a line's leading and trailing blanks are dropped
// (four leading spaces would make a code block, two trailing ones a line
// break). GFM's autolink extension makes links of plain text too, of web
// addresses ("http://", "www.") and of e-mail addresses: those are kept
// text as well (see LinkGuard).
//
// Styles: bold, italic and strike-out are written as ** * ~~ where
// CommonMark's flanking rules let those delimiters open and close at that
// place, and as <strong> <em> <del> where they would not (a run that starts
// with punctuation in the middle of a word, a run that meets another styled
// run); underline, subscript and superscript are always <u> <sub> <sup>.
//
// A table needs to know whether the next paragraph is a row of the same
// shape, so a paragraph that could begin a table is held until the next one
// comes. Once two rows have matched the table is written, and each further
// row goes out as it comes: nothing but the one candidate row is ever held,
// however long the table runs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/escape.h"
#include "convert/utf8.h"
#include "convert/views.h"

namespace convert {

namespace {

constexpr AttributeSet kBold = Bit(Attribute::kBold);
constexpr AttributeSet kItalic = Bit(Attribute::kItalic);
constexpr AttributeSet kStrike = Bit(Attribute::kStrike);
constexpr AttributeSet kUnderline = Bit(Attribute::kUnderline);
constexpr AttributeSet kSubscript = Bit(Attribute::kSubscript);
constexpr AttributeSet kSuperscript = Bit(Attribute::kSuperscript);
constexpr AttributeSet kDelimited = kBold | kItalic | kStrike;
constexpr AttributeSet kTagged = kUnderline | kSubscript | kSuperscript;

// Whitespace held back past this many bytes is written even though the
// line might yet end: at the end of a block trailing blanks make no line
// break, so this bounds what is held without changing what a reader sees.
constexpr std::size_t kMaxHeldBlanks = 4096;

// What stands on one side of a delimiter, as CommonMark's flanking rules
// see it.
enum class Side : std::uint8_t {
    kEdge,   // the start or end of the line or cell
    kSpace,  // whitespace
    kPunct,  // ASCII punctuation (an escaped character counts as its backslash)
    kOther,  // a letter, a digit, or a character beyond ASCII (taken as neither of the above)
    kDelim,  // a delimiter of a neighbouring run, or not known: no delimiter may touch it
};

bool IsAsciiPunct(unsigned char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters that open inline markup wherever they stand.
constexpr bool AlwaysEscaped(unsigned char c) {
    switch (c) {
    case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '|': case '~': return true;
    default: return false;
    }
}

// The bytes at which GFM's autolink extension may take plain text for a
// link: see LinkGuard.
constexpr bool LinkByte(unsigned char c) { return c == '/' || c == '.' || c == '@'; }

// Bytes that go out as they are within a line, wherever they stand: all
// but the characters that may need a backslash or a break. Blanks too,
// when a visible character follows them. '.' is among them: it needs a
// backslash only after "www", which PlainRun looks for itself, since
// prose has a full stop in every sentence.
constexpr SafeBytes InlinePlainBytes() {
    SafeBytes plain{};
    for (unsigned c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        plain[c] = c != '&' && !AlwaysEscaped(b) && (c == '.' || !LinkByte(b));
    }
    return plain;
}
constexpr SafeBytes kInlinePlain = InlinePlainBytes();

// The last three bytes written on the line or in the cell, as the parser
// reads them (zero before the first): what the autolink extension looks
// back at.
struct Tail {
    unsigned char b[3] = {0, 0, 0};  // b[2] is the last

    void Clear() { b[0] = b[1] = b[2] = 0; }
    void Push(std::string_view s) {
        const std::size_t n = s.size();
        if (n >= 3) {
            b[0] = static_cast<unsigned char>(s[n - 3]);
            b[1] = static_cast<unsigned char>(s[n - 2]);
            b[2] = static_cast<unsigned char>(s[n - 1]);
            return;
        }
        for (const char c : s) {
            b[0] = b[1];
            b[1] = b[2];
            b[2] = static_cast<unsigned char>(c);
        }
    }
};

// What keeps a character of plain text from ending up in a link.
//
// The autolink extension finds a web address at a ':' that "//" follows,
// with a scheme's letters before it, and a "www." after the start of a
// line, a blank or one of * _ ~ (. Both look at the Markdown as written, so
// a backslash stops them: the first '/' after a ':' and the '.' after
// "www" (in any case) are escaped. E-mail addresses it finds in the text
// once escapes and entities are read and neighbouring text is joined: an
// '@' with a letter, a digit or one of . + - _ just before it. No escape
// changes that text, so an empty comment goes before such an '@': the text
// on either side of it is then two pieces, neither an address, and a
// reader sees nothing of it (a safe renderer shows it as its own comment).
enum class LinkGuard : std::uint8_t { kNone, kEscape, kBreak };

constexpr std::string_view kLinkBreak = "<!-- -->";

LinkGuard GuardLink(unsigned char c, const Tail& tail) {
    auto lower = [](unsigned char b) { return static_cast<unsigned char>(b | 0x20); };
    switch (c) {
    case '/': return tail.b[2] == ':' ? LinkGuard::kEscape : LinkGuard::kNone;
    case '.':
        return lower(tail.b[0]) == 'w' && lower(tail.b[1]) == 'w' && lower(tail.b[2]) == 'w' ? LinkGuard::kEscape
                                                                                                : LinkGuard::kNone;
    case '@': {
        const unsigned char p = tail.b[2];
        const bool local = (p >= '0' && p <= '9') || (p >= 'A' && p <= 'Z') || (p >= 'a' && p <= 'z') || p == '.' ||
                           p == '+' || p == '-' || p == '_';
        return local ? LinkGuard::kBreak : LinkGuard::kNone;
    }
    default: return LinkGuard::kNone;
    }
}

// '&' starts an entity only before a letter, a digit or '#'; at the end of
// a text the next character is not known, so it is escaped there too.
bool EscapedAmpersand(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return true;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return IsAsciiAlnum(next) || next == '#';
}

// Unicode space separators (category Zs), which CommonMark counts as
// whitespace next to a delimiter.
bool IsUnicodeSpace(char32_t cp) {
    return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Whether a delimiter run can touch the text at this end: true for ASCII
// letters and digits, false for punctuation and for anything beyond ASCII,
// which might be Unicode punctuation.
bool SafeInner(unsigned char c) { return IsAsciiAlnum(c); }

// The escaped form of a text inside a styled run: no line-start rules
// apply there, since the run's opening delimiter or tag comes first, and
// what the autolink extension looks back at is the run's own text.
void EscapeInline(std::string_view text, std::string& out) {
    Tail tail;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const LinkGuard guard = LinkByte(c) ? GuardLink(c, tail) : LinkGuard::kNone;
        if (guard == LinkGuard::kBreak) out += kLinkBreak;
        if (AlwaysEscaped(c) || (c == '&' && EscapedAmpersand(text, i)) || guard == LinkGuard::kEscape) {
            out += '\\';
            tail.Push("\\");
        }
        out += static_cast<char>(c);
        tail.Push(text.substr(i, 1));
    }
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

class MarkdownView final : public ParagraphSink {
public:
    explicit MarkdownView(Output& out) : out_(out) {}

    void ParagraphOut(const Paragraph& p) override {
        std::size_t cells = 0;
        if (p.heading > 0) {
            tableCells_ = 0;
            FlushHeld();
            WriteHeading(p);
            return;
        }
        if (p.first && p.last && IsRow(p, cells)) {
            if (tableCells_ != 0 && cells == tableCells_) {
                WriteRow(p);
                return;
            }
            tableCells_ = 0;
            if (held_ && heldCells_ == cells) {
                const Paragraph header = Held();
                WriteRow(header, true);
                held_ = false;
                WriteRow(p);
                tableCells_ = cells;
                return;
            }
            FlushHeld();
            Hold(p, cells);
            return;
        }
        tableCells_ = 0;
        FlushHeld();
        WriteParagraph(p);
    }

    void End(const Counts&) override {
        FlushHeld();
        EndLine();
    }

private:
    enum class LineState : std::uint8_t {
        kStart,   // at the start of a line: blanks are dropped, block openers escaped
        kDigits,  // digits only so far: a '.' or ')' would make a list item
        kCell,    // at the start of a table cell: blanks are dropped
        kInline,  // within the line
    };

    // ---- rows and tables

    // A row: a whole paragraph of text and tabs whose cells, once the tabs
    // and blanks at either end are left aside, are two or more and none of
    // them empty.
    static bool Trim(const Paragraph& p, std::size_t& begin, std::size_t& end) {
        auto blank = [&p](const Item& it) {
            return it.kind == Item::Kind::kTab || (it.kind == Item::Kind::kText && IsBlank(p.TextOf(it)));
        };
        begin = 0;
        end = p.items.size();
        while (begin < end && blank(p.items[begin])) ++begin;
        while (end > begin && blank(p.items[end - 1])) --end;
        return begin < end;
    }

    static bool IsRow(const Paragraph& p, std::size_t& cells) {
        std::size_t begin = 0;
        std::size_t end = 0;
        if (!Trim(p, begin, end)) return false;
        cells = 1;
        bool filled = false;  // the cell in progress has a character that is not a blank
        for (std::size_t i = begin; i < end; ++i) {
            const Item& it = p.items[i];
            if (it.kind == Item::Kind::kPageBreak) return false;
            if (it.kind == Item::Kind::kTab) {
                if (!filled) return false;
                ++cells;
                filled = false;
            } else if (!IsBlank(p.TextOf(it))) {
                filled = true;
            }
        }
        return filled && cells >= 2;
    }

    void Hold(const Paragraph& p, std::size_t cells) {
        held_ = true;
        heldCells_ = cells;
        heldText_.assign(p.text);
        heldItems_.assign(p.items.begin(), p.items.end());
        heldFormat_ = p.format;
    }

    Paragraph Held() const { return PieceOf(heldFormat_, heldItems_, heldText_); }

    void FlushHeld() {
        if (!held_) return;
        held_ = false;
        WriteParagraph(Held());
    }

    void WriteRow(const Paragraph& p, bool header = false) {
        EndLine();
        if (header) BeginBlock();
        std::size_t begin = 0;
        std::size_t end = 0;
        Trim(p, begin, end);
        inLine_ = true;  // the row's own line: no block is opened by its text
        out_.Put('|');
        std::size_t cells = 0;
        for (std::size_t from = begin; from <= end; ++cells) {
            std::size_t to = from;
            while (to < end && p.items[to].kind != Item::Kind::kTab) ++to;
            out_.Put(' ');
            state_ = LineState::kCell;
            last_ = Side::kEdge;
            tail_.Clear();  // each cell's text is read on its own
            blanks_.clear();
            Inline(p, from, to, Side::kEdge);
            blanks_.clear();
            out_.Write(" |");
            from = to + 1;
        }
        out_.Put('\n');
        if (header) {
            out_.Put('|');
            for (std::size_t k = 0; k < cells; ++k) out_.Write(" --- |");
            out_.Put('\n');
        }
        inLine_ = false;
        ResetLine();
    }

    // ---- paragraphs

    // An ATX heading: its level of '#', then its text on the one line, as
    // at the start of a line (leading blanks and tabs dropped, a block
    // opener escaped).
    void WriteHeading(const Paragraph& p) {
        EndLine();
        BeginBlock();
        static constexpr std::string_view kMarks = "###### ";
        out_.Write(kMarks.substr(6 - static_cast<std::size_t>(p.heading)));
        inLine_ = true;
        Inline(p, 0, p.items.size(), Side::kEdge);
        EndLine();
    }

    void WriteParagraph(const Paragraph& p) {
        if (p.first) EndLine();
        // The last text of a piece that the paragraph goes on after is
        // followed by what is not yet known.
        Inline(p, 0, p.items.size(), p.last ? Side::kEdge : Side::kDelim);
        if (p.last) EndLine();
    }

    // Items [begin, end) of a line or a cell; after is what follows them.
    void Inline(const Paragraph& p, std::size_t begin, std::size_t end, Side after) {
        for (std::size_t i = begin; i < end;) {
            const Item& it = p.items[i];
            if (it.kind == Item::Kind::kTab) {
                Blank('\t');
                ++i;
                continue;
            }
            if (it.kind == Item::Kind::kPageBreak) {
                EndLine();
                BeginBlock();
                out_.Write("---\n");
                ++i;
                continue;
            }
            // The text items that look the same here (runs that differ only
            // in font, fields) are one run.
            const AttributeSet attrs = it.style.attributes & (kDelimited | kTagged);
            std::size_t j = i + 1;
            while (j < end && p.items[j].kind == Item::Kind::kText &&
                   (p.items[j].style.attributes & (kDelimited | kTagged)) == attrs) {
                ++j;
            }
            std::string_view text;
            if (j == i + 1) {
                text = p.TextOf(it);
            } else {
                run_.clear();
                for (std::size_t k = i; k < j; ++k) run_.append(p.TextOf(p.items[k]));
                text = run_;
            }
            if (attrs == 0) {
                Plain(text);
            } else {
                Styled(text, attrs, SideAfter(p, j, end, after));
            }
            i = j;
        }
    }

    // What the first character written after items [.., at) will be.
    static Side SideAfter(const Paragraph& p, std::size_t at, std::size_t end, Side after) {
        if (at >= end) return after;
        const Item& it = p.items[at];
        if (it.kind == Item::Kind::kTab) return Side::kSpace;
        if (it.kind == Item::Kind::kPageBreak) return Side::kEdge;
        const std::string_view text = p.TextOf(it);
        if (text.empty()) return Side::kDelim;
        const auto c = static_cast<unsigned char>(text[0]);
        if (c == ' ') return Side::kSpace;
        const AttributeSet attrs = it.style.attributes;
        if (attrs & kTagged) return Side::kPunct;  // '<'
        if (attrs & kDelimited) return Side::kDelim;
        if (IsAsciiPunct(c)) return Side::kPunct;
        return Side::kOther;
    }

    void Styled(std::string_view text, AttributeSet attrs, Side after) {
        const std::size_t lead = text.find_first_not_of(' ');
        if (lead == std::string_view::npos) {
            Plain(text);  // blanks only: nothing to show the style on
            return;
        }
        const std::size_t trail = text.find_last_not_of(' ') + 1;
        Plain(text.substr(0, lead));
        inner_.clear();
        EscapeInline(text.substr(lead, trail - lead), inner_);

        Side before = last_;
        if (!blanks_.empty()) {
            before = Side::kSpace;
        } else if (state_ == LineState::kStart || state_ == LineState::kCell) {
            before = Side::kEdge;
        }
        const bool tagged = (attrs & kTagged) != 0;
        bool delimiters = false;
        if (attrs & kDelimited) {
            // Inside a tag the delimiters stand between '>' and '<'.
            const Side open = tagged ? Side::kPunct : before;
            const Side close = tagged ? Side::kPunct : after;
            // ~~ round ** or * is itself followed and preceded by '*'.
            const bool nested = (attrs & kStrike) && (attrs & (kBold | kItalic));
            const bool firstSafe = !nested && SafeInner(static_cast<unsigned char>(inner_.front()));
            const bool lastSafe = !nested && SafeInner(static_cast<unsigned char>(inner_.back()));
            const bool spaced = IsUnicodeSpace(FirstCodePoint(inner_)) || IsUnicodeSpace(LastCodePoint(inner_));
            auto fits = [](Side side, bool safe) {
                return side != Side::kDelim && (safe || side == Side::kEdge || side == Side::kSpace || side == Side::kPunct);
            };
            delimiters = !spaced && fits(open, firstSafe) && fits(close, lastSafe);
        }

        std::string open;
        std::string close;
        if (attrs & kUnderline) open += "<u>";
        if (attrs & kSubscript) open += "<sub>";
        if (attrs & kSuperscript) open += "<sup>";
        std::string tagClose;
        if (attrs & kSuperscript) tagClose += "</sup>";
        if (attrs & kSubscript) tagClose += "</sub>";
        if (attrs & kUnderline) tagClose += "</u>";
        if (delimiters) {
            std::string stars = (attrs & kBold) ? "**" : "";
            if (attrs & kItalic) stars += '*';
            if (attrs & kStrike) open += "~~";
            open += stars;
            close = stars;
            if (attrs & kStrike) close += "~~";
        } else {
            if (attrs & kStrike) open += "<del>";
            if (attrs & kBold) open += "<strong>";
            if (attrs & kItalic) open += "<em>";
            if (attrs & kItalic) close += "</em>";
            if (attrs & kBold) close += "</strong>";
            if (attrs & kStrike) close += "</del>";
        }
        close += tagClose;
        Markup(open);
        out_.Write(inner_);
        tail_.Push(inner_);
        Markup(close);
        last_ = tagClose.empty() && delimiters ? Side::kDelim : Side::kPunct;
        Plain(text.substr(trail));
    }

    // Within a line and with no blank held, the words from text[i] on and
    // the blanks between them need nothing: they go out in one write. The
    // blanks that end the run are left to the byte by byte rules below (the
    // line might end after them), as is the byte after it. i is moved past
    // what was written.
    void PlainRun(std::string_view text, std::size_t& i) {
        std::size_t j = SafeRunEnd(text, i, kInlinePlain);
        // A '.' after "www", or too near the run's start to tell from the
        // run alone, is left to the byte by byte rules too.
        for (const void* at = std::memchr(text.data() + i, '.', j - i); at != nullptr;) {
            const auto k = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
            if (k < i + 3 || ((text[k - 3] | 0x20) == 'w' && (text[k - 2] | 0x20) == 'w' && (text[k - 1] | 0x20) == 'w')) {
                j = k;
                break;
            }
            at = std::memchr(text.data() + k + 1, '.', j - k - 1);
        }
        while (j > i && text[j - 1] == ' ') --j;
        if (j == i) return;
        out_.Write(text.data() + i, j - i);
        tail_.Push(text.substr(i, j - i));
        last_ = IsAsciiPunct(static_cast<unsigned char>(text[j - 1])) ? Side::kPunct : Side::kOther;
        i = j;
    }

    // Text without style, escaped where it stands.
    void Plain(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (state_ == LineState::kInline && inLine_ && blanks_.empty()) {
                PlainRun(text, i);
                if (i == text.size()) break;
            }
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == ' ') {
                Blank(' ');
                continue;
            }
            bool escape = AlwaysEscaped(c) || (c == '&' && EscapedAmpersand(text, i));
            switch (state_) {
            case LineState::kStart:
                if (c == '#' || c == '-' || c == '+' || c == '>' || c == '=') escape = true;
                state_ = c >= '0' && c <= '9' ? LineState::kDigits : LineState::kInline;
                break;
            case LineState::kDigits:
                if (c == '.' || c == ')') escape = true;
                if (c < '0' || c > '9') state_ = LineState::kInline;
                break;
            case LineState::kCell: state_ = LineState::kInline; break;
            case LineState::kInline: break;
            }
            Open();
            if (LinkByte(c)) {
                const LinkGuard guard = GuardLink(c, tail_);
                if (guard == LinkGuard::kBreak) Emit(kLinkBreak);
                if (guard == LinkGuard::kEscape) escape = true;
            }
            if (escape) Emit("\\");
            // A run of characters that need nothing goes out in one write.
            std::size_t j = i + 1;
            if (!escape && state_ == LineState::kInline) {
                while (j < text.size()) {
                    const auto d = static_cast<unsigned char>(text[j]);
                    if (d == ' ' || d == '&' || AlwaysEscaped(d) || LinkByte(d)) break;
                    ++j;
                }
            }
            Emit(text.substr(i, j - i));
            const auto lastByte = static_cast<unsigned char>(text[j - 1]);
            last_ = escape || IsAsciiPunct(lastByte) ? Side::kPunct : Side::kOther;
            i = j - 1;
        }
    }

    // A space or tab: dropped at the start of a line or cell and at its end,
    // kept between words.
    void Blank(char c) {
        if (state_ == LineState::kStart || state_ == LineState::kCell) return;
        if (state_ == LineState::kDigits) state_ = LineState::kInline;
        blanks_ += c;
        if (blanks_.size() > kMaxHeldBlanks) Open();
    }

    // Delimiters and tags of a styled run.
    void Markup(std::string_view s) {
        Open();
        Emit(s);
        state_ = LineState::kInline;
    }

    // Before anything visible on a line: the line's block begins, and the
    // blanks held since the last visible character go out.
    void Open() {
        if (!inLine_) {
            BeginBlock();
            inLine_ = true;
        }
        if (!blanks_.empty()) {
            Emit(blanks_);
            blanks_.clear();
        }
    }

    // Text of the line or cell, as the parser will read it.
    void Emit(std::string_view s) {
        out_.Write(s);
        tail_.Push(s);
    }

    void BeginBlock() {
        if (anyBlock_) out_.Put('\n');
        anyBlock_ = true;
    }

    void EndLine() {
        if (inLine_) out_.Put('\n');
        inLine_ = false;
        ResetLine();
    }

    void ResetLine() {
        blanks_.clear();
        tail_.Clear();
        state_ = LineState::kStart;
        last_ = Side::kEdge;
    }

    Output& out_;
    bool anyBlock_ = false;  // a block is written: the next one needs a blank line first
    bool inLine_ = false;    // a line is open
    LineState state_ = LineState::kStart;
    Side last_ = Side::kEdge;  // the last character written on the line
    Tail tail_;                // the last bytes written on the line or in the cell
    std::string blanks_;       // blanks not yet written: they go out before the next visible character
    std::string run_;          // a run made of several items
    std::string inner_;        // a styled run's text, escaped

    std::size_t tableCells_ = 0;  // the open table's number of cells; 0 when none is open
    bool held_ = false;           // a row is held: it may begin a table
    std::size_t heldCells_ = 0;
    std::string heldText_;
    std::vector<Item> heldItems_;
    ParagraphFormat heldFormat_;
};

}  // namespace

std::unique_ptr<ParagraphSink> MakeMarkdownView(Output& out) { return std::make_unique<MarkdownView>(out); }

}  // namespace convert
