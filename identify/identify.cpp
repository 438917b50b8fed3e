#include "identify/identify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "convert/escape.h"
#include "convert/views.h"
#include "hostcore/driver.h"
#include "hostcore/fd_file.h"
#include "decoder/record_rules.h"
#include "identify/sha256.h"

namespace identify {

using namespace convert;
namespace rules = enable4::rules;

namespace {

// The header bytes the module reads: the text start at 3 and 4, the zero
// bytes 6 to 10. A text start below 11 puts the first record inside them.
constexpr std::int64_t kHeaderEnd = 11;
// A file that ends before its text start holds nothing but its header. It
// is taken for a cut document when its text start is one a header could
// have (at most 1 KiB); a text start further out is no header's.
constexpr std::int64_t kLongestHeader = 1024;
// A record that runs past the end of the file is where a document was cut,
// unless it claims more than this beyond the end: lines, rulers, commands
// and the font table are all far shorter, so such a length was never a
// record's, and the bytes walked were no records.
constexpr std::int64_t kLongestOvershoot = 4096;
// A header is asked for with the bytes after it, so that a line's body and
// the bytes an escape could take past it come with their header in most
// records: text lines are far shorter.
constexpr std::uint32_t kHeaderSpan = 4 + 256;

// The file through the host's file object: seek from the start, then read
// until the count is placed or the file ends.
class Reader {
public:
    explicit Reader(HostFile* file) : file_(file) {}

    bool Size(std::int64_t& size) {
        std::uint32_t at = 0;
        if (file_->seek(file_, 2, 0) != 0 || file_->tell(file_, &at) != 0) return false;
        size = at;
        return true;
    }

    // Bytes placed; fewer than count only at a failure (failed() is set).
    std::uint32_t ReadAt(std::int64_t position, std::uint8_t* dest, std::uint32_t count) {
        if (file_->seek(file_, 0, static_cast<std::int32_t>(position)) != 0) {
            failed_ = true;
            return 0;
        }
        std::uint32_t placed = 0;
        while (placed < count) {
            std::uint32_t got = 0;
            if (file_->read(file_, dest + placed, count - placed, &got) != 0 || got == 0) {
                failed_ = true;
                break;
            }
            placed += got;
        }
        return placed;
    }

    bool failed() const { return failed_; }

private:
    HostFile* file_;
    bool failed_ = false;
};

// A window over the file that moves forward only. Hashing, it reads every
// byte once, in order, and hashes it as it comes; otherwise it reads only
// around the positions asked for and passes over the rest.
class Window {
public:
    static constexpr std::uint32_t kLongestSpan = 2048;  // a font table's head and entries fit
    static constexpr std::uint32_t kPeek = 512;
    static constexpr std::int64_t kShortGap = 1024;
    static constexpr std::uint32_t kSmallBuffer = 1u << 14;
    static constexpr std::uint32_t kHashBuffer = 1u << 20;
    // A span asked for must fit in the buffer beside what is kept of it.
    static_assert(2 * kLongestSpan <= kSmallBuffer && kSmallBuffer <= kHashBuffer);

    Window(Reader& reader, std::int64_t size, bool hash)
        : reader_(reader),
          size_(size),
          hash_(hash),
          capacity_(hash ? kHashBuffer : kSmallBuffer),
          buffer_(new std::uint8_t[capacity_]) {
        if (hash_) sha_.emplace();
    }

    // Up to n bytes (n <= kLongestSpan) at pos, which is never before an
    // earlier request's pos; fewer at the end of the file. got: how many.
    const std::uint8_t* Get(std::int64_t pos, std::uint32_t n, std::uint32_t& got) {
        gap_ = pos - last_;
        last_ = pos;
        if (pos > end_) {
            if (hash_) {
                while (end_ < pos && Fill(0)) {
                }
            } else {
                start_ = end_ = std::min(pos, size_);
            }
        }
        if (pos + n > end_ && end_ < size_ && !reader_.failed()) {
            const std::uint32_t keep = static_cast<std::uint32_t>(end_ - std::max(pos, start_));
            std::memmove(buffer_.get(), buffer_.get() + (end_ - keep - start_), keep);
            start_ = end_ - keep;
            while (pos + n > end_ && Fill(static_cast<std::uint32_t>(end_ - start_))) {
            }
        }
        if (pos >= end_ || pos < start_) {
            got = 0;
            return nullptr;
        }
        got = static_cast<std::uint32_t>(std::min<std::int64_t>(n, end_ - pos));
        return buffer_.get() + (pos - start_);
    }

    // Reads and hashes what is left; the digest, or "" when not hashing.
    std::string Finish() {
        if (!hash_) return "";
        while (Fill(0)) {
        }
        return sha_->HexDigest();
    }

private:
    // Reads the next bytes of the file into the buffer after its first
    // `kept` bytes. False at the end of the file or a failure.
    bool Fill(std::uint32_t kept) {
        if (end_ >= size_ || reader_.failed()) return false;
        if (kept == 0) start_ = end_;
        // Reading headers only, a read takes the header's neighbourhood
        // when the records are long, so that their bodies are passed over,
        // and a whole buffer when they are short, since it holds many.
        const bool peek = !hash_ && gap_ > kShortGap;
        const std::uint32_t room = std::min<std::uint32_t>(capacity_ - kept,
                                                           peek ? kPeek : UINT32_MAX);
        const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(room, size_ - end_));
        if (want == 0) return false;
        const std::uint32_t got = reader_.ReadAt(end_, buffer_.get() + kept, want);
        if (hash_) sha_->Update(buffer_.get() + kept, got);
        end_ += got;
        return got == want;
    }

    Reader& reader_;
    std::int64_t size_;
    bool hash_;
    // Not cleared: only what was read into it is ever looked at.
    std::uint32_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int64_t start_ = 0;  // the file position of buffer_[0]
    std::int64_t end_ = 0;    // the position after the last byte held; all before it are hashed
    std::int64_t last_ = 0;   // the position asked for last
    std::int64_t gap_ = 0;    // from the one before to it
    std::optional<Sha256> sha_;  // made only when hashing
};

// The first bytes of the file, for the module's verdict: it reads bytes 3
// to 10 and seeks to the text start, nothing else, so it is given no more
// than those and the file is read once.
class HeadFile final : public hostcore::FileObject {
public:
    HeadFile(const std::uint8_t* bytes, std::uint32_t count) : bytes_(bytes, bytes + count) {}

private:
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) override {
        std::memcpy(dest, bytes_.data() + position, count);
        *got = count;
        return 0;
    }
    std::vector<std::uint8_t> bytes_;
};

struct ModuleAnswer {
    hostcore::DriveStatus status = hostcore::DriveStatus::kDone;
    FileIdentity identity{};
    En4Save save{};
};

// VwStreamOpen's answer and what it leaves in the save area (the text
// start), through the module's entry points; no output call is made.
ModuleAnswer AskModule(const hostcore::Entries& e, HostFile* file) {
    ModuleAnswer a;
    hostcore::Listener quiet;
    hostcore::OutputRoutes routes(quiet, false);
    En4Proc* proc = e.allocProc();
    if (proc == nullptr) {
        a.status = hostcore::DriveStatus::kNoRecord;
        return a;
    }
    En4Stream* stream = nullptr;
    e.localUp(file, &stream, proc);
    if (stream == nullptr) {
        e.freeProc(proc);
        a.status = hostcore::DriveStatus::kNoStream;
        return a;
    }
    routes.Register(e, proc);
    if (e.streamOpen(stream, 0, 0, &a.identity, proc) == EN4_OK) {
        e.getData(&a.save, proc);
    } else {
        a.status = hostcore::DriveStatus::kNotThisFormat;
    }
    HostFile* back = nullptr;
    e.localDown(stream, &back);
    e.freeProc(proc);
    return a;
}

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::string Hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
    return text;
}

std::string N(std::int64_t v) { return std::to_string(v); }

// The walk over the records, from the text start to the end-of-text record,
// as the module's record loop takes them (decoder/record_rules.h): a
// header of four bytes, then the body. A ruler, a command or a record the
// loop passes over ends at its body start + length; a text record where the
// line's escapes leave off, which is its body end unless its length or its
// last bytes say otherwise. It fills the verdict and findings of a file the
// module takes.
//
// The module's section scan looks for the font table along another walk:
// by the lengths alone, text records too. The two coincide until a text
// record ends elsewhere than at its body end; a scan still looking by then
// goes on by itself (FinishScan), on a window of its own.
//
// What makes a file implausible is decided only where the records do not
// reach an end-of-text record: a file the module reads to that record is a
// document (or damaged), whatever its records.
class Walk {
public:
    Walk(Reader& reader, Window& window, Identification& id) : reader_(reader), w_(window), id_(id) {}

    void Run(std::int64_t textStart) {
        const std::int64_t size = id_.size;
        if (textStart < 0) {
            char raw[8];
            std::snprintf(raw, sizeof raw, "0x%04X", static_cast<unsigned>(textStart) & 0xFFFFu);
            return Implausible(3, std::string("the text start, ") + raw +
                                      ", lies before the start of the file (the module takes it as " + N(textStart) +
                                      ")");
        }
        if (textStart < kHeaderEnd) {
            // The module's section scan still looks for the font table from
            // there, and the module's answers carry what it finds.
            scanPos_ = textStart;
            FinishScan();
            return Implausible(3, "the text start, byte " + N(textStart) + ", lies inside the header (bytes 0 to 10)");
        }
        if (textStart >= size && textStart > kLongestHeader) {
            return Implausible(3, "the text start, byte " + N(textStart) + ", lies past the end of the file (" +
                                      N(size) + " bytes)");
        }
        if (textStart > size) {
            return Damaged(size, "cut at byte " + N(size) + ", before its text start (byte " + N(textStart) + ")");
        }
        scanPos_ = textStart;
        Records(textStart);
        if (scanPos_ >= 0) FinishScan();
    }

    // The font table as the module loads it; the rest of the save area 0.
    const En4Save& save() const { return save_; }

private:
    // The record loop's walk. Where it ends without an end-of-text record
    // the file was cut, unless what was walked was no records at all.
    void Records(std::int64_t pos) {
        const std::int64_t size = id_.size;
        std::string refusal;  // why the records, if they do not reach their end, are no document's
        for (int index = 0;; ++index) {
            std::uint32_t got = 0;
            const std::uint8_t* h = w_.Get(pos, kHeaderSpan, got);
            if (got < rules::kHeaderBytes) return EndWithout(refusal);
            ++id_.records;
            const rules::RecordHeader header = rules::HeaderAt(h);
            const rules::RecordClass kind = rules::Classify(header);
            if (kind == rules::RecordClass::kEndOfText) {
                if (pos + 4 < size) {
                    Damaged(pos + 4,
                            N(size - pos - 4) + " bytes after the end-of-text record (at byte " + N(pos) + ")");
                }
                if (scanPos_ == pos) scanPos_ = -1;  // the section scan ends here too
                return;
            }
            const std::int64_t bodyStart = pos + rules::kHeaderBytes;
            const std::int64_t bodyEnd = bodyStart + header.length;
            // A font-table record cut in its head is found cut below.
            bool fontTable = false;
            if (scanPos_ == pos) ScanStep(w_, pos, h[2], header.length, fontTable);
            if (index == 0 && kind == rules::RecordClass::kPassedOver && !fontTable) {
                refusalOffset_ = pos;
                refusal = "the record at the text start (byte " + N(pos) + ") is none the module reads (flags " +
                          Hex2(h[2]) + ", kind " + Hex2(h[3]) + ", " + N(header.length) + " bytes)";
            }
            std::int64_t next = bodyEnd;
            if (kind == rules::RecordClass::kText && (rules::InitialRemaining(header.length) < 0 || bodyEnd <= size)) {
                next = bodyStart + TextExtent(bodyStart, header.length, h + rules::kHeaderBytes,
                                              got - rules::kHeaderBytes);
            }
            if (bodyEnd > size && next == bodyEnd) {
                if (bodyEnd - size > kLongestOvershoot && refusal.empty()) {
                    refusalOffset_ = pos;
                    refusal = "the record at byte " + N(pos) + " claims " + N(header.length) + " bytes, " +
                              N(bodyEnd - size) + " past the end of the file";
                }
                return EndWithout(refusal);
            }
            // Past a record that ends elsewhere than its length says, the
            // section scan goes its own way.
            if (scanPos_ == pos) scanPos_ = bodyEnd;
            pos = next;
        }
    }

    // The input ended before an end-of-text record: a cut document, or no
    // document, as the walk found.
    void EndWithout(const std::string& refusal) {
        if (!refusal.empty()) return Implausible(refusalOffset_, refusal);
        Cut();
    }

    // The length the line at bodyStart takes, from the bytes that decide it.
    // held: the bytes from bodyStart that came with the header.
    std::int64_t TextExtent(std::int64_t bodyStart, std::uint16_t length, const std::uint8_t* held,
                            std::uint32_t heldCount) {
        std::uint32_t got = 0;
        if (rules::InitialRemaining(length) < 0) {
            // Only the opening sub-code and its operands are read.
            const std::uint8_t* p = w_.Get(bodyStart, 1 + rules::kLongestEscapeTail, got);
            return ExtentOver(p, got, length);
        }
        const std::uint32_t span = length + rules::kLongestEscapeTail;
        if (span <= Window::kLongestSpan) {
            // The header's bytes hold the line unless it is long, or the
            // file ends before what an escape could take.
            const std::uint8_t* p = held;
            got = heldCount;
            if (got < span) p = w_.Get(bodyStart, span, got);
            if (got < length) return length;  // a read failed; the reader says so
            if (!rules::TailMayRunPast(length, p + length - rules::kTailBytes)) return length;
            return ExtentOver(p, got, length);
        }
        // A long line: its tail first, and its body only when the tail asks.
        const std::uint8_t* tail = w_.Get(bodyStart + length - rules::kTailBytes, rules::kTailBytes, got);
        if (got < rules::kTailBytes || !rules::TailMayRunPast(length, tail)) return length;
        std::vector<std::uint8_t> line(span);
        const std::uint32_t placed = reader_.ReadAt(bodyStart, line.data(), span);
        return ExtentOver(line.data(), placed, length);
    }

    static std::int64_t ExtentOver(const std::uint8_t* p, std::uint32_t got, std::uint16_t length) {
        return rules::TextRecordExtent(length, [&](std::int32_t i) {
            return i >= 0 && static_cast<std::uint32_t>(i) < got ? int{p[i]} : -1;
        });
    }

    // One step of the section scan at the record at pos: fontTable when it
    // is the font table, or may be one whose marker the file cuts off.
    // Where the file ends in what the scan reads, the scan ends with
    // nothing loaded.
    void ScanStep(Window& w, std::int64_t pos, std::uint8_t flags, std::uint16_t length, bool& fontTable) {
        if (!rules::MayBeFontTable(length, flags)) return;
        std::uint32_t n = 0;
        const std::uint8_t* body = w.Get(pos + rules::kHeaderBytes, rules::kFontTableHead, n);
        if (n <= rules::kFontMarkerOffset) {
            fontTable = true;
            scanPos_ = -1;
            return;
        }
        // The module's scan ends with the first record marked 9.
        if (body[rules::kFontMarkerOffset] != rules::kFontTableMarker) return;
        fontTable = true;
        scanPos_ = -1;
        if (n == rules::kFontTableHead) FontTable(w, pos, length);
    }

    // The section scan past the point where it left the record loop's walk:
    // by lengths, to the font table, the end-of-text record or the end of
    // the file. The file's end met here is the record loop's finding, not
    // the scan's, so nothing more is said of it.
    void FinishScan() {
        Window w(reader_, id_.size, false);
        for (std::int64_t pos = scanPos_; scanPos_ >= 0;) {
            std::uint32_t got = 0;
            const std::uint8_t* h = w.Get(pos, rules::kHeaderBytes, got);
            if (got < rules::kHeaderBytes) return;
            const rules::RecordHeader header = rules::HeaderAt(h);
            if (header.length == rules::kEndOfText) return;
            bool fontTable = false;
            ScanStep(w, pos, h[2], header.length, fontTable);
            pos += rules::kHeaderBytes + header.length;
        }
    }

    // The entries as the module loads them: one after another from the
    // record's head, whatever its length says, at most 99.
    void FontTable(Window& w, std::int64_t pos, std::uint16_t length) {
        std::uint32_t n = 0;
        const std::int64_t body = pos + rules::kHeaderBytes;
        const std::uint8_t* head = w.Get(body, rules::kFontTableHead, n);
        const int entries = rules::FontEntriesLoaded(U16(head + rules::kFontCountOffset));
        const std::int64_t need = rules::kFontTableHead + std::int64_t{rules::kFontEntryBytes} * entries;
        if (need > length) {
            Damaged(pos, "the font table at byte " + N(pos) + " holds " + N(entries) + " entries, " + N(need) +
                             " bytes, more than its record's " + N(length));
        }
        const std::uint8_t* all = w.Get(body, static_cast<std::uint32_t>(need), n);
        for (int i = 0; i < entries; ++i) {
            const std::uint32_t at = rules::kFontTableHead + rules::kFontEntryBytes * static_cast<std::uint32_t>(i);
            if (all == nullptr || at + rules::kFontSizeOffset + 2 > n) break;
            save_.fonts[i].number = U16(all + at);
            save_.fonts[i].size = rules::FontSize(U16(all + at + rules::kFontSizeOffset));
        }
    }

    void Cut() { Damaged(id_.size, "cut at byte " + N(id_.size) + ", before its end-of-text record"); }

    void Damaged(std::int64_t offset, std::string text) {
        if (id_.verdict == Verdict::kDocument) {
            id_.verdict = Verdict::kDamaged;
            id_.cause = text;
        }
        id_.findings.push_back({offset, std::move(text)});
    }

    void Implausible(std::int64_t offset, std::string text) {
        id_.verdict = Verdict::kImplausible;
        id_.cause = text;
        id_.findings.push_back({offset, std::move(text)});
    }

    Reader& reader_;
    Window& w_;
    Identification& id_;
    // The next header the section scan reads; -1 once it has ended.
    std::int64_t scanPos_ = -1;
    std::int64_t refusalOffset_ = 0;
    En4Save save_{};
};

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::kDocument: return "document";
    case Verdict::kDamaged: return "damaged";
    case Verdict::kImplausible: return "implausible";
    case Verdict::kNotThisFormat: return "not-this-format";
    case Verdict::kUnreadable: return "unreadable";
    }
    return "unreadable";
}

Identification IdentifyStream(const Context& ctx, HostFile* file, const IdentifyOptions& options) {
    Identification id;
    id.filterId = ctx.filterId;
    Reader reader(file);
    if (!reader.Size(id.size)) {
        id.reason = "the file object cannot tell its size";
        return id;
    }
    if (options.hash && !Sha256Ready(id.reason)) return id;
    Window window(reader, id.size, options.hash);
    std::uint32_t got = 0;
    const std::uint8_t* head = window.Get(0, 16, got);
    HeadFile headFile(head, got);
    const ModuleAnswer answer = AskModule(*ctx.entries, headFile.file());
    Walk walk(reader, window, id);
    switch (answer.status) {
    case hostcore::DriveStatus::kDone:
        id.accepted = true;
        id.verdict = Verdict::kDocument;
        walk.Run(answer.save.savedPos);
        break;
    case hostcore::DriveStatus::kNotThisFormat: id.verdict = Verdict::kNotThisFormat; break;
    default: id.reason = hostcore::DescribeStatus(answer.status); return id;
    }
    // No header at all is told apart from a header of another format: a
    // file cut to nothing, or a pipe that brought nothing, is a frequent
    // mistake of its own.
    if (id.size == 0 && id.verdict == Verdict::kNotThisFormat) {
        id.cause = kEmptyFile;
        id.findings.push_back({0, id.cause});
    }
    id.sha256 = window.Finish();
    if (reader.failed()) {
        Identification failed;
        failed.reason = "a read failed";
        failed.size = id.size;
        failed.filterId = ctx.filterId;
        return failed;
    }
    if (id.accepted) {
        En4Save save = walk.save();
        save.savedPos = answer.save.savedPos;
        id.start = StartOf(answer.identity, save);
    }
    std::stable_sort(id.findings.begin(), id.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
    return id;
}

Identification IdentifyFile(const Context& ctx, const std::string& path, const IdentifyOptions& options) {
    hostcore::FdFile file(ctx.file);
    Identification id;
    id.filterId = ctx.filterId;
    if (!file.Open(path, id.reason)) return id;
    return IdentifyFile(ctx, file, options);
}

Identification IdentifyFile(const Context& ctx, hostcore::FdFile& file, const IdentifyOptions& options) {
    Identification id = IdentifyStream(ctx, file.file(), options);
    if (std::string failure = file.ReadFailure(); !failure.empty()) MarkUnreadable(id, std::move(failure));
    return id;
}

void MarkUnreadable(Identification& id, std::string reason) {
    id.verdict = Verdict::kUnreadable;
    id.reason = std::move(reason);
    id.findings.clear();
    id.cause.clear();
    id.sha256.clear();
    id.accepted = false;
}

std::string FindingsJson(const std::vector<Finding>& findings) {
    std::string out = "[";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i != 0) out += ", ";
        out += "{\"offset\": " + N(findings[i].offset) + ", \"finding\": " + QuoteJson(findings[i].text) + "}";
    }
    return out + "]";
}

std::string IdentifyJson(const Identification& id, const std::string& path) {
    std::string out = "{\"path\": " + QuoteJson(path) + ", \"verdict\": \"" + VerdictName(id.verdict) + "\"";
    out += ", \"findings\": " + FindingsJson(id.findings);
    if (id.verdict == Verdict::kUnreadable) {
        out += ", \"error\": " + QuoteJson(id.reason) + "}";
        return out;
    }
    out += ", \"size\": " + N(id.size);
    if (!id.sha256.empty()) out += ", \"sha256\": \"" + id.sha256 + "\"";
    // A document is what the walk found one, whole or damaged; that the
    // module takes the header is its answer alone, which an implausible
    // file gets too, and is told apart so that no reader of "document"
    // takes a zero-filled file for one.
    const bool document = id.verdict == Verdict::kDocument || id.verdict == Verdict::kDamaged;
    out += std::string(", \"document\": ") + (document ? "true" : "false");
    out += std::string(", \"moduleAccepts\": ") + (id.accepted ? "true" : "false");
    if (id.accepted) {
        out += ", \"format\": " + QuoteJson(id.start.formatName);
        out += ", \"fileType\": " + N(id.start.fileType);
        out += ", \"filterIdentity\": " + N(id.filterId);
        out += ", \"textStart\": " + N(id.start.textStart);
        out += ", \"fonts\": [";
        for (std::size_t k = 0; k < id.start.fonts.size(); ++k) {
            const FontInfo& f = id.start.fonts[k];
            if (k != 0) out += ", ";
            out += "{\"index\": " + N(f.index) + ", \"number\": " + N(f.number) + ", \"size\": " + N(f.size) + "}";
        }
        out += "]";
    }
    return out + "}";
}

std::string IdentifyText(const Identification& id, const std::string& path) {
    std::string out = ShowName(path) + ": " + VerdictName(id.verdict);
    if (id.verdict == Verdict::kUnreadable) out += ": " + id.reason;
    out += "\n";
    for (const Finding& f : id.findings) out += "  byte " + N(f.offset) + ": " + f.text + "\n";
    return out;
}

int VerdictExit(Verdict verdict) {
    switch (verdict) {
    case Verdict::kDocument:
    case Verdict::kDamaged: return 0;
    case Verdict::kImplausible:
    case Verdict::kNotThisFormat: return 4;
    case Verdict::kUnreadable: return 3;
    }
    return 3;
}

}  // namespace identify
