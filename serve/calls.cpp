#include "serve/calls.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "convert/escape.h"
#include "convert/field_values.h"
#include "convert/views.h"
#include "hostcore/driver.h"
#include "hostcore/file_object.h"
#include "identify/identify.h"
#include "identify/judged.h"

namespace serve {

using namespace convert;

namespace {

// A body as the module's file object: read where it lies in the request,
// never copied. Once cancel is set every read fails, so that a conversion
// whose time is up ends at the module's next read and frees its worker.
class RequestFile final : public hostcore::FileObject {
public:
    RequestFile(std::string_view bytes, const std::atomic<bool>& cancel) : bytes_(bytes), cancel_(cancel) {}

private:
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) override {
        std::memcpy(dest, bytes_.data() + position, count);
        *got = count;
        return 0;
    }
    bool Fails(Operation op) override { return op == Operation::kRead && cancel_.load(std::memory_order_relaxed); }

    std::string_view bytes_;
    const std::atomic<bool>& cancel_;
};

// Keeps what the view's paragraphs are made from (the open's findings and
// the counts at the end) while it hands everything on to the view.
class Capture final : public ParagraphSink {
public:
    explicit Capture(ParagraphSink& inner) : inner_(inner) {}
    void Begin(const DocumentStart& start) override {
        start_ = start;
        inner_.Begin(start);
    }
    void ParagraphOut(const Paragraph& paragraph) override { inner_.ParagraphOut(paragraph); }
    void End(const Counts& counts) override {
        counts_ = counts;
        inner_.End(counts);
    }
    std::string Failure() const override { return inner_.Failure(); }
    const DocumentStart& start() const { return start_; }
    const Counts& counts() const { return counts_; }

private:
    ParagraphSink& inner_;
    DocumentStart start_;
    Counts counts_;
};

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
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
    if (content != nullptr) out += ", \"X-TIKA:content\": " + QuoteJson(*content);
    out += '}';
}

std::string CsvField(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A conversion's outcome other than kConverted, as an answer.
Reply FailedReply(const Result& r, const std::atomic<bool>& cancel) {
    if (cancel.load()) return ErrorReply(503, "the conversion took longer than the time limit");
    if (r.outcome == Outcome::kNotThisFormat) return ErrorReply(422, r.reason);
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
        std::string name;
        const std::string lowered = Lower(headers);
        if (const std::size_t f = lowered.find("filename=\""); f != std::string::npos) {
            const std::size_t close = headers.find('"', f + 10);
            if (close != std::string_view::npos) name = std::string(headers.substr(f + 10, close - f - 10));
        }
        const bool named = lowered.find("filename=") != std::string::npos;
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

Calls::Calls(const Setup& setup) : setup_(setup) {}

const CodePage* Calls::CodePageOf(const std::string& name, std::string& error) {
    constexpr std::size_t kMostKept = 16;
    std::lock_guard<std::mutex> lock(codePagesLock_);
    if (auto it = codePages_.find(name); it != codePages_.end()) return &it->second;
    if (codePages_.size() >= kMostKept) {
        error = "this service keeps " + std::to_string(kMostKept) + " code pages, and " + name + " is not among them";
        return nullptr;
    }
    CodePage page;
    if (!page.Load(name, error)) return nullptr;
    // Map nodes stay where they are: the address holds while the service runs.
    return &codePages_.emplace(name, page).first->second;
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

    Context ctx;
    ctx.entries = setup_.entries;
    ctx.filterId = setup_.filterId;
    ctx.codePage = *request.codePage;
    std::string error;
    if (!MakeFieldValues(ctx.fields, ctx.moment, error)) return ErrorReply(500, error);
    // The work budget of the conversion (held memory, output bytes) is to be
    // set on ctx here, from the request's limits (serve/limits.h).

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
        view = request.mode != nullptr ? request.mode->make(ctx, out, request.title) : MakeNullView();
        capture.emplace(*view);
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

    Reply reply;
    reply.type = request.type;
    reply.headers.emplace_back("X-Enable4-Verdict", AnsweredVerdict(judgement.verdict));
    // A damaged document is converted as far as it goes; what is wrong with
    // it travels beside the answer.
    if (!judgement.findings.empty()) reply.headers.emplace_back("X-Enable4-Findings", judgement.findings);

    if (request.call == Call::kRmeta) {
        if (r.outcome != Outcome::kConverted) return FailedReply(r, cancel);
        const Metadata m =
            MetadataOf(request, body.size(), judgement, capture->start(), ctx.filterId, capture->counts());
        reply.body = "[";
        JsonObject(reply.body, m, request.mode != nullptr ? &text : nullptr);
        reply.body += "]\n";
        return reply;
    }
    if (r.outcome != Outcome::kConverted) return FailedReply(r, cancel);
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
