#include "convert/chunker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "convert/escape.h"
#include "convert/utf8.h"

namespace convert {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (IsBlank(s[b]) || s[b] == '\f')) ++b;
    while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\f')) --e;
    return s.substr(b, e - b);
}

// The byte offset of code point n of s (s.size() past its end).
std::size_t OffsetOf(std::string_view s, std::size_t from, std::int64_t n) {
    std::size_t i = from;
    while (n > 0 && i < s.size()) {
        i += Utf8SequenceAt(s, i);
        --n;
    }
    return std::min(i, s.size());
}

class ChunkView final : public ParagraphSink {
public:
    ChunkView(Output& out, const ChunkSettings& settings, const std::string& codePage)
        : out_(out), settings_(settings), codePage_(QuoteJson(codePage.empty() ? "CP437" : codePage)) {
        settings_.maxChars = std::clamp<std::int64_t>(settings_.maxChars, 1, ChunkSettings::kMostChars);
        if (settings_.overlap < 0) settings_.overlap = 0;
    }

    bool WantsTextPositions() const override { return true; }
    bool WantsAnchors() const override { return true; }
    void Begin(const DocumentStart& start) override { fileSize_ = start.fileSize; }

    void ParagraphOut(const Paragraph& p) override {
        if (p.first) {
            index_ = next_++;
            if (p.heading > 0) {
                Flush(false);
                while (!path_.empty() && path_.back().first >= p.heading) path_.pop_back();
                path_.emplace_back(p.heading, std::string(Trimmed(p.text)));
            }
            const std::int64_t chars = p.textEnd - p.textStart;
            if (p.last && chars <= settings_.maxChars) return Whole(p, chars);
            Flush(false);
            long_.clear();
            longAt_ = 0;
            longChar_ = p.textStart;
            longBase_ = p.textStart;
            anchors_.clear();
            anchorAt_ = 0;
            sourceStart_ = p.sourceStart;
            cutStart_ = p.sourceStart;
            pieceChars_ = 0;
        }
        Long(p);
    }

    void End(const Counts&) override {
        Flush(false);
        Resolve();
    }

    std::string Failure() const override { return failure_; }

private:
    // A paragraph of the chunk in progress: its text is text_[begin, end).
    struct Para {
        std::int64_t index = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::int64_t chars = 0;
        std::int64_t textStart = 0;
        std::int64_t sourceStart = 0;
        std::int64_t sourceEnd = 0;
        bool empty = true;
        std::string blank;  // an empty paragraph's blanks, while it waits in pending_
    };
    struct CharAnchor {
        std::int64_t at;  // code point of the paragraph
        bool advances;
        std::int64_t source;
    };

    void Whole(const Paragraph& p, std::int64_t chars) {
        Para q;
        q.index = index_;
        q.chars = chars;
        q.textStart = p.textStart;
        q.sourceStart = p.sourceStart;
        q.sourceEnd = p.sourceEnd;
        q.empty = Trimmed(p.text).empty();
        if (q.empty) {
            if (!chunk_.empty()) {
                q.blank.assign(p.text);
                pending_.push_back(std::move(q));
            }
            return;
        }
        if (fresh_ > 0 && With(q) > settings_.maxChars) Flush(true);
        // What the overlap brought must leave room for the new paragraph.
        while (!chunk_.empty() && With(q) > settings_.maxChars) Drop();
        if (chunk_.empty()) pending_.clear();  // an empty paragraph starts no chunk
        for (Para& e : pending_) {
            const std::string blank = std::move(e.blank);
            Add(std::move(e), blank);
        }
        pending_.clear();
        Add(std::move(q), p.text);
        ++fresh_;
    }

    // The chunk's code points with q (and the empty paragraphs before it).
    std::int64_t With(const Para& q) const {
        if (chunk_.empty()) return q.chars;
        std::int64_t n = chars_ + q.chars + 1;
        for (const Para& e : pending_) n += e.chars + 1;
        return n;
    }

    void Add(Para q, std::string_view text) {
        if (!chunk_.empty()) text_ += '\n';
        chars_ += chunk_.empty() ? q.chars : q.chars + 1;
        q.begin = text_.size();
        text_.append(text);
        q.end = text_.size();
        q.blank.clear();
        chunk_.push_back(std::move(q));
    }

    // Keeps chunk_[from...], its text from the first one kept.
    void KeepFrom(std::size_t from) {
        chunk_.erase(chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(from));
        while (!chunk_.empty() && chunk_.front().empty) chunk_.erase(chunk_.begin());
        if (chunk_.empty()) {
            text_.clear();
            chars_ = 0;
            return;
        }
        const std::size_t cut = chunk_.front().begin;
        text_.erase(0, cut);
        chars_ = 0;
        for (std::size_t k = 0; k < chunk_.size(); ++k) {
            chunk_[k].begin -= cut;
            chunk_[k].end -= cut;
            chars_ += chunk_[k].chars + (k == 0 ? 0 : 1);
        }
    }

    void Drop() { KeepFrom(1); }

    // Writes the chunk in progress, if it holds a paragraph of its own, and
    // keeps its last paragraphs for the next when overlap asks.
    void Flush(bool overlap) {
        // The empty paragraphs after the chunk stay for the overlap, which
        // they follow.
        if (!overlap || settings_.overlap == 0) pending_.clear();
        if (fresh_ > 0) {
            const Para& a = chunk_.front();
            const Para& b = chunk_.back();
            Write(text_, a.index, b.index, a.textStart, b.textStart + b.chars, a.sourceStart, b.sourceEnd);
        }
        fresh_ = 0;
        if (!overlap || settings_.overlap == 0) {
            chunk_.clear();
            text_.clear();
            chars_ = 0;
            return;
        }
        // The last paragraphs with text, and the empty ones between them.
        std::size_t keep = 0;
        std::int64_t withText = 0;
        for (std::size_t k = chunk_.size(); k > 0 && withText < settings_.overlap; --k) {
            ++keep;
            if (!chunk_[k - 1].empty) ++withText;
        }
        KeepFrom(chunk_.size() - keep);
    }

    // ---- a paragraph longer than a chunk, cut as it comes

    void Long(const Paragraph& p) {
        // Anchors in code points of the paragraph.
        std::size_t byte = 0;
        std::int64_t ch = pieceChars_;
        for (const SourceAnchor& a : p.anchors) {
            const std::size_t to = std::min<std::size_t>(a.textByte, p.text.size());
            ch += static_cast<std::int64_t>(CodePointCount(p.text.substr(byte, to - byte)));
            byte = to;
            anchors_.push_back(CharAnchor{ch, a.advances, a.source});
        }
        pieceChars_ = ch + static_cast<std::int64_t>(CodePointCount(p.text.substr(byte)));
        if (longAt_ > (1u << 16) && longAt_ * 2 > long_.size()) {
            long_.erase(0, longAt_);
            longAt_ = 0;
        }
        long_.append(p.text);
        for (;;) {
            SkipBlanks();
            const std::string_view rest = std::string_view(long_).substr(longAt_);
            const std::size_t limit = OffsetOf(rest, 0, settings_.maxChars);
            if (limit >= rest.size()) break;  // within one chunk: wait for more, or the end
            Cut(rest, CutPoint(rest, limit), -1);
        }
        if (p.last) {
            SkipBlanks();
            const std::string_view rest = std::string_view(long_).substr(longAt_);
            std::size_t end = rest.size();
            while (end > 0 && IsBlank(rest[end - 1])) --end;
            if (!Trimmed(rest.substr(0, end)).empty()) Cut(rest, end, p.sourceEnd);
            long_.clear();
            longAt_ = 0;
            anchors_.clear();
        }
    }

    void SkipBlanks() {
        while (longAt_ < long_.size() && IsBlank(long_[longAt_])) {
            ++longAt_;
            ++longChar_;
        }
    }

    // Where to end a chunk within rest[0, limit): after a sentence's end,
    // else before a blank, else at the limit.
    static std::size_t CutPoint(std::string_view rest, std::size_t limit) {
        for (std::size_t i = limit; i > 1; --i) {
            const char c = rest[i - 2];
            if ((c == '.' || c == '!' || c == '?') && IsBlank(rest[i - 1])) return i - 1;
        }
        for (std::size_t i = limit; i > 0; --i) {
            if (IsBlank(rest[i])) {
                std::size_t end = i;
                while (end > 0 && IsBlank(rest[end - 1])) --end;
                if (end > 0) return end;
            }
        }
        return limit;
    }

    // The chunk rest[0, end); sourceEnd -1: the byte after its last
    // character's.
    void Cut(std::string_view rest, std::size_t end, std::int64_t sourceEnd) {
        const std::string_view text = rest.substr(0, end);
        const auto chars = static_cast<std::int64_t>(CodePointCount(text));
        const std::int64_t first = longChar_ - textBase();
        const std::int64_t start = SourceOf(first);
        // A look-ahead put back can leave the map out of order by a byte or
        // two: the chunks' bytes keep their order.
        const std::int64_t begin = std::max(start, cutStart_);
        cutStart_ = begin;
        std::int64_t stop = sourceEnd >= 0 ? sourceEnd : SourceOf(first + chars - 1) + 1;
        if (stop < begin) stop = begin;
        Write(text, index_, index_, longChar_, longChar_ + chars, begin, stop);
        longAt_ += end;
        longChar_ += chars;
        // Anchors before the next chunk's first character are done with,
        // but the one that covers it.
        const std::int64_t next = longChar_ - textBase();
        while (anchorAt_ + 1 < anchors_.size() && anchors_[anchorAt_ + 1].at <= next) ++anchorAt_;
        if (anchorAt_ > 4096 && anchorAt_ * 2 > anchors_.size()) {
            anchors_.erase(anchors_.begin(), anchors_.begin() + static_cast<std::ptrdiff_t>(anchorAt_));
            anchorAt_ = 0;
        }
    }

    // The text view's code point where the paragraph starts.
    std::int64_t textBase() const { return longBase_; }

    std::int64_t SourceOf(std::int64_t ch) const {
        const auto from = anchors_.begin() + static_cast<std::ptrdiff_t>(anchorAt_);
        auto it = std::upper_bound(from, anchors_.end(), ch,
                                   [](std::int64_t c, const CharAnchor& a) { return c < a.at; });
        if (it == from) return sourceStart_;
        --it;
        return it->advances ? it->source + (ch - it->at) : it->source;
    }

    // ---- output

    void Write(std::string_view text, std::int64_t firstPara, std::int64_t lastPara, std::int64_t textStart,
               std::int64_t textEnd, std::int64_t sourceStart, std::int64_t sourceEnd) {
        // A place found from the anchors runs on from the last one: past a
        // cut document's end it would name bytes the file never had.
        if (fileSize_ >= 0) {
            sourceStart = std::min(sourceStart, fileSize_);
            sourceEnd = std::min(sourceEnd, fileSize_);
        }
        const std::string n = std::to_string(count_++);
        line_.clear();
        line_ += ':';
        line_ += n;
        line_ += "\", \"index\": ";
        line_ += n;
        line_ += ", \"text\": ";
        line_ += QuoteJson(text);
        line_ += ", \"headings\": [";
        for (std::size_t k = 0; k < path_.size(); ++k) {
            if (k != 0) line_ += ", ";
            line_ += QuoteJson(path_[k].second);
        }
        line_ += "], \"paragraphs\": [" + std::to_string(firstPara) + ", " + std::to_string(lastPara) + "]";
        line_ += ", \"text_span\": [" + std::to_string(textStart) + ", " + std::to_string(textEnd) + "]";
        line_ += ", \"source_bytes\": [" + std::to_string(std::max<std::int64_t>(sourceStart, 0)) + ", " +
                 std::to_string(std::max<std::int64_t>(sourceEnd, 0)) + "]";
        line_ += ", \"code_page\": ";
        line_ += codePage_;
        line_ += "}\n";
        // Each line opens with the document's digest. While it is still
        // being made, up to kHeldLines bytes of lines wait for it, so that
        // the hash and the first chunks are made at once.
        if (settings_.pendingSha.valid() && heldBytes_ + line_.size() <= kHeldLines &&
            settings_.pendingSha.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            heldBytes_ += line_.size();
            held_.push_back(line_);
            return;
        }
        Resolve();
        Line(line_);
    }

    static constexpr std::size_t kHeldLines = std::size_t{4} << 20;

    // The digest known: the lines that waited for it go out.
    void Resolve() {
        if (settings_.pendingSha.valid()) {
            auto [digest, why] = settings_.pendingSha.get();
            settings_.pendingSha = {};
            settings_.documentSha = std::move(digest);
            if (settings_.documentSha.empty()) failure_ = "cannot make the document's digest: " + why;
        }
        for (const std::string& l : held_) Line(l);
        held_.clear();
        heldBytes_ = 0;
    }

    void Line(std::string_view tail) {
        if (!failure_.empty()) return;
        out_.Write("{\"id\": \"");
        out_.Write(settings_.documentSha);
        out_.Write(tail);
    }

    Output& out_;
    ChunkSettings settings_;
    std::string codePage_;  // quoted
    std::vector<std::pair<int, std::string>> path_;  // the headings above, by level
    std::int64_t next_ = 0;   // paragraphs seen
    std::int64_t index_ = 0;  // of the paragraph in progress
    std::int64_t count_ = 0;  // chunks written
    std::int64_t fileSize_ = -1;  // the host's size of the file, -1 unknown
    std::vector<Para> chunk_;
    std::string text_;           // chunk_'s text, joined by newlines
    std::vector<Para> pending_;  // empty paragraphs after the chunk's last
    std::int64_t chars_ = 0;
    std::int64_t fresh_ = 0;  // paragraphs of the chunk that no chunk before it had
    // The long paragraph in progress: its text from longAt_ on is not yet
    // in a chunk, and starts at code point longChar_ of the text view.
    std::string long_;
    std::size_t longAt_ = 0;
    std::int64_t longChar_ = 0;
    std::int64_t longBase_ = 0;
    std::int64_t pieceChars_ = 0;  // code points of its pieces so far
    std::int64_t sourceStart_ = 0;
    std::int64_t cutStart_ = 0;  // where the last chunk cut from it starts
    std::vector<CharAnchor> anchors_;
    std::size_t anchorAt_ = 0;
    std::string line_;
    std::vector<std::string> held_;  // lines after their id, waiting for the digest
    std::size_t heldBytes_ = 0;
    std::string failure_;
};

}  // namespace

std::unique_ptr<ParagraphSink> MakeChunkView(Output& out, const ChunkSettings& settings, const std::string& codePage) {
    return std::make_unique<ChunkView>(out, settings, codePage);
}

}  // namespace convert
