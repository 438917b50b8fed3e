// The calls of the service, apart from HTTP: which view a request asks for,
// what the service makes of a body, and the answer's bytes. server.cpp reads
// the requests and writes the answers; everything here runs on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/codepage.h"
#include "convert/convert.h"
#include "identify/identify.h"
#include "serve/serve.h"

namespace serve {

// The MIME type of a document of this format.
inline constexpr char kDocumentType[] = "application/x-enable-wp4";

// The HTML view as XHTML, the service's own views of Tika's XML: one for
// Accept: text/xml, one for application/xhtml+xml, each in its own type.
extern const convert::ModeInfo kXmlMode, kXhtmlMode;
// Tika's JSON view of /tika (Accept: application/json): the metadata and
// the XHTML as one object, an rmeta record alone.
extern const convert::ModeInfo kTikaJsonMode;

enum class Call {
    kVersion,  // en4's version, answered from the headers (no body is read)
    kGreeting, // GET /tika: the line Tika's server greets with, for health checks (no body)
    kPage,     // GET / and /web/…: the page's own files, answered by the routes (no body)
    kTika,     // the text, in the view Accept names
    kRmeta,    // a list of one record: the metadata and the text
    kMeta,     // the metadata, JSON or CSV
    kDetect,   // the MIME type
    kConvert,  // one mode of ours, its output as en4 writes it
    kChunks,   // en4 chunks' JSON Lines
    kUnpack,   // the document's attachments: none ever, so 204 for a document
    kUnpackAll,  // the attachments with the text and the metadata: a zip or tar of __TEXT__ and __METADATA__
    kOpenApi,  // GET /openapi.yaml: the service's description, read at the start (no body)
    kMetrics,  // GET /metrics: the service's counters, for Prometheus (no body)
};

// A request as the calls take it, once its headers are judged.
struct Prepared {
    Call call = Call::kTika;
    const convert::ModeInfo* mode = nullptr;  // the view; null for none (rmeta/ignore, meta, detect)
    std::string type;                         // the answer's Content-Type
    std::string title;                        // the name the client gave the document, or "document"
    bool titleGiven = false;                  // the client gave one
    bool record = false;                      // kRmeta: the record alone, not a list of it (Tika's /tika JSON)
    std::shared_ptr<const convert::CodePage> codePage;
    convert::ChunkSettings chunks;  // kChunks: X-Enable4-Max-Chars and X-Enable4-Overlap
};

// The memory that the answers of every call hold, shared by the whole
// service: a conversion takes its share before it starts, and its answer
// keeps what its bytes take until the answer is written and dropped.
class AnswerMemory {
public:
    explicit AnswerMemory(std::uint64_t capacity) : capacity_(capacity) {}

    // A share of the memory, given back when the last copy of it goes.
    class Share {
    public:
        Share(AnswerMemory& memory, std::uint64_t bytes) : memory_(memory), bytes_(bytes) {}
        ~Share() { memory_.Give(bytes_); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        // Keeps bytes of it (at most what it holds) and gives back the rest.
        void Keep(std::uint64_t bytes);
        std::uint64_t bytes() const { return bytes_; }

    private:
        AnswerMemory& memory_;
        std::uint64_t bytes_;
    };

    // A share of bytes, or null when the service's answers hold too much of
    // it already to give it.
    std::shared_ptr<Share> Take(std::uint64_t bytes);
    std::uint64_t used() const;
    std::uint64_t capacity() const { return capacity_; }

private:
    void Give(std::uint64_t bytes);
    const std::uint64_t capacity_;
    mutable std::mutex lock_;
    std::uint64_t used_ = 0;
};

struct Reply {
    int status = 200;
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The share of the service's answer memory that body holds: whoever
    // keeps the body keeps this with it, until the answer is written.
    std::shared_ptr<const void> held;
};

// A reply of an error: a JSON object with the status and the reason.
Reply ErrorReply(int status, std::string_view reason);
// 503 with Retry-After: 1, for a moment of the service's, not the request's fault.
Reply BusyReply(std::string_view reason);
// A conversion stopped by its work budget (reason names the bound): 413,
// the document being too large for the service; out of memory is 503.
Reply OverBudgetReply(const std::string& reason);

// The type of offered that the Accept header prefers: the highest quality
// first, then the order of offered (its first is the default, taken for no
// Accept at all). An offer may carry parameters ("text/csv; charset=UTF-8"):
// Accept is matched against its type alone, and the offer is given back
// whole. Empty when Accept allows none of them.
std::string Negotiate(std::string_view accept, std::span<const char* const> offered);

// The first file part of a multipart/form-data body (the first part, when
// none names a file). False with error set when the body or its type is not
// such a form.
bool FormFile(std::string_view contentType, std::string_view body, std::string_view& file, std::string& filename,
              std::string& error);

// The file name that a Content-Disposition header gives (RFC 6266):
// filename*=UTF-8''... (or ISO-8859-1) before filename="..." or a token,
// with quoted pairs and percent escapes read, the path before the last /
// or \ dropped, and the result cleaned as CleanName does. Empty for none.
std::string DispositionFileName(std::string_view header);

// A name a client gives the document, made fit for a title and for every
// answer that quotes it: bytes that are no well-formed UTF-8, control
// characters and U+FFFE/U+FFFF as U+FFFD, cut to at most 255 bytes on a
// character's boundary.
std::string CleanName(std::string_view name);

// What the service makes of a body before it converts it: the
// identification's verdict, with an empty body not this format. A body lies
// in memory, so kUnreadable is never the body's fault: the module or the
// host failed on it, or its time ran out, and it is answered as the
// service's failure (500), with no verdict.
struct Judgement {
    identify::Verdict verdict = identify::Verdict::kDocument;
    std::string reason;    // why it is refused (kImplausible, kNotThisFormat) or not judged (kUnreadable)
    std::string findings;  // for kDamaged: what is wrong, for the answer's header
};

// The most bytes that the answers of all calls hold at once (what the
// conversions under way hold, and the answers waiting for their clients).
inline constexpr std::uint64_t kAnswerMemory = std::uint64_t{256} << 20;

// A call first converts within this share of the answer memory, which
// takes almost every real document; a conversion that passes it is made
// again within four times as much, up to the whole of en4's budget
// (convert::Budget): a large answer holds a share near its own size.
inline constexpr std::uint64_t kFirstShare = std::uint64_t{8} << 20;

class Calls {
public:
    explicit Calls(const Setup& setup, std::uint64_t answerMemory = kAnswerMemory);

    const Setup& setup() const { return setup_; }

    // The code page of a name (X-Enable4-Encoding, any case), loaded on
    // first use; null with error set for a name that is no code page
    // (convert::CodePage::IsCodePage). CP437 is always loaded; of the
    // others the kCodePagesKept used last are kept, so that no client can
    // make the service hold a table for every name it can think of, or
    // keep others from theirs.
    static constexpr std::size_t kCodePagesKept = 16;
    std::shared_ptr<const convert::CodePage> CodePageOf(const std::string& name, std::string& error);

    // The line GET /tika answers with.
    std::string Greeting() const;

    // The identification's verdict on a body, as en4 judges a file before
    // it converts it: the module's answer to the header, then the record
    // headers as the module walks them, their bodies passed over.
    Judgement Judge(std::string_view bytes, const std::atomic<bool>& cancel) const;

    // The answer to a request whose body is read whole. Runs on a worker;
    // cancel set makes the module's next read fail, so that a conversion
    // past its time ends there.
    // Every answer is bounded by en4's work budget (convert::Budget) and
    // shares the service's answer memory: past the budget it is 413, and
    // while the answer memory is taken 503 (Retry-After).
    Reply Answer(const Prepared& request, std::string_view body, const std::atomic<bool>& cancel) const;

    const AnswerMemory& answerMemory() const { return *memory_; }

private:
    // One conversion within held bytes of memory; over is set when it
    // passed them.
    Reply Convert(const Prepared& request, std::string_view body, const std::atomic<bool>& cancel,
                  std::uint64_t held, bool& over) const;

    Setup setup_;
    std::unique_ptr<AnswerMemory> memory_;
    std::shared_ptr<const convert::CodePage> cp437_;
    std::mutex codePagesLock_;
    // The code pages kept, the one used last first.
    using Kept = std::list<std::pair<std::string, std::shared_ptr<const convert::CodePage>>>;
    Kept codePages_;
    std::unordered_map<std::string, Kept::iterator> codePageIndex_;
};

}  // namespace serve
