#include "identify/identify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/escape.h"
#include "convert/views.h"
#include "hostcore/driver.h"
#include "hostcore/fd_file.h"
#include "identify/sha256.h"

namespace identify {

using namespace convert;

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

constexpr std::uint16_t kEndOfText = 0xFFFF;
constexpr std::uint16_t kEmptyRecord = 0;
constexpr std::uint8_t kFlagsMask = 0xEF;
constexpr std::uint8_t kKindMask = 0x5A;
// The font-table record, as the module's section scan finds it.
constexpr std::uint8_t kFontTableFlag = 0x80;
constexpr std::uint16_t kMinFontTableLength = 16;
constexpr std::uint8_t kFontTableMarker = 9;
constexpr int kFontEntryBytes = 13;
constexpr int kFontTableHead = 7;
constexpr int kMostFontEntries = 99;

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
    static constexpr std::uint32_t kHashBuffer = 1u << 16;
    // A span asked for must fit in the buffer beside what is kept of it.
    static_assert(2 * kLongestSpan <= kSmallBuffer && kSmallBuffer <= kHashBuffer);

    Window(Reader& reader, std::int64_t size, bool hash)
        : reader_(reader), size_(size), hash_(hash), buffer_(hash ? kHashBuffer : kSmallBuffer) {}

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
            std::memmove(buffer_.data(), buffer_.data() + (end_ - keep - start_), keep);
            start_ = end_ - keep;
            while (pos + n > end_ && Fill(static_cast<std::uint32_t>(end_ - start_))) {
            }
        }
        if (pos >= end_ || pos < start_) {
            got = 0;
            return nullptr;
        }
        got = static_cast<std::uint32_t>(std::min<std::int64_t>(n, end_ - pos));
        return buffer_.data() + (pos - start_);
    }

    // Reads and hashes what is left; the digest, or "" when not hashing.
    std::string Finish() {
        if (!hash_) return "";
        while (Fill(0)) {
        }
        return sha_.HexDigest();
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
        const std::uint32_t room = std::min<std::uint32_t>(static_cast<std::uint32_t>(buffer_.size()) - kept,
                                                           peek ? kPeek : UINT32_MAX);
        const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(room, size_ - end_));
        if (want == 0) return false;
        const std::uint32_t got = reader_.ReadAt(end_, buffer_.data() + kept, want);
        if (hash_) sha_.Update(buffer_.data() + kept, got);
        end_ += got;
        return got == want;
    }

    Reader& reader_;
    std::int64_t size_;
    bool hash_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t start_ = 0;  // the file position of buffer_[0]
    std::int64_t end_ = 0;    // the position after the last byte held; all before it are hashed
    std::int64_t last_ = 0;   // the position asked for last
    std::int64_t gap_ = 0;    // from the one before to it
    Sha256 sha_;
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
// as the module's section scan and record loop take them: a header of four
// bytes, then the body, passed over by its length. It fills the verdict and
// findings of a file the module takes, and the font table the module loads.
class Walk {
public:
    Walk(Window& window, Identification& id) : w_(window), id_(id) {}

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
            return Implausible(3, "the text start, byte " + N(textStart) + ", lies inside the header (bytes 0 to 10)");
        }
        if (textStart >= size && textStart > kLongestHeader) {
            return Implausible(3, "the text start, byte " + N(textStart) + ", lies past the end of the file (" +
                                      N(size) + " bytes)");
        }
        if (textStart > size) {
            return Damaged(size, "cut at byte " + N(size) + ", before its text start (byte " + N(textStart) + ")");
        }

        std::int64_t pos = textStart;
        for (int index = 0;; ++index) {
            std::uint32_t got = 0;
            const std::uint8_t* h = w_.Get(pos, 4, got);
            if (got < 4) return Cut();
            ++id_.records;
            const std::uint16_t length = U16(h);
            const std::uint8_t flags = h[2];
            const std::uint8_t kind = h[3];
            if (length == kEndOfText) {
                if (pos + 4 < size) {
                    Damaged(pos + 4,
                            N(size - pos - 4) + " bytes after the end-of-text record (at byte " + N(pos) + ")");
                }
                return;
            }
            const std::int64_t bodyEnd = pos + 4 + length;
            const bool fontTable = !fontTableSeen_ && (flags & kFontTableFlag) && length >= kMinFontTableLength;
            bool isFontTable = false;
            if (fontTable) {
                std::uint32_t n = 0;
                const std::uint8_t* body = w_.Get(pos + 4, kFontTableHead, n);
                if (n < 3) return Cut();
                // The module's scan ends with the first record marked 9.
                if (body[2] == kFontTableMarker) {
                    isFontTable = true;
                    fontTableSeen_ = true;
                    if (n < kFontTableHead) return Cut();
                    FontTable(pos, length);
                }
            }
            if (index == 0 && length != kEmptyRecord && !isFontTable && !Read(flags, kind)) {
                return Implausible(pos, "the record at the text start (byte " + N(pos) +
                                            ") is none the module reads (flags " + Hex2(flags) + ", kind " +
                                            Hex2(kind) + ", " + N(length) + " bytes)");
            }
            if (bodyEnd > size) {
                if (bodyEnd - size > kLongestOvershoot) {
                    return Implausible(pos, "the record at byte " + N(pos) + " claims " + N(length) + " bytes, " +
                                                N(bodyEnd - size) + " past the end of the file");
                }
                return Cut();
            }
            pos = bodyEnd;
        }
    }

private:
    // A record the module reads rather than passes over: a ruler, a command
    // or a text record (the empty, end-of-text and font-table records are
    // judged before).
    static bool Read(std::uint8_t rawFlags, std::uint8_t rawKind) {
        const std::uint8_t flags = rawFlags & kFlagsMask;
        const std::uint8_t kind = rawKind & kKindMask;
        if ((flags & 0x08) && !(kind & 0x02)) return true;  // a ruler
        // A command, or a record passed over.
        if ((flags & 0xEB) || (kind & 0x4A)) return kind == 0x48 && flags == 0xC0;
        return true;  // a text record
    }

    // The entries as the module loads them: one after another from the
    // record's head, whatever its length says, at most 99.
    void FontTable(std::int64_t pos, std::uint16_t length) {
        std::uint32_t n = 0;
        const std::int64_t body = pos + 4;
        const std::uint8_t* head = w_.Get(body, kFontTableHead, n);
        const int count = static_cast<std::int16_t>(U16(head + 5));
        const int entries = std::clamp(count, 0, kMostFontEntries);
        const std::int64_t need = kFontTableHead + std::int64_t{kFontEntryBytes} * entries;
        if (need > length) {
            Damaged(pos, "the font table at byte " + N(pos) + " holds " + N(entries) + " entries, " + N(need) +
                             " bytes, more than its record's " + N(length));
        }
        const std::uint8_t* all = w_.Get(body, static_cast<std::uint32_t>(need), n);
        for (int i = 0; i < entries; ++i) {
            const std::uint32_t at = kFontTableHead + static_cast<std::uint32_t>(kFontEntryBytes * i);
            if (all == nullptr || at + 6 > n) break;
            save_.fonts[i].number = U16(all + at);
            save_.fonts[i].size = static_cast<std::uint16_t>(static_cast<std::int16_t>(U16(all + at + 4)) / 10);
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

public:
    // The font table as the module loads it; the rest of the save area 0.
    const En4Save& save() const { return save_; }

private:
    Window& w_;
    Identification& id_;
    bool fontTableSeen_ = false;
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
    Window window(reader, id.size, options.hash);
    std::uint32_t got = 0;
    const std::uint8_t* head = window.Get(0, 16, got);
    HeadFile headFile(head, got);
    const ModuleAnswer answer = AskModule(*ctx.entries, headFile.file());
    Walk walk(window, id);
    switch (answer.status) {
    case hostcore::DriveStatus::kDone:
        id.accepted = true;
        id.verdict = Verdict::kDocument;
        walk.Run(answer.save.savedPos);
        break;
    case hostcore::DriveStatus::kNotThisFormat: id.verdict = Verdict::kNotThisFormat; break;
    default: id.reason = hostcore::DescribeStatus(answer.status); return id;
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
    id = IdentifyStream(ctx, file.file(), options);
    if (std::string failure = file.ReadFailure(); !failure.empty()) {
        id.verdict = Verdict::kUnreadable;
        id.reason = std::move(failure);
        id.findings.clear();
        id.cause.clear();
        id.sha256.clear();
        id.accepted = false;
    }
    return id;
}

std::string ImplausibleReason(const Identification& id) {
    return "not an Enable Word Processor 4.x document (the header passes, but " + id.cause + ")";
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
