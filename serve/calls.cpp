#include "serve/calls.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "convert/escape.h"
#include "convert/field_values.h"
#include "convert/utf8.h"
#include "convert/views.h"
#include "hostcore/driver.h"
#include "hostcore/file_object.h"
#include "identify/identify.h"
#include "identify/judged.h"

namespace serve {

using namespace convert;

namespace {

std::unique_ptr<ParagraphSink> XhtmlView(const Context& ctx, Output& out, const std::string& title) {
    return MakeXhtmlView(out, title, ctx.lang, ctx.headings);
}

}  // namespace

const ModeInfo kXmlMode{.name = "xhtml", .extension = ".xhtml", .binary = false, .kind = ModeKind::kView,
                        .make = &XhtmlView, .contentType = "text/xml; charset=UTF-8"};
const ModeInfo kXhtmlMode{.name = "xhtml", .extension = ".xhtml", .binary = false, .kind = ModeKind::kView,
                          .make = &XhtmlView, .contentType = "application/xhtml+xml; charset=UTF-8"};

namespace {

// A body as the module's file object: read where it lies in the request,
// never copied. Once cancel is set every read fails, so that a conversion
// whose time is up ends at the module's next read and frees its worker.
class RequestFile final : public hostcore::FileObject {
public:
    // Both arguments are borrowed: the object keeps a view and a reference, so the request's bytes
    // and the flag must outlive it.
    RequestFile(std::string_view bytes, const std::atomic<bool>& cancel) : bytes_(bytes), cancel_(cancel) {}

private:
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    // Precondition: position and count lie within Size(). Nothing is clamped here, and *got
    // reports the full count.
    int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) override {
        std::memcpy(dest, bytes_.data() + position, count);
        *got = count;
        return 0;
    }
    // Relaxed order is enough because the flag guards no other data: a read that misses it by a
    // moment merely lets the next one fail. Operations other than reads are not refused.
    bool Fails(Operation op) override { return op == Operation::kRead && cancel_.load(std::memory_order_relaxed); }

    std::string_view bytes_;
    const std::atomic<bool>& cancel_;
};

// Keeps what the view's paragraphs are made from (the open's findings and
// the counts at the end) while it hands everything on to the view; once
// the view's output is past its limit it is over its budget, so that the
// rest of the document is read past at the decoder's cost alone.
class Capture final : public ParagraphSink {
public:
    Capture(ParagraphSink& inner, const Output& out) : inner_(inner), out_(out) {}
    void Begin(const DocumentStart& start) override {
        start_ = start;
        inner_.Begin(start);
    }
    void ParagraphOut(const Paragraph& paragraph) override { inner_.ParagraphOut(paragraph); }
    void End(const Counts& counts) override {
        counts_ = counts;
        inner_.End(counts);
    }
    std::string Failure() const override {
        std::string failure = inner_.Failure();
        if (failure.empty() && out_.over()) failure = OverBudgetReason("the output held in memory", out_.limit());
        return failure;
    }
    bool OverBudget() const override { return inner_.OverBudget() || out_.over(); }
    const DocumentStart& start() const { return start_; }
    const Counts& counts() const { return counts_; }

private:
    ParagraphSink& inner_;
    const Output& out_;
    DocumentStart start_;
    Counts counts_;
};

// The length stays the same, byte for byte, so a position found in the lowered copy is valid in
// the original; FormFile depends on this. The cast keeps bytes above 0x7F from reaching tolower as
// negative values.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's bytes, so it lives no longer than they do. Line ends are not
// trimmed, and a string of blanks gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// text as well-formed UTF-8 with no control character and no
// non-character of U+FFFE and U+FFFF (which XML takes for no character).
std::string CleanText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xFFFE || cp == 0xFFFF) {
            out += kReplacementUtf8;
        } else {
            out.append(text.substr(i, n));
        }
        i += n == 0 ? 1 : n;
    }
    return out;
}

// The content of an rmeta record is quoted a piece at a time, each cut on a
// character's boundary, so that no whole copy of it is made beside the
// answer: the pieces' escapes are the whole's.
constexpr std::size_t kQuotePiece = std::size_t{1} << 20;

template <class Each>
void QuotedPieces(std::string_view text, Each each) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + kQuotePiece);
        while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        const std::string quoted = QuoteJson(text.substr(at, end - at));
        each(std::string_view(quoted).substr(1, quoted.size() - 2));
        at = end;
    }
}

std::size_t QuotedSize(std::string_view text) {
    std::size_t n = 2;
    QuotedPieces(text, [&n](std::string_view piece) { n += piece.size(); });
    return n;
}

// A verdict as the answer's X-Enable4-Verdict and the metadata name it. To a
// Tika client a body is this format's or not: an implausible one (the header
// passes, what follows is no document) is "not-this-format" there, and the
// 422's reason says why.
const char* AnsweredVerdict(identify::Verdict v) {
    return v == identify::Verdict::kImplausible ? identify::VerdictName(identify::Verdict::kNotThisFormat)
                                                : identify::VerdictName(v);
}

using Metadata = std::vector<std::pair<std::string, std::string>>;

Metadata MetadataOf(const Prepared& request, std::size_t size, const Judgement& judgement, const DocumentStart& start,
                    std::uint32_t filterId, const Counts& counts) {
    Metadata m;
    m.emplace_back("Content-Type", kDocumentType);
    m.emplace_back("Content-Length", std::to_string(size));
    if (request.titleGiven) m.emplace_back("resourceName", request.title);
    m.emplace_back("X-TIKA:Parsed-By", "enable4");
    m.emplace_back("enable4:verdict", AnsweredVerdict(judgement.verdict));
    if (!judgement.findings.empty()) m.emplace_back("enable4:findings", judgement.findings);
    m.emplace_back("enable4:format", start.formatName);
    m.emplace_back("enable4:fileType", std::to_string(start.fileType));
    m.emplace_back("enable4:filterIdentity", std::to_string(filterId));
    m.emplace_back("enable4:textStart", std::to_string(start.textStart));
    m.emplace_back("enable4:fonts", std::to_string(start.fonts.size()));
    m.emplace_back("enable4:paragraphs", std::to_string(counts.paragraphs));
    m.emplace_back("enable4:characters", std::to_string(counts.characters));
    m.emplace_back("enable4:tabs", std::to_string(counts.tabs));
    m.emplace_back("enable4:fields", std::to_string(counts.fields));
    return m;
}

void JsonObject(std::string& out, const Metadata& m, const std::string* content) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : m) {
        if (!first) out += ", ";
        first = false;
        out += QuoteJson(key) + ": " + QuoteJson(value);
    }
    if (content != nullptr) {
        out += ", \"X-TIKA:content\": \"";
        QuotedPieces(*content, [&out](std::string_view piece) { out.append(piece); });
        out += '"';
    }
    out += '}';
}

// A value as a CSV field of an answer that says charset=UTF-8: cleaned as
// the JSON's strings are (what is no UTF-8 as U+FFFD; a control character,
// which JSON escapes and CSV cannot, as U+FFFD too), quotes doubled.
std::string CsvField(std::string_view value) {
    const std::string s = CleanText(value);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A conversion's outcome other than kConverted, as an answer. Past the work
// budget the document is too large for the service, as a body past
// --max-body is; out of memory is the service's moment, to be tried again.
Reply FailedReply(const Result& r, const std::atomic<bool>& cancel) {
    if (cancel.load()) return ErrorReply(503, "the conversion took longer than the time limit");
    if (r.outcome == Outcome::kNotThisFormat) return ErrorReply(422, r.reason);
    if (r.overBudget) return OverBudgetReply(r.reason);
    return ErrorReply(500, r.reason.empty() ? "the conversion failed" : r.reason);
}

}  // namespace

Reply ErrorReply(int status, std::string_view reason) {
    Reply r;
    r.status = status;
    r.type = "application/json";
    r.body = "{\"status\": " + std::to_string(status) + ", \"error\": " + QuoteJson(reason) + "}\n";
    return r;
}

Reply BusyReply(std::string_view reason) {
    Reply r = ErrorReply(503, reason);
    r.headers.emplace_back("Retry-After", "1");
    return r;
}

Reply OverBudgetReply(const std::string& reason) {
    if (reason == "out of memory") return BusyReply("the service ran out of memory for this conversion");
    return ErrorReply(413, "the answer is too large for the service: " + reason);
}

std::string Negotiate(std::string_view accept, std::span<const char* const> offered) {
    if (offered.empty()) return {};
    if (Trim(accept).empty()) return offered.front();
    struct Range {
        std::string type, sub;
        double q = 1;
    };
    std::vector<Range> ranges;
    std::size_t at = 0;
    while (at <= accept.size()) {
        std::size_t end = accept.find(',', at);
        if (end == std::string_view::npos) end = accept.size();
        std::string_view item = accept.substr(at, end - at);
        at = end + 1;
        std::size_t semi = item.find(';');
        std::string media = Lower(Trim(item.substr(0, semi)));
        if (media.empty()) continue;
        Range r;
        const std::size_t slash = media.find('/');
        r.type = media.substr(0, slash);
        r.sub = slash == std::string::npos ? "*" : media.substr(slash + 1);
        while (semi != std::string_view::npos) {
            const std::size_t next = item.find(';', semi + 1);
            std::string param = Lower(Trim(item.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1)));
            if (param.starts_with("q=")) {
                char* stop = nullptr;
                const double q = std::strtod(param.c_str() + 2, &stop);
                r.q = (stop != param.c_str() + 2 && q >= 0 && q <= 1) ? q : 0;
            }
            semi = next;
        }
        ranges.push_back(std::move(r));
    }
    std::string best;
    double bestQ = 0;
    for (const char* offer : offered) {
        const std::string o = offer;
        const std::string media(Trim(std::string_view(o).substr(0, o.find(';'))));
        const std::string type = media.substr(0, media.find('/'));
        const std::string sub = media.substr(media.find('/') + 1);
        // The most specific range that matches gives the quality.
        int specificity = -1;
        double q = 0;
        for (const Range& r : ranges) {
            int s = -1;
            if (r.type == type && r.sub == sub) {
                s = 2;
            } else if (r.type == type && r.sub == "*") {
                s = 1;
            } else if (r.type == "*" && r.sub == "*") {
                s = 0;
            }
            if (s > specificity) {
                specificity = s;
                q = r.q;
            }
        }
        if (q > bestQ) {
            bestQ = q;
            best = o;
        }
    }
    return best;
}

bool FormFile(std::string_view contentType, std::string_view body, std::string_view& file, std::string& filename,
              std::string& error) {
    const std::string type = Lower(contentType);
    if (!type.starts_with("multipart/form-data")) {
        error = "a form call takes a multipart/form-data body";
        return false;
    }
    const std::size_t b = type.find("boundary=");
    if (b == std::string::npos) {
        error = "the multipart/form-data type names no boundary";
        return false;
    }
    // The boundary as the client wrote it (its case matters), maybe quoted.
    std::string_view boundary = contentType.substr(b + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    boundary = Trim(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    if (boundary.empty() || boundary.size() > 200) {
        error = "the multipart/form-data boundary is empty or too long";
        return false;
    }
    const std::string delimiter = "--" + std::string(boundary);
    std::size_t at = body.find(delimiter);
    bool found = false;
    while (at != std::string_view::npos) {
        at += delimiter.size();
        if (body.substr(at, 2) == "--") break;  // the closing delimiter
        if (body.substr(at, 2) != "\r\n") break;
        const std::size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string_view::npos) break;
        // The part's head: empty when the delimiter's line end is followed by
        // the empty line at once.
        const std::string_view headers =
            headersEnd >= at + 2 ? body.substr(at + 2, headersEnd - at - 2) : std::string_view();
        const std::size_t start = headersEnd + 4;
        const std::size_t end = body.find("\r\n" + delimiter, start);
        if (end == std::string_view::npos) break;
        // The part's Content-Disposition names its file, as a request's does.
        std::string name;
        const std::string lowered = Lower(headers);
        for (std::size_t line = 0; line < headers.size();) {
            std::size_t eol = headers.find("\r\n", line);
            if (eol == std::string_view::npos) eol = headers.size();
            if (std::string_view(lowered).substr(line, eol - line).starts_with("content-disposition:")) {
                name = DispositionFileName(headers.substr(line + 20, eol - line - 20));
            }
            line = eol + 2;
        }
        const bool named = lowered.find("filename") != std::string::npos;
        if (!found || (named && filename.empty())) {
            file = body.substr(start, end - start);
            filename = name;
            found = true;
            if (named) return true;
        }
        at = end + 2;
        at = body.find(delimiter, at);
    }
    if (!found) error = "the form holds no part";
    return found;
}

std::string CleanName(std::string_view name) {
    std::string out = CleanText(name);
    if (out.size() > 255) {
        std::size_t end = 255;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
    }
    return out;
}

namespace {

// A token of RFC 9110: what a parameter's name is made of, and a value
// when it is not quoted.
bool TokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The value of filename*: charset'language'percent-encoded bytes, in UTF-8
// or ISO-8859-1 (the two every reader must know). False for another
// charset or a malformed escape.
bool ExtendedValue(std::string_view value, std::string& out) {
    const std::size_t q1 = value.find('\'');
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return false;
    const std::string charset = Lower(value.substr(0, q1));
    const bool latin1 = charset == "iso-8859-1";
    if (charset != "utf-8" && !latin1) return false;
    std::string bytes;
    for (std::size_t i = q2 + 1; i < value.size(); ++i) {
        char c = value[i];
        if (c == '%') {
            if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
                return false;
            }
            c = static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        }
        bytes += c;
    }
    out.clear();
    if (latin1) {
        for (const char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
    } else {
        out = std::move(bytes);
    }
    return true;
}

}  // namespace

std::string DispositionFileName(std::string_view header) {
    std::string plain, extended;
    bool havePlain = false, haveExtended = false;
    std::size_t at = header.find(';');  // past the disposition type
    while (at != std::string_view::npos && at < header.size()) {
        ++at;  // the ';'
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
        const std::size_t nameStart = at;
        while (at < header.size() && TokenChar(header[at])) ++at;
        const std::string name = Lower(header.substr(nameStart, at - nameStart));
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
        std::string value;
        bool valued = false;
        if (at < header.size() && header[at] == '=') {
            ++at;
            while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
            if (at < header.size() && header[at] == '"') {
                // A quoted string: a backslash takes the character after it.
                for (++at; at < header.size() && header[at] != '"'; ++at) {
                    if (header[at] == '\\' && at + 1 < header.size()) ++at;
                    value += header[at];
                }
                valued = at < header.size();  // closed
                if (valued) ++at;
            } else {
                // A token, read as leniently as browsers read it: to the
                // next ';' (a client that does not quote a name with a
                // space in it is common).
                const std::size_t v = at;
                at = std::min(header.size(), header.find(';', at));
                value = std::string(Trim(header.substr(v, at - v)));
                valued = !value.empty();
            }
        }
        if (valued && name == "filename" && !havePlain) {
            plain = std::move(value);
            havePlain = true;
        } else if (valued && name == "filename*" && !haveExtended) {
            haveExtended = ExtendedValue(value, extended);
        }
        at = header.find(';', at);
    }
    // filename* is the form for any character; filename the fallback of
    // older readers.
    std::string name = haveExtended ? extended : plain;
    // A title, never a path: only what follows the last separator of
    // either system.
    if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string::npos) name.erase(0, sep + 1);
    if (name == "." || name == "..") name.clear();
    return CleanName(name);
}

Calls::Calls(const Setup& setup, std::uint64_t answerMemory)
    : setup_(setup), memory_(std::make_unique<AnswerMemory>(answerMemory)) {
    // Without the C library's IBM tables CP437 is not kept, and each
    // request that needs it is told why, as for any name.
    auto cp437 = std::make_shared<CodePage>();
    std::string error;
    if (cp437->Load("CP437", error)) cp437_ = std::move(cp437);
}

std::string Calls::Greeting() const {
    // Tika's own words, which health checks look for, with our version.
    return "This is Tika Server (enable4 " + setup_.version + "). Please PUT\n";
}

std::shared_ptr<const CodePage> Calls::CodePageOf(const std::string& given, std::string& error) {
    std::string name;
    for (const char c : given) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "CP437" && cp437_ != nullptr) return cp437_;
    std::lock_guard<std::mutex> lock(codePagesLock_);
    if (const auto it = codePageIndex_.find(name); it != codePageIndex_.end()) {
        codePages_.splice(codePages_.begin(), codePages_, it->second);
        return it->second->second;
    }
    if (!CodePage::IsCodePage(name, error)) return nullptr;
    auto page = std::make_shared<CodePage>();
    if (!page->Load(name, error)) return nullptr;
    if (codePages_.size() >= kCodePagesKept) {
        // The requests that hold the one used longest ago keep it until
        // they are answered.
        codePageIndex_.erase(codePages_.back().first);
        codePages_.pop_back();
    }
    codePages_.emplace_front(name, std::move(page));
    codePageIndex_.emplace(name, codePages_.begin());
    return codePages_.front().second;
}

std::shared_ptr<AnswerMemory::Share> AnswerMemory::Take(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (bytes > capacity_ - used_) return nullptr;
        used_ += bytes;
    }
    return std::make_shared<Share>(*this, bytes);
}

void AnswerMemory::Give(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    used_ -= bytes;
}

std::uint64_t AnswerMemory::used() const {
    std::lock_guard<std::mutex> lock(lock_);
    return used_;
}

void AnswerMemory::Share::Keep(std::uint64_t bytes) {
    if (bytes >= bytes_) return;
    memory_.Give(bytes_ - bytes);
    bytes_ = bytes;
}

namespace {

// What the answer says of a verdict: the refusal, or a damaged document's
// findings.
Judgement JudgementOf(const identify::Identification& id) {
    Judgement j;
    j.verdict = id.verdict;
    if (id.verdict == identify::Verdict::kDamaged) {
        j.findings = identify::FindingsJson(id.findings);
    } else if (id.verdict != identify::Verdict::kDocument) {
        j.reason = identify::Refusal(id);
    }
    return j;
}

}  // namespace

Judgement Calls::Judge(std::string_view bytes, const std::atomic<bool>& cancel) const {
    if (bytes.empty()) {
        Judgement j;
        j.verdict = identify::Verdict::kNotThisFormat;
        j.reason = "the body is empty";
        return j;
    }
    RequestFile file(bytes, cancel);
    Context ctx;
    ctx.entries = setup_.entries;
    ctx.filterId = setup_.filterId;
    identify::IdentifyOptions how;
    how.hash = false;
    return JudgementOf(identify::IdentifyStream(ctx, file.file(), how));
}

Reply Calls::Answer(const Prepared& request, std::string_view body, const std::atomic<bool>& cancel) const {
    if (request.call == Call::kDetect || body.empty()) {
        const Judgement judgement = Judge(body, cancel);
        if (request.call == Call::kDetect) {
            Reply r;
            r.type = request.type;
            const bool document = judgement.verdict == identify::Verdict::kDocument ||
                                  judgement.verdict == identify::Verdict::kDamaged;
            r.body = document ? kDocumentType : "application/octet-stream";
            return r;
        }
        Reply r = ErrorReply(422, judgement.reason);
        r.headers.emplace_back("X-Enable4-Verdict", AnsweredVerdict(judgement.verdict));
        return r;
    }
    // en4's budget of held memory bounds every answer; a first, small share
    // of it takes nearly every document, so that many conversions fit in
    // the service's answer memory at once, and one that passes it is made
    // again in a share four times as large, up to the whole.
    const std::uint64_t whole = Budget::kDefaultMaxHeld;
    for (std::uint64_t held = std::min(kFirstShare, whole);; held = std::min(whole, held * 4)) {
        const std::shared_ptr<AnswerMemory::Share> share = memory_->Take(held);
        if (share == nullptr) return BusyReply("the answers under way hold all of the service's memory for answers");
        bool over = false;
        Reply reply = Convert(request, body, cancel, held, over);
        if (over && held < whole) continue;
        share->Keep(reply.body.capacity());
        reply.held = share;
        return reply;
    }
}

Reply Calls::Convert(const Prepared& request, std::string_view body, const std::atomic<bool>& cancel,
                     std::uint64_t held, bool& over) const {
    Context ctx;
    ctx.entries = setup_.entries;
    ctx.filterId = setup_.filterId;
    ctx.codePage = *request.codePage;
    // en4's budget, the held memory within this call's share.
    ctx.budget.maxHeld = held;
    std::string error;
    if (!MakeFieldValues(ctx.fields, ctx.moment, error)) return ErrorReply(500, error);

    // What en4 converts, the service converts, in the same judged
    // conversion; every call is judged, the metadata's too, and a damaged
    // document is answered with its findings.
    identify::JudgeOptions judge;
    judge.everyMode = true;
    RequestFile file(body, cancel);
    std::string text;
    Output out(text);
    std::unique_ptr<ParagraphSink> view;
    std::optional<Capture> capture;
    identify::JudgedConversion j;
    if (request.call == Call::kRmeta) {
        // The record's content is held as a conversion's output in a
        // string is: at most half the share, the string's growth taking
        // the other half (convert::ConvertStream's rule).
        out.SetLimit(static_cast<std::size_t>(held / 2));
        view = request.mode != nullptr ? request.mode->make(ctx, out, request.title) : MakeNullView();
        capture.emplace(*view, out);
        j = identify::ConvertJudgedToSink(ctx, file.file(), *capture, judge);
    } else {
        const ModeInfo& mode = request.call == Call::kMeta ? kInfoMode : *request.mode;
        j = identify::ConvertJudged(ctx, file.file(), request.title, mode, out, judge);
    }
    out.Flush();
    const Judgement judgement = JudgementOf(j.id);
    if (j.refused) {
        if (judgement.verdict == identify::Verdict::kUnreadable) return ErrorReply(500, judgement.reason);
        Reply r = ErrorReply(422, judgement.reason);
        r.headers.emplace_back("X-Enable4-Verdict", AnsweredVerdict(judgement.verdict));
        return r;
    }
    const Result& r = j.result;
    over = r.overBudget;

    Reply reply;
    reply.type = request.type;
    reply.headers.emplace_back("X-Enable4-Verdict", AnsweredVerdict(judgement.verdict));
    // A damaged document is converted as far as it goes; what is wrong with
    // it travels beside the answer.
    if (!judgement.findings.empty()) reply.headers.emplace_back("X-Enable4-Findings", judgement.findings);

    if (r.outcome != Outcome::kConverted) return FailedReply(r, cancel);
    if (request.call == Call::kRmeta) {
        const Metadata m =
            MetadataOf(request, body.size(), judgement, capture->start(), ctx.filterId, capture->counts());
        // The content quoted beside the text it is quoted from: both within
        // the share, the answer made in one allocation of its own size.
        std::string head;
        JsonObject(head, m, nullptr);
        const std::size_t size = head.size() + 3 + (request.mode != nullptr ? QuotedSize(text) + 20 : 0);
        if (text.size() + size > held) {
            over = true;
            return OverBudgetReply(OverBudgetReason("the answer held in memory", held));
        }
        reply.body.reserve(size);
        reply.body = "[";
        JsonObject(reply.body, m, request.mode != nullptr ? &text : nullptr);
        reply.body += "]\n";
        return reply;
    }
    if (request.call == Call::kMeta) {
        const Metadata m = MetadataOf(request, body.size(), judgement, r.info.start, r.info.filterId, r.info.counts);
        if (request.type.starts_with("application/json")) {
            JsonObject(reply.body, m, nullptr);
            reply.body += '\n';
        } else {
            for (const auto& [key, value] : m) reply.body += CsvField(key) + "," + CsvField(value) + "\n";
        }
        return reply;
    }
    if (request.mode->kind == ModeKind::kInfo) {
        // As en4 info --json writes it for one file.
        InfoRecord rec = r.info;
        rec.file = request.title;
        Output json(reply.body);
        BeginInfoJson(json);
        WriteInfoJson(json, rec, true);
        EndInfoJson(json, true);
        json.Flush();
        return reply;
    }
    reply.body = std::move(text);
    return reply;
}

}  // namespace serve
