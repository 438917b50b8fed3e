// The calls of the service, apart from HTTP: which view a request asks for,
// what the service makes of a body, and the answer's bytes. server.cpp reads
// the requests and writes the answers; everything here runs on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/codepage.h"
#include "convert/convert.h"
#include "identify/identify.h"
#include "serve/serve.h"

namespace serve {

// The MIME type of a document of this format.
inline constexpr char kDocumentType[] = "application/x-enable-wp4";

enum class Call {
    kVersion,  // en4's version, answered from the headers (no body is read)
    kTika,     // the text, in the view Accept names
    kRmeta,    // a list of one record: the metadata and the text
    kMeta,     // the metadata, JSON or CSV
    kDetect,   // the MIME type
    kConvert,  // one mode of ours, its output as en4 writes it
};

// A request as the calls take it, once its headers are judged.
struct Prepared {
    Call call = Call::kTika;
    const convert::ModeInfo* mode = nullptr;  // the view; null for none (rmeta/ignore, meta, detect)
    std::string type;                         // the answer's Content-Type
    std::string title;                        // the name the client gave the document, or "document"
    bool titleGiven = false;                  // the client gave one
    const convert::CodePage* codePage = nullptr;
};

struct Reply {
    int status = 200;
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A reply of an error: a JSON object with the status and the reason.
Reply ErrorReply(int status, std::string_view reason);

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

class Calls {
public:
    explicit Calls(const Setup& setup);

    const Setup& setup() const { return setup_; }

    // The code page of a name (X-Enable4-Encoding), loaded on first use and
    // kept; null with error set for a name iconv does not know, or when a
    // handful of names are kept already (a client must not make the
    // service hold a table for every name it can think of).
    const convert::CodePage* CodePageOf(const std::string& name, std::string& error);

    // The identification's verdict on a body, as en4 judges a file before
    // it converts it: the module's answer to the header, then the record
    // headers as the module walks them, their bodies passed over.
    Judgement Judge(std::string_view bytes, const std::atomic<bool>& cancel) const;

    // The answer to a request whose body is read whole. Runs on a worker;
    // cancel set makes the module's next read fail, so that a conversion
    // past its time ends there.
    Reply Answer(const Prepared& request, std::string_view body, const std::atomic<bool>& cancel) const;

private:
    Setup setup_;
    std::mutex codePagesLock_;
    std::map<std::string, convert::CodePage> codePages_;
};

}  // namespace serve
