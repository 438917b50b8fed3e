// The page as the word processor showed it, in character cells: each line
// starts at its paragraph's indent, wraps at the right indent, has its tabs
// expanded to their stops and is centred, set right or justified as its
// paragraph says.
//
// The view holds one line: the cells placed on it so far, the last word
// among them. A line is never wider than the widest ruler allows (a word
// longer than the line is broken), so a paragraph of any size, handed on in
// pieces, is laid out in bounded memory, and the line goes on across the
// pieces.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "convert/tab_layout.h"
#include "convert/utf8.h"
#include "convert/views.h"

namespace convert {

namespace {

// The nearest column to a position in twips (never left of the page).
std::int64_t ColumnOf(std::int64_t twips) { return std::max<std::int64_t>(0, (twips + kColumnTwips / 2) / kColumnTwips); }

// One character cell: the UTF-8 of one code point, in eight bytes so that
// a cell is placed and written as one copy.
struct alignas(8) Cell {
    char bytes[7];
    std::uint8_t size;
    bool Space() const { return size == 1 && bytes[0] == ' '; }
};

constexpr Cell Ascii(char c) { return Cell{{c, 0, 0, 0, 0, 0, 0}, 1}; }
constexpr Cell kSpace = Ascii(' ');

// The cells of n bytes of ASCII text, each placed with one eight-byte store.
void PlaceAscii(Cell* cells, const char* text, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t cell = static_cast<unsigned char>(text[k]) | (std::uint64_t{1} << 56);
            std::memcpy(cells + k, &cell, sizeof cell);
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) cells[k] = Ascii(text[k]);
    }
}

// The cells of the line, in storage made once: a line is never wider than
// the widest ruler allows (the right indent at most one page width past the
// page, and an inch past a first line indented beyond it), so the storage
// never grows in practice; should it have to, it grows. While every cell of
// the line is one byte (plain ASCII, most lines) the line is kept as its
// bytes only, and written in one copy; the first wider cell makes the cells
// of the bytes before it, and the line is kept as cells until it ends.
class LineCells {
public:
    static constexpr std::size_t kWidest = 2 * kPageColumns + kNarrowestText / kColumnTwips;
    LineCells() : cells_(kWidest), bytes_(kWidest) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        size_ = 0;
        wide_ = 0;
        asCells_ = false;
    }
    Cell operator[](std::size_t i) const { return asCells_ ? cells_[i] : Ascii(bytes_[i]); }
    bool SpaceAt(std::size_t i) const { return asCells_ ? cells_[i].Space() : bytes_[i] == ' '; }
    // Every cell is one byte, and bytes() is the line's text; otherwise
    // cells() holds its cells.
    bool narrow() const { return !asCells_; }
    const char* bytes() const { return bytes_.data(); }
    const Cell* cells() const { return cells_.data(); }

    void push_back(const Cell& c) {
        const std::size_t at = Grow(1);
        if (c.size != 1 && !asCells_) {
            PlaceAscii(cells_.data(), bytes_.data(), at);
            asCells_ = true;
        }
        if (asCells_) cells_[at] = c;
        bytes_[at] = c.bytes[0];
        wide_ += c.size != 1;
    }
    void AppendSpaces(std::size_t n) {
        const std::size_t at = Grow(n);
        if (asCells_) std::fill_n(cells_.data() + at, n, kSpace);
        std::memset(bytes_.data() + at, ' ', n);
    }
    // n bytes of ASCII text, a cell each.
    void AppendAscii(const char* text, std::size_t n) {
        const std::size_t at = Grow(n);
        if (asCells_) PlaceAscii(cells_.data() + at, text, n);
        std::memcpy(bytes_.data() + at, text, n);
    }
    // Drops cells [0, n).
    void EraseFront(std::size_t n) {
        std::memmove(bytes_.data(), bytes_.data() + n, size_ - n);
        if (asCells_) {
            std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(n),
                      cells_.begin() + static_cast<std::ptrdiff_t>(size_), cells_.begin());
            wide_ = 0;
            for (std::size_t i = 0; i < size_ - n; ++i) wide_ += cells_[i].size != 1;
            asCells_ = wide_ != 0;
        }
        size_ -= n;
    }

private:
    // Room for n cells more at the end; where they start.
    std::size_t Grow(std::size_t n) {
        if (n > cells_.size() - size_) {
            cells_.resize(size_ + n);
            bytes_.resize(size_ + n);
        }
        const std::size_t at = size_;
        size_ += n;
        return at;
    }

    std::vector<Cell> cells_;  // [0, size_) while asCells_
    std::vector<char> bytes_;  // each cell's first byte
    std::size_t size_ = 0;
    std::size_t wide_ = 0;     // cells of more than one byte
    bool asCells_ = false;
};

class LayoutView final : public ParagraphSink {
public:
    explicit LayoutView(Output& out) : out_(out) {}
    bool WantsHeadings() const override { return false; }

    void ParagraphOut(const Paragraph& p) override {
        if (p.first) StartParagraph(p.format);
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            const Item& it = p.items[i];
            switch (it.kind) {
            case Item::Kind::kText: PutText(p.TextOf(it)); break;
            case Item::Kind::kTab: PutTab(p, i + 1); break;
            case Item::Kind::kPageBreak: PutPageBreak(); break;
            }
        }
        if (p.last) {
            // A paragraph's last line is never justified; a paragraph whose
            // text ended with a wrap has no last line left to write.
            if (!line_.empty() || linesOut_ == 0) EmitLine(line_.size(), false);
        }
    }

private:
    static constexpr std::int64_t kNarrowestColumns = kNarrowestText / kColumnTwips;

    void StartParagraph(const ParagraphFormat& f) {
        const Indents in = IndentsOf(f);
        left_ = ColumnOf(in.left);
        first_ = ColumnOf(in.first);
        right_ = kPageColumns - (in.right >= 0 ? ColumnOf(in.right) : -ColumnOf(-in.right));
        align_ = f.align;
        linesOut_ = 0;
        line_.clear();
        StartLine(first_);
    }

    void StartLine(std::int64_t start) {
        start_ = start;
        // A first line indented past the right one still gets an inch.
        limit_ = std::max(right_, start_ + kNarrowestColumns);
        wordStart_ = 0;
        tabEnd_ = 0;
        inWord_ = false;
        skipSpaces_ = false;
    }

    std::int64_t Column() const { return start_ + static_cast<std::int64_t>(line_.size()); }

    void PutText(std::string_view text) {
        const std::size_t size = text.size();
        for (std::size_t i = 0; i < size;) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x80 && !(skipSpaces_ && b == ' ')) {
                if (const std::size_t n = PutAsciiRun(text, i); n != 0) {
                    i += n;
                    continue;
                }
            }
            if (b == ' ') {
                PutSpace();
                ++i;
                continue;
            }
            if (b < 0x80) {
                PutChar(Ascii(static_cast<char>(b)));
                ++i;
                continue;
            }
            Cell c{};
            // A stray byte (the code page table never yields one) is a cell
            // of its own.
            const std::size_t n = std::max<std::size_t>(1, Utf8SequenceAt(text, i));
            for (std::size_t k = 0; k < n; ++k) c.bytes[k] = text[i + k];
            c.size = static_cast<std::uint8_t>(n);
            i += n;
            PutChar(c);
        }
    }

    // The ASCII from text[i] on that fits before the line's end, words and
    // spaces, placed in one step: no cell of it can wrap, so each is placed
    // as PutChar and PutSpace would place it. Not for spaces a wrap broke
    // the line at (they are dropped). How many bytes it placed.
    std::size_t PutAsciiRun(std::string_view text, std::size_t i) {
        const std::int64_t room = limit_ - Column();
        if (room <= 0) return 0;
        const std::size_t end = std::min(text.size(), i + static_cast<std::size_t>(room));
        std::size_t j = i;
        while (end - j >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + j, sizeof word);
            if ((word & 0x8080808080808080u) != 0) break;
            j += 8;
        }
        while (j < end && static_cast<unsigned char>(text[j]) < 0x80) ++j;
        const std::size_t n = j - i;
        if (n == 0) return 0;
        const std::size_t at = line_.size();
        line_.AppendAscii(text.data() + i, n);
        if (text[j - 1] == ' ') {
            inWord_ = false;
        } else {
            // The last word starts after the run's last space, or is the
            // word in progress when the run has none.
            std::size_t k = n - 1;
            while (k > 0 && text[i + k - 1] != ' ') --k;
            if (k > 0 || !inWord_) wordStart_ = at + k;
            inWord_ = true;
        }
        // Spaces are dropped only until the first byte that is not one: the
        // run holds one, or starts where none were being dropped.
        skipSpaces_ = false;
        return n;
    }

    void PutChar(const Cell& c) {
        if (!inWord_) wordStart_ = line_.size();
        // No room for this cell: the word goes down to the next line, or,
        // when it already starts its line, is broken at the line's end.
        while (Column() >= limit_) Wrap(wordStart_ > 0 ? wordStart_ : static_cast<std::size_t>(limit_ - start_));
        line_.push_back(c);
        inWord_ = true;
        skipSpaces_ = false;
    }

    void PutSpace() {
        inWord_ = false;
        if (skipSpaces_) return;  // the spaces a wrap broke the line at
        if (Column() >= limit_) {
            Wrap(line_.size());
            return;
        }
        line_.push_back(kSpace);
    }

    void PutTab(const Paragraph& p, std::size_t next) {
        inWord_ = false;
        skipSpaces_ = false;
        const std::int64_t cur = Column();
        const std::int64_t target = std::max(cur, ColumnOf(TabTarget(p, next, cur * kColumnTwips, Cells::kColumns)));
        if (target >= limit_) {
            // A stop at or past the right indent: the text goes on at the
            // start of the next line.
            Wrap(line_.size());
            return;
        }
        line_.AppendSpaces(static_cast<std::size_t>(target - cur));
        tabEnd_ = line_.size();
    }

    void PutPageBreak() {
        inWord_ = false;
        skipSpaces_ = false;
        if (!line_.empty()) EmitLine(line_.size(), false);
        out_.Put('\f');
        line_.clear();
        StartLine(linesOut_ == 0 ? first_ : left_);
    }

    // Ends the line before cell n; the cells from n on begin the next line.
    void Wrap(std::size_t n) {
        EmitLine(n, align_ == Alignment::kJustify);
        line_.EraseFront(n);
        const bool word = !line_.empty();
        StartLine(left_);
        inWord_ = word;
        skipSpaces_ = !word;
    }

    // Writes cells [0, n) as one line, set as the paragraph's alignment
    // says; trailing spaces are not written.
    void EmitLine(std::size_t n, bool justify) {
        while (n > 0 && line_.SpaceAt(n - 1)) --n;
        const std::int64_t room = limit_ - start_ - static_cast<std::int64_t>(n);
        std::int64_t shift = 0;
        if (room > 0 && align_ == Alignment::kCenter) shift = room / 2;
        if (room > 0 && align_ == Alignment::kRight) shift = room;
        Spaces(start_ + shift);
        if (justify && room > 0) {
            Justified(n, room);
        } else {
            EmitCells(n);
        }
        Emit('\n');
        Drain();
        ++linesOut_;
    }

    // Pads the gaps between words after the line's last tab so that the
    // line ends exactly at the right indent; the leftmost gaps take the
    // spaces that do not share out evenly.
    void Justified(std::size_t n, std::int64_t room) {
        std::size_t from = tabEnd_;
        while (from < n && line_.SpaceAt(from)) ++from;  // leading spaces are no gap
        std::int64_t gaps = 0;
        for (std::size_t i = from + 1; i < n; ++i) gaps += line_.SpaceAt(i) && !line_.SpaceAt(i - 1);
        std::int64_t gap = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (gaps > 0 && i > from && line_.SpaceAt(i) && !line_.SpaceAt(i - 1)) {
                Spaces(room / gaps + (gap < room % gaps ? 1 : 0));
                ++gap;
            }
            Emit(line_[i]);
        }
    }

    void Spaces(std::int64_t n) {
        for (; n > 0; --n) Emit(' ');
    }

    // A line is made in emitted_ and goes to the Output in one write: a
    // cell is a copy of four bytes, counted by its size.
    void Emit(const Cell& c) {
        if (emittedSize_ + sizeof c.bytes > sizeof emitted_) Drain();
        std::memcpy(emitted_ + emittedSize_, c.bytes, sizeof c.bytes);
        emittedSize_ += c.size;
    }
    void Emit(char c) {
        if (emittedSize_ == sizeof emitted_) Drain();
        emitted_[emittedSize_++] = c;
    }
    // Cells [0, n), as few bounds checks as the block allows.
    void EmitCells(std::size_t n) {
        if (line_.narrow()) {
            if (n > sizeof emitted_ - emittedSize_) Drain();
            if (n > sizeof emitted_) {
                out_.Write(line_.bytes(), n);
            } else {
                std::memcpy(emitted_ + emittedSize_, line_.bytes(), n);
                emittedSize_ += n;
            }
            return;
        }
        constexpr std::size_t kCell = sizeof(Cell);
        const Cell* cells = line_.cells();
        for (std::size_t from = 0; from < n;) {
            if (sizeof emitted_ - emittedSize_ < 16 * kCell) Drain();
            const std::size_t to = std::min(n, from + (sizeof emitted_ - emittedSize_) / kCell);
            char* p = emitted_ + emittedSize_;
            for (; from < to; ++from) {
                std::memcpy(p, cells + from, kCell);
                p += cells[from].size;
            }
            emittedSize_ = static_cast<std::size_t>(p - emitted_);
        }
    }
    void Drain() {
        out_.Write(emitted_, emittedSize_);
        emittedSize_ = 0;
    }

    Output& out_;
    LineCells line_;  // the line's cells from its start column on
    std::int64_t left_ = 0;   // columns: the paragraph's indents
    std::int64_t first_ = 0;
    std::int64_t right_ = kPageColumns;
    Alignment align_ = Alignment::kLeft;
    std::int64_t start_ = 0;  // the column the line starts at
    std::int64_t limit_ = kPageColumns;  // and the column it must end before
    std::size_t wordStart_ = 0;  // the cell the last word starts at
    std::size_t tabEnd_ = 0;     // the cell after the last tab's spaces
    bool inWord_ = false;
    bool skipSpaces_ = false;
    std::int64_t linesOut_ = 0;  // lines written of this paragraph
    char emitted_[1024];
    std::size_t emittedSize_ = 0;
};

}  // namespace

std::unique_ptr<ParagraphSink> MakeLayoutView(Output& out) { return std::make_unique<LayoutView>(out); }

}  // namespace convert
