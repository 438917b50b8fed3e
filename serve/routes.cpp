#include "serve/routes.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "serve/log.h"
#include "serve/static_files.h"
#include "serve/metrics.h"

namespace serve {

namespace {

// How a route's view is chosen, and with it the types it answers in.
enum class View {
    kNone,      // no view: the call answers in one of the route's types
    kByAccept,  // among the Tika views (ModeInfo::tikaText), the one whose type Accept prefers
    kByTail,    // by Tika's handler, the path's tail after the route's path (kContents)
    kNamed,     // the mode named by the path's tail, in its own type
    kPage,      // the page's own files (static_files.h), answered from the headers; its call is not made
};

// One call of the service.
struct Route {
    std::string_view path;  // whole, or for kByTail and kNamed the head before the tail
    const char* method;     // the one it takes (GET takes HEAD as well), as Allow names it
    View view;
    // The types it answers in, as Content-Type names them, the first for a
    // request without Accept; for kByAccept the Tika views', for kNamed the
    // mode's own.
    std::span<const char* const> types;
    Call call;  // what answers it (Calls::Answer; GET /version here, at once)
    bool form;  // the document is the file of a multipart/form-data body
};

const char* const kJson[] = {"application/json"};
const char* const kMetaTypes[] = {"text/csv; charset=UTF-8", "application/json"};
const char* const kPlain[] = {"text/plain; charset=UTF-8"};
// Tika's archives of /unpack: a zip unless a tar is asked for.
const char* const kArchives[] = {"application/zip", "application/x-tar"};
const char* const kYaml[] = {"application/yaml"};
const char* const kMetricsText[] = {metrics::kTextType};
const char* const kNdjson[] = {"application/x-ndjson"};

// Looked up in order, so that a route whose path begins with another's comes
// first (/rmeta/form before /rmeta, whose tail it would be).
constexpr Route kRoutes[] = {
    // path            method  view              types       call             form
    {"/version",       "GET",  View::kNone,      {},         Call::kVersion,  false},
    {"/tika",          "GET",  View::kNone,      kPlain,     Call::kGreeting, false},
    {"/tika",          "PUT",  View::kByAccept,  {},         Call::kTika,     false},
    {"/tika/form",     "POST", View::kByAccept,  {},         Call::kTika,     true},
    {"/meta",          "PUT",  View::kNone,      kMetaTypes, Call::kMeta,     false},
    {"/detect/stream", "PUT",  View::kNone,      kPlain,     Call::kDetect,   false},
    {"/rmeta/form",    "POST", View::kByTail,    kJson,      Call::kRmeta,    true},
    {"/rmeta",         "PUT",  View::kByTail,    kJson,      Call::kRmeta,    false},
    {"/convert/",      "PUT",  View::kNamed,     {},         Call::kConvert,  false},
    {"/unpack",        "PUT",  View::kNone,      kArchives,  Call::kUnpack,   false},
    {"/unpack/all",    "PUT",  View::kNone,      kArchives,  Call::kUnpackAll, false},
    {"/openapi.yaml",  "GET",  View::kNone,      kYaml,      Call::kOpenApi,  false},
    {"/chunks",        "PUT",  View::kNone,      kNdjson,    Call::kChunks,   false},
    {"/web/",          "GET",  View::kPage,      {},         Call::kPage,     false},
    {"/",              "GET",  View::kPage,      {},         Call::kPage,     false},
    {"/metrics",       "GET",  View::kNone,      kMetricsText, Call::kMetrics, false},
};

// Tika's handlers, the tails of /rmeta: what the record's content is made
// of. Its XML is our HTML page as XHTML, and what /rmeta alone answers
// with, as Tika's does.
struct Content {
    std::string_view tail;
    const char* mode;              // a mode of the table; null: none
    const convert::ModeInfo* own;  // or the service's own
};
constexpr Content kContents[] = {
    {"", nullptr, &kXmlMode},    {"/text", "text", nullptr}, {"/html", "html", nullptr},
    {"/xml", nullptr, &kXmlMode}, {"/ignore", nullptr, nullptr},
};

bool Takes(const Route& route, const std::string& method) {
    return method == route.method || (method == "HEAD" && std::string_view(route.method) == "GET");
}

bool Matches(const Route& r, std::string_view path) {
    const bool takesTail = r.view == View::kByTail || r.view == View::kNamed || (r.view == View::kPage && r.path != "/");
    return takesTail ? path.starts_with(r.path) : path == r.path;
}

// The route of a path and a method, and the tail after its path: of the
// routes of the first path that matches, the one that takes the method,
// else (405) the first of them, with allow naming the methods they take.
// Null for no path.
const Route* RouteOf(std::string_view path, const std::string& method, std::string_view& tail, std::string& allow) {
    const Route* first = nullptr;
    for (const Route& r : kRoutes) {
        if (!Matches(r, path) || (first != nullptr && r.path != first->path)) continue;
        if (first == nullptr) first = &r;
        allow += allow.empty() ? r.method : std::string(", ") + r.method;
        if (Takes(r, method)) {
            tail = path.substr(r.path.size());
            return &r;
        }
    }
    if (first != nullptr) tail = path.substr(first->path.size());
    return first;
}

}  // namespace

std::string AllowOf(std::string_view path) {
    std::string_view tail;
    std::string allow;
    if (RouteOf(path, "", tail, allow) == nullptr) return "GET, HEAD";
    return allow;
}

namespace {

const Content* ContentOf(std::string_view tail) {
    for (const Content& c : kContents) {
        if (c.tail == tail) return &c;
    }
    return nullptr;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The connection broke (reset, or shut both ways) while its answer was
// being made. A client that only shut its sending side, as HTTP allows
// once its request is sent, is still there to read the answer.
bool ClientGone(int sock) {
    pollfd p{sock, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

void Set(httplib::Response& res, Reply reply) {
    res.status = reply.status;
    for (auto& [key, value] : reply.headers) res.set_header(key, value);
    res.body = std::move(reply.body);
    // A 204 has no body, and so no type.
    if (!reply.type.empty()) res.set_header("Content-Type", reply.type);
    // The answer's share of the service's answer memory goes with its body,
    // until httplib has written it and drops the response.
    if (reply.held) res.content_provider_resource_releaser_ = [held = std::move(reply.held)](bool) {};
}

}  // namespace

Service::Service(const Setup& setup, const Options& options)
    : calls_(setup), limits_(LimitsOf(options)), workers_(options.workers, options.queue) {
    // Tika's XML first, as Tika's server answers a request without Accept,
    // or with */* or text/*; then the table's text views (but our JSON
    // view: application/json is Tika's record here, our view stays at
    // /convert/json); the XHTML under its own type too.
    const auto offer = [this](const convert::ModeInfo* m) {
        tikaViews_.push_back(m);
        tikaTypes_.push_back(m->ContentType());
    };
    offer(&kXmlMode);
    for (const convert::ModeInfo* m : setup.modes->all()) {
        if (m->tikaText && std::string_view(m->ContentType()) != kTikaJsonMode.ContentType()) offer(m);
    }
    offer(&kXhtmlMode);
    offer(&kTikaJsonMode);
}

bool Service::Check(const httplib::Request& req, httplib::Response& res, RequestState& state) {
    state.routed = false;
    state.form = false;
    Prepared& p = state.prepared;
    p = Prepared{};
    const std::string& path = req.path;
    const convert::ModeTable& modes = *calls_.setup().modes;
    const auto refuse = [&](int status, const std::string& reason) {
        Set(res, ErrorReply(status, reason));
        return false;
    };

    std::string_view tail;
    std::string allow;
    const Route* route = RouteOf(path, req.method, tail, allow);
    if (route == nullptr) return refuse(404, "no call " + Shown(path) + " (see the README)");
    const Content* content = nullptr;
    if (route->view == View::kByTail && (content = ContentOf(tail)) == nullptr) {
        return refuse(404, "no call " + Shown(path) + " (see GET /version and the README)");
    }
    if (!Takes(*route, req.method)) {
        res.set_header("Allow", allow);
        return refuse(405, std::string(req.method.empty() ? "this method" : Shown(req.method)) + " is not a method of " +
                               Shown(path) + "; " + allow + (allow.find(',') == std::string::npos ? " is" : " are"));
    }
    if (route->view == View::kPage) {
        // The page: / sends the browser to its folder, where its files
        // name each other as they stand.
        if (route->path == "/") {
            res.status = 302;
            res.set_header("Location", "/web/");
        } else {
            AnswerPageFile(tail, res);
        }
        return false;
    }
    p.call = route->call;
    state.form = route->form;
    if (route->call == Call::kVersion || route->call == Call::kGreeting || route->call == Call::kOpenApi ||
        route->call == Call::kMetrics) {
        state.routed = true;
        return true;
    }
    if (route->view == View::kNamed) {
        const std::string name(tail);
        p.mode = modes.Find(name);
        if (p.mode == nullptr) {
            std::string why = "no mode " + Shown(name);
            if (!calls_.setup().officeMissing.empty()) {
                why += " (the office modes are not at hand: " + calls_.setup().officeMissing + ")";
            }
            return refuse(404, why);
        }
        if (p.mode->toProcessStdout) {
            return refuse(404, std::string("the mode ") + p.mode->name +
                                   " prints to the process's standard output, which no answer can carry");
        }
    }

    if (route->call == Call::kChunks) {
        p.mode = &convert::kChunksMode;
        const auto number = [&](const char* name, std::int64_t low, std::int64_t& value) {
            const std::string v = req.get_header_value(name);
            if (v.empty()) return true;
            if (v.size() > 10 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return false;
            }
            value = std::stoll(v);
            return value >= low && value <= (std::int64_t{1} << 20);  // a chunk is held while it is made
        };
        if (!number("X-Enable4-Max-Chars", 1, p.chunks.maxChars)) {
            return refuse(400, "X-Enable4-Max-Chars is a number from 1 to 1048576");
        }
        if (!number("X-Enable4-Overlap", 0, p.chunks.overlap)) {
            return refuse(400, "X-Enable4-Overlap is a number from 0 to 1048576");
        }
    }

    // The body's framing: a length, or chunks, never both; a length
    // over the limit is refused before the body is read.
    const bool chunked = req.has_header("Transfer-Encoding");
    if (chunked) {
        const std::string te = Lower(req.get_header_value("Transfer-Encoding"));
        if (te != "chunked") return refuse(400, "a body is sent with Content-Length or chunked, nothing else");
        if (req.has_header("Content-Length")) return refuse(400, "Content-Length and chunked exclude each other");
    }
    if (req.has_header("Content-Length")) {
        const std::string length = req.get_header_value("Content-Length");
        if (length.empty() || length.size() > 19 ||
            !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return refuse(400, "Content-Length is not a number");
        }
        if (std::stoull(length) > limits_.maxBody) {
            return refuse(413, "the body is larger than the limit of " + std::to_string(limits_.maxBody) + " bytes");
        }
    }

    // The answer's type, by Accept; then the view.
    std::span<const char* const> offered = route->types;
    const char* const own[] = {p.mode != nullptr ? p.mode->ContentType() : ""};
    if (route->view == View::kByAccept) offered = tikaTypes_;
    if (route->view == View::kNamed) offered = own;
    const std::string accept = req.get_header_value("Accept");
    p.type = Negotiate(accept, offered);
    if (p.type.empty()) return refuse(406, "this call cannot answer in any type that Accept allows: " + Shown(accept));
    const std::string layout = req.get_header_value("X-Enable4-Mode");
    if (!layout.empty() && layout != "text" && layout != "layout") {
        return refuse(400, "X-Enable4-Mode is text or layout, not " + Shown(layout));
    }
    if (route->view == View::kByAccept) {
        for (std::size_t i = 0; i < tikaTypes_.size() && p.mode == nullptr; ++i) {
            if (p.type == tikaTypes_[i]) p.mode = tikaViews_[i];
        }
        if (p.mode == &kTikaJsonMode) {
            p.call = Call::kRmeta;
            p.record = true;
            p.mode = &kXmlMode;
        }
    } else if (route->view == View::kByTail) {
        p.mode = content->mode != nullptr ? modes.Find(content->mode) : content->own;
    }
    // Where the service picks the text (by Accept, or by Tika's handler),
    // X-Enable4-Mode picks the laid-out text; a mode named in the path is
    // the mode it names.
    if (route->view != View::kNamed && p.mode != nullptr && std::string_view(p.mode->name) == "text" &&
        layout == "layout") {
        p.mode = modes.Find("layout");
    }

    std::string encoding = req.get_header_value("X-Enable4-Encoding");
    if (encoding.empty()) encoding = "CP437";
    if (encoding.size() > 40 || !std::all_of(encoding.begin(), encoding.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
        })) {
        return refuse(400, "X-Enable4-Encoding is not the name of a code page");
    }
    std::string error;
    p.codePage = calls_.CodePageOf(encoding, error);
    if (p.codePage == nullptr) return refuse(400, error);

    // The name the client gives the document, as Tika takes it: only a
    // title here (the HTML page's, the JSON view's file), never a path.
    p.title = CleanName(req.get_header_value("File-Name"));
    if (p.title.empty()) p.title = DispositionFileName(req.get_header_value("Content-Disposition"));

    const std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : state.contentType;
    if (state.form && Lower(type).find("multipart/form-data") != 0) {
        return refuse(415, "a form call takes a multipart/form-data body");
    }
    if (workers_.Full()) {
        state.refusal = metrics::Refusal::kQueue;
        res.set_header("Retry-After", "1");
        return refuse(503, "every worker is busy and the queue is full");
    }
    state.routed = true;
    return true;
}

httplib::Server::HandlerResponse Service::PreRouting(httplib::Request& req, httplib::Response& res) {
    RequestState& state = *t_request;
    state.deadline = state.start + limits_.timeLimit;
    // No partial answers of conversions.
    req.ranges.clear();
    if (!Check(req, res, state)) {
        CloseAfter(res, state);
        return httplib::Server::HandlerResponse::Handled;
    }
    const Call call = state.prepared.call;
    if (call == Call::kVersion || call == Call::kGreeting || call == Call::kOpenApi || call == Call::kMetrics) {
        if (call == Call::kMetrics) {
            res.set_content(metrics::Text(workers_.Gauges()), metrics::kTextType);
        } else if (call == Call::kOpenApi) {
            if (calls_.setup().openApi.empty()) {
                Set(res, ErrorReply(404, "the service's description (openapi.yaml) is not installed"));
            } else {
                res.set_content(calls_.setup().openApi, "application/yaml");
            }
        } else {
            res.set_content(call == Call::kGreeting ? calls_.Greeting() : "enable4 " + calls_.setup().version + "\n",
                            "text/plain; charset=UTF-8");
        }
        // A body nobody reads must not be taken for the next request.
        if (req.has_header("Transfer-Encoding") ||
            (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
            CloseAfter(res, state);
        }
        return httplib::Server::HandlerResponse::Handled;
    }
    // A body with neither a length nor chunks is empty (httplib would read
    // it to the end of the connection).
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        req.set_header("Content-Length", "0");
    }
    // The request's type is ours to read: httplib would parse a form
    // (or a URL-encoded body) itself, without our limits.
    if (req.has_header("Content-Type")) {
        state.contentType = req.get_header_value("Content-Type");
        req.headers.erase("Content-Type");
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

int Service::Expect(const httplib::Request& req, httplib::Response& res) {
    RequestState& state = *t_request;
    if (!Check(req, res, state)) {
        CloseAfter(res, state);
        return res.status;
    }
    return 100;
}

void Service::Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    RequestState& state = *t_request;
    if (!state.routed) {
        Set(res, ErrorReply(404, "no call " + Shown(req.path)));
        return;
    }
    auto job = std::make_shared<Job>();
    job->prepared = state.prepared;
    if (req.has_header("Content-Length")) {
        job->body.reserve(std::min<std::uint64_t>(std::stoull(req.get_header_value("Content-Length")), limits_.maxBody));
    }
    bool over = false;
    const bool read = reader([&](const char* data, std::size_t n) {
        if (job->body.size() + n > limits_.maxBody) {
            over = true;
            return false;
        }
        job->body.append(data, n);
        return true;
    });
    if (!read) {
        // Too large (chunks, or a body that grew as it was decoded), too
        // slow, or cut off: the rest of the body is not read.
        if (over || state.tooLarge) {
            Set(res, ErrorReply(413, "the body is larger than the limit of " + std::to_string(limits_.maxBody) + " bytes"));
        } else if (state.timedOut) {
            Set(res, ErrorReply(408, "the body did not arrive in time"));
        } else if (state.malformed) {
            Set(res, ErrorReply(400, std::string("the body's chunks are malformed: ") + state.fault));
        } else {
            Set(res, ErrorReply(400, "the body could not be read to its end"));
        }
        state.timedOut = false;  // the answer still goes out
        CloseAfter(res, state);
        return;
    }
    job->document = job->body;
    if (state.form) {
        std::string filename, error;
        if (!FormFile(state.contentType, job->body, job->document, filename, error)) {
            Set(res, ErrorReply(400, error));
            return;
        }
        if (job->prepared.title.empty() && filename.size() <= 255) job->prepared.title = filename;
    }
    job->prepared.titleGiven = !job->prepared.title.empty();
    if (job->prepared.title.empty()) job->prepared.title = "document";

    const Calls& calls = calls_;
    const bool queued = workers_.TrySubmit([job, &calls] {
        Reply reply = job->cancel ? ErrorReply(503, "cancelled before it started")
                                  : calls.Answer(job->prepared, job->document, job->cancel);
        std::lock_guard<std::mutex> lock(job->mutex);
        job->reply = std::move(reply);
        job->done = true;
        job->finished.notify_one();
    });
    if (!queued) {
        state.refusal = metrics::Refusal::kQueue;
        res.set_header("Retry-After", "1");
        Set(res, ErrorReply(503, "every worker is busy and the queue is full"));
        return;
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    for (;;) {
        const auto slice = std::min(state.deadline, Clock::now() + std::chrono::milliseconds(50));
        if (job->finished.wait_until(lock, slice, [&] { return job->done; })) break;
        if (Clock::now() >= state.deadline) {
            // The worker stops at the module's next read.
            job->cancel = true;
            state.refusal = metrics::Refusal::kTime;
            Set(res, ErrorReply(503, "the request took longer than the time limit"));
            CloseAfter(res, state);
            return;
        }
        if (ClientGone(state.sock)) {
            // Nobody is left to read the answer: a queued job is dropped
            // unread, a running one stops at the module's next read.
            job->cancel = true;
            Set(res, ErrorReply(400, "the client closed the connection before the answer"));
            CloseAfter(res, state);
            return;
        }
    }
    Set(res, std::move(job->reply));
}

}  // namespace serve
