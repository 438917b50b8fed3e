// The service over cpp-httplib. httplib parses requests and writes
// answers; the rest is ours:
//   - connections: a fixed set of connection threads reads requests and
//     writes answers (our own loop over each socket, with a silence limit
//     on every read and one deadline for the whole request); a connection
//     that finds them all busy is answered 503 at once and closed;
//   - conversions: a fixed set of workers takes the requests whose bodies
//     are read, from a bounded queue (503 when it is full), so that a slow
//     client holds a connection thread, never a worker;
//   - the checks that need only the headers (the call, Accept, the body's
//     length against the limit) are made before a byte of the body is read.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve/calls.h"
#include "serve/limits.h"
#include "serve/serve.h"

namespace serve {

namespace {

// One line on standard error in one write: lines of threads never mix.
void Log(const std::string& line) {
    const std::string out = line + "\n";
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// What a client sent, fit for a log line: control bytes and non-ASCII as \xNN,
// so that no request can forge or break a line.
std::string Shown(std::string_view s, std::size_t most = 200) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x21 || c > 0x7e || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (s.size() > most) out += "...";
    return out;
}

// ---------------------------------------------------------------------------
// The conversion workers.

class Workers {
public:
    Workers(unsigned workers, unsigned queue) : queue_(queue) {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Loop(); });
    }
    ~Workers() { Stop(); }

    // False when no worker is free and the queue is full.
    bool TrySubmit(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || (idle_ <= jobs_.size() && jobs_.size() - idle_ >= queue_)) return false;
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
        return true;
    }
    bool Full() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return idle_ <= jobs_.size() && jobs_.size() - idle_ >= queue_;
    }
    // Runs what is queued, then ends the workers.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idle_;
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                --idle_;
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const std::size_t queue_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// A request whose body is read, shared by its connection thread and the
// worker that answers it: the connection thread may give up waiting (the
// time limit) while the worker still holds the body.
struct Job {
    Prepared prepared;
    std::string body;
    std::string_view document;  // the document inside body (a form's part)
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Reply reply;
};

// ---------------------------------------------------------------------------
// Connections.

// What the connection thread knows of the request it is reading.
struct RequestState {
    int sock = -1;
    Clock::time_point start;
    Clock::time_point deadline;
    bool timedOut = false;  // a read waited past the silence limit or the deadline
    bool close = false;     // the connection ends after this answer
    bool linger = false;    // and its client may still be sending a body nobody reads
    bool routed = false;    // the headers were judged: prepared holds the call
    Prepared prepared;
    std::string contentType;  // the request's, moved out of httplib's sight
};

// The request of this connection thread (null on other threads).
thread_local RequestState* t_request = nullptr;
// Set while the listening thread runs a connection that no thread was free
// for: it is answered 503 and closed.
thread_local bool t_overflow = false;

// A socket read through a buffer (httplib reads request lines a byte at a
// time), each wait bounded by the silence limit and the request's deadline;
// writes never raise SIGPIPE.
class SocketStream final : public httplib::Stream {
public:
    SocketStream(int sock, Clock::duration readTimeout, Clock::duration writeTimeout)
        : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    bool Buffered() const { return begin_ < end_; }

    bool is_readable() const override { return Buffered() || Wait(POLLIN, readTimeout_); }
    bool is_writable() const override { return Wait(POLLOUT, writeTimeout_); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (!Buffered()) {
            Clock::duration wait = readTimeout_;
            if (t_request != nullptr) wait = std::min(wait, t_request->deadline - Clock::now());
            if (wait <= Clock::duration::zero() || !Wait(POLLIN, wait)) {
                if (t_request != nullptr) t_request->timedOut = true;
                return -1;
            }
            ssize_t n;
            do {
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!Wait(POLLOUT, writeTimeout_)) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    bool Wait(short events, Clock::duration wait) const {
        const auto until = Clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left < 0) return false;
            pollfd p{sock_, events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (r < 0 && errno == EINTR) continue;
            return r > 0;
        }
    }
    void Address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int r = remote ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                             : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (r != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        }
        ip = text;
    }

    int sock_;
    Clock::duration readTimeout_;
    Clock::duration writeTimeout_;
    char buffer_[16 * 1024];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// httplib's task queue, as a fixed set of connection threads: a connection
// is taken only by a free thread; with none free, the listening thread
// answers it 503 itself without reading it.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(unsigned n) : size_(n) {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (busy_ < size_) {
                ++busy_;
                jobs_.push_back(std::move(fn));
                lock.unlock();
                ready_.notify_one();
                return;
            }
        }
        t_overflow = true;
        fn();
        t_overflow = false;
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
    }

    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

constexpr std::size_t kKeepAliveRequests = 100;

// The server: httplib's request parsing and answer writing inside our own
// loop over each connection.
class HttpServer final : public httplib::Server {
public:
    HttpServer(const serve::Options& options, const RequestLimits& limits, int stopFd)
        : limits_(limits), keepAlive_(Seconds(options.keepAliveSeconds)), stopFd_(stopFd) {}

    std::atomic<bool> stopping{false};
    std::atomic<int> inFlight{0};
    std::function<void(const std::string&)> overflowLog;

private:
    // Overrides httplib's own loop (a virtual of httplib::Server).
    bool process_and_close_socket(socket_t sock) override {
        if (t_overflow) {
            Overflow(sock);
            return false;
        }
        // httplib writes an answer's head and body apart: without this the
        // body would wait for the client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SocketStream stream(sock, limits_.readTimeout, limits_.readTimeout);
        RequestState state;
        bool linger = false;
        for (std::size_t n = 0; n < kKeepAliveRequests && !stopping.load(); ++n) {
            // The first request must come within the silence limit, the
            // next ones within the keep-alive time; a stop ends the wait.
            if (!stream.Buffered() && !WaitRequest(sock, n == 0 ? limits_.readTimeout : keepAlive_)) break;
            state = RequestState{};
            state.sock = sock;
            state.start = Clock::now();
            // The head must arrive within the silence limit as a whole; the
            // time limit holds from then on (Service::PreRouting).
            state.deadline = state.start + limits_.readTimeout;
            t_request = &state;
            ++inFlight;
            bool closed = false;
            const bool last = n + 1 == kKeepAliveRequests || stopping.load();
            const bool ok = process_request(stream, last, closed, nullptr);
            --inFlight;
            t_request = nullptr;
            linger = state.linger;
            if (!ok || closed || state.close || state.timedOut) break;
        }
        if (linger) Linger(sock);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    // True when the client has sent something; false at the limit or a stop.
    bool WaitRequest(int sock, Clock::duration wait) const {
        const auto until = Clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left < 0 || stopping.load()) return false;
            pollfd p[2] = {{sock, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            const int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || (p[1].revents & POLLIN) != 0) return false;
            return (p[0].revents & POLLIN) != 0;
        }
    }

    // An answer given before the body was read: the client may still be
    // sending it. Closing at once would make the kernel reset the
    // connection, and the client might never read the answer; so our side
    // is shut first and what still comes is read and dropped, for a second
    // at most.
    static void Linger(int sock) {
        ::shutdown(sock, SHUT_WR);
        const auto until = Clock::now() + std::chrono::seconds(1);
        char sink[16 * 1024];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return;
            pollfd p{sock, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
            if (n <= 0) return;
        }
    }

    void Overflow(int sock) const {
        static const std::string kBody = ErrorReply(503, "every connection of the service is taken").body;
        const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " + std::to_string(kBody.size()) +
                                   "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + kBody;
        [[maybe_unused]] const ssize_t n = ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(sock, SHUT_WR);
        char sink[4096];
        while (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(sock);
        if (overflowLog) overflowLog("- - 503 " + std::to_string(kBody.size()) + " 0ms (every connection taken)");
    }

    RequestLimits limits_;
    Clock::duration keepAlive_;
    int stopFd_;
};

// ---------------------------------------------------------------------------
// The calls.

const char* const kTextTypes[] = {"text/plain", "text/html", "text/markdown", "application/json"};
const char* const kMetaTypes[] = {"text/csv", "application/json"};
const char* const kJsonType[] = {"application/json"};
const char* const kPlainType[] = {"text/plain"};

class Service {
public:
    Service(const Setup& setup, const Options& options)
        : calls_(setup), limits_(LimitsOf(options)), workers_(options.workers, options.queue) {}

    // Before a byte of the body is read: which call, which view, whether the
    // body may come. False with res set to the answer otherwise.
    bool Check(const httplib::Request& req, httplib::Response& res, RequestState& state) {
        state.routed = false;
        Prepared& p = state.prepared;
        p = Prepared{};
        const std::string& path = req.path;
        const bool put = req.method == "PUT";
        const bool post = req.method == "POST";
        const auto refuse = [&](int status, const std::string& reason) {
            Set(res, ErrorReply(status, reason));
            return false;
        };
        const auto method = [&](const char* allowed) {
            res.set_header("Allow", allowed);
            return refuse(405, std::string(req.method.empty() ? "this method" : Shown(req.method)) + " is not a method of " +
                                   Shown(path) + "; " + allowed + " is");
        };
        std::string handler = "text";
        if (path == "/version") {
            if (req.method != "GET" && req.method != "HEAD") return method("GET");
            state.routed = true;
            return true;
        }
        if (path == "/tika" || path == "/tika/form") {
            if (path == "/tika" ? !put : !post) return method(path == "/tika" ? "PUT" : "POST");
            p.call = Call::kTika;
        } else if (path == "/meta") {
            if (!put) return method("PUT");
            p.call = Call::kMeta;
        } else if (path == "/detect/stream") {
            if (!put) return method("PUT");
            p.call = Call::kDetect;
        } else if (path.starts_with("/rmeta")) {
            std::string_view rest = std::string_view(path).substr(6);
            const bool form = rest.starts_with("/form");
            if (form) rest.remove_prefix(5);
            if (!rest.empty()) {
                handler = rest.substr(1);
                if (rest[0] != '/' || (handler != "text" && handler != "html" && handler != "xml" && handler != "ignore")) {
                    return refuse(404, "no call " + Shown(path) + " (see GET /version and the README)");
                }
            }
            if (form ? !post : !put) return method(form ? "POST" : "PUT");
            p.call = Call::kRmeta;
        } else if (path.starts_with("/convert/")) {
            if (!put) return method("PUT");
            const std::string name = path.substr(9);
            p.call = Call::kConvert;
            p.mode = calls_.setup().modes->Find(name);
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
        } else {
            return refuse(404, "no call " + Shown(path) + " (see the README)");
        }
        const bool form = path.ends_with("/form") || path.find("/form/") != std::string::npos;

        // The body's framing: a length, or chunks, never both; a length
        // over the limit is refused before the body is read.
        const bool chunked = req.has_header("Transfer-Encoding");
        if (chunked) {
            std::string te = req.get_header_value("Transfer-Encoding");
            std::transform(te.begin(), te.end(), te.begin(), [](unsigned char c) { return std::tolower(c); });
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

        // The view: Accept, and our header for the laid-out text.
        const std::string accept = req.get_header_value("Accept");
        std::string chosen;
        if (p.call == Call::kTika) {
            chosen = Negotiate(accept, kTextTypes);
        } else if (p.call == Call::kMeta) {
            chosen = Negotiate(accept, kMetaTypes);
        } else if (p.call == Call::kRmeta) {
            chosen = Negotiate(accept, kJsonType);
        } else if (p.call == Call::kDetect) {
            chosen = Negotiate(accept, kPlainType);
        } else {
            const std::string own = TypeOfMode(*p.mode);
            const std::string bare = own.substr(0, own.find(';'));
            const char* const offer[] = {bare.c_str()};
            chosen = Negotiate(accept, offer);
        }
        if (chosen.empty()) return refuse(406, "this call cannot answer in any type that Accept allows: " + Shown(accept));
        const convert::ModeTable& modes = *calls_.setup().modes;
        const std::string layout = req.get_header_value("X-Enable4-Mode");
        if (!layout.empty() && layout != "text" && layout != "layout") {
            return refuse(400, "X-Enable4-Mode is text or layout, not " + Shown(layout));
        }
        if (p.call == Call::kTika) {
            if (chosen == "text/plain") p.mode = modes.Find(layout == "layout" ? "layout" : "text");
            if (chosen == "text/html") p.mode = modes.Find("html");
            if (chosen == "text/markdown") p.mode = modes.Find("md");
            if (chosen == "application/json") p.mode = modes.Find("json");
            p.type = TypeOfMode(*p.mode);
        } else if (p.call == Call::kRmeta) {
            if (handler == "text") p.mode = modes.Find(layout == "layout" ? "layout" : "text");
            if (handler == "html" || handler == "xml") p.mode = modes.Find("html");
            p.type = "application/json";
        } else if (p.call == Call::kConvert) {
            p.type = TypeOfMode(*p.mode);
        } else if (p.call == Call::kMeta) {
            p.type = chosen == "text/csv" ? "text/csv; charset=UTF-8" : "application/json";
        } else {
            p.type = "text/plain; charset=UTF-8";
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
        p.title = req.get_header_value("File-Name");
        if (p.title.empty()) p.title = FileNameOf(req.get_header_value("Content-Disposition"));
        if (p.title.size() > 255) p.title.resize(255);

        const std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : state.contentType;
        if (form && Lower(type).find("multipart/form-data") != 0) {
            return refuse(415, "a form call takes a multipart/form-data body");
        }
        if (workers_.Full()) {
            res.set_header("Retry-After", "1");
            return refuse(503, "every worker is busy and the queue is full");
        }
        state.routed = true;
        return true;
    }

    httplib::Server::HandlerResponse PreRouting(httplib::Request& req, httplib::Response& res) {
        RequestState& state = *t_request;
        state.deadline = state.start + limits_.timeLimit;
        // No partial answers of conversions.
        req.ranges.clear();
        if (!Check(req, res, state)) {
            Close(res, state);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path == "/version") {
            res.set_content("enable4 " + calls_.setup().version + "\n", "text/plain; charset=UTF-8");
            // A body nobody reads must not be taken for the next request.
            if (req.has_header("Transfer-Encoding") ||
                (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
                Close(res, state);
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

    int Expect(const httplib::Request& req, httplib::Response& res) {
        RequestState& state = *t_request;
        if (!Check(req, res, state)) {
            Close(res, state);
            return res.status;
        }
        return 100;
    }

    // The body, read as it comes, then the answer from a worker.
    void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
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
            if (over) {
                Set(res, ErrorReply(413, "the body is larger than the limit of " + std::to_string(limits_.maxBody) + " bytes"));
            } else if (state.timedOut) {
                Set(res, ErrorReply(408, "the body did not arrive in time"));
            } else {
                Set(res, ErrorReply(400, "the body could not be read to its end"));
            }
            state.timedOut = false;  // the answer still goes out
            Close(res, state);
            return;
        }
        job->document = job->body;
        const bool form = req.path.find("/form") != std::string::npos;
        if (form) {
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
                Set(res, ErrorReply(503, "the request took longer than the time limit"));
                Close(res, state);
                return;
            }
            if (ClientGone(state.sock)) {
                // Nobody is left to read the answer: a queued job is dropped
                // unread, a running one stops at the module's next read.
                job->cancel = true;
                Set(res, ErrorReply(400, "the client closed the connection before the answer"));
                Close(res, state);
                return;
            }
        }
        Set(res, std::move(job->reply));
    }

    // The access log, and the statuses of answers httplib made itself.
    void Fix(const httplib::Request&, httplib::Response& res) {
        RequestState* state = t_request;
        if (state != nullptr && state->timedOut && res.status == 400) {
            res.status = 408;
            res.body.clear();
        }
        if (res.body.empty() && res.status >= 400) {
            const Reply r = ErrorReply(res.status, res.status == 408   ? "the request did not arrive in time"
                                                   : res.status == 400 ? "the request is malformed"
                                                   : res.status == 414 ? "the request's target is too long"
                                                                       : "the request failed");
            res.set_content(r.body, r.type.c_str());
        }
        if (state != nullptr && (state->timedOut || res.status == 400)) state->close = true;
    }
    void After(const httplib::Request&, httplib::Response& res) {
        RequestState* state = t_request;
        // A request that was in flight when the stop began is the last of
        // its connection.
        if (state != nullptr && stopping_ != nullptr && stopping_->load()) state->close = true;
        if (state != nullptr && state->close) {
            res.headers.erase("Keep-Alive");
            res.set_header("Connection", "close");
        }
    }
    void Access(const httplib::Request& req, const httplib::Response& res) {
        const RequestState* state = t_request;
        const double ms = state == nullptr ? 0
                                           : std::chrono::duration<double, std::milli>(Clock::now() - state->start).count();
        char tail[64];
        std::snprintf(tail, sizeof tail, " %d %zu %.1fms", res.status, res.body.size(), ms);
        Log((req.method.empty() ? std::string("-") : Shown(req.method, 16)) + " " +
            (req.path.empty() ? std::string("-") : Shown(req.path)) + tail);
    }

    void StopWorkers() { workers_.Stop(); }
    void WatchStop(const std::atomic<bool>* stopping) { stopping_ = stopping; }

private:
    static std::string Lower(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    }
    static std::string FileNameOf(const std::string& disposition) {
        const std::size_t f = Lower(disposition).find("filename=\"");
        if (f == std::string::npos) return {};
        const std::size_t close = disposition.find('"', f + 10);
        return close == std::string::npos ? std::string() : disposition.substr(f + 10, close - f - 10);
    }
    // The client closed its side (or the connection broke) while its answer
    // was being made.
    static bool ClientGone(int sock) {
        pollfd p{sock, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    static void Set(httplib::Response& res, Reply reply) {
        res.status = reply.status;
        for (auto& [key, value] : reply.headers) res.set_header(key, value);
        res.body = std::move(reply.body);
        res.set_header("Content-Type", reply.type);
    }
    // Ends the connection after this answer, the body maybe still coming.
    static void Close(httplib::Response& res, RequestState& state) {
        state.close = true;
        state.linger = true;
        res.set_header("Connection", "close");
    }

    Calls calls_;
    RequestLimits limits_;
    Workers workers_;
    const std::atomic<bool>* stopping_ = nullptr;
};

// ---------------------------------------------------------------------------
// Stopping.

struct Stopper {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;  // every request answered, every worker ended
};

std::string Url(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

int Run(const Setup& setup, const Options& given) {
    Options options = given;
    if (options.workers == 0) options.workers = std::max(1u, std::thread::hardware_concurrency());
    if (options.queue == 0) options.queue = 4 * options.workers;
    if (options.connections == 0) options.connections = options.workers + options.queue + 64;

    // The signals are taken by one thread of ours: every other thread,
    // made after this, has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        Log(std::string("en4 serve: eventfd: ") + std::strerror(errno));
        return 1;
    }
    const RequestLimits limits = LimitsOf(options);
    auto service = std::make_unique<Service>(setup, options);
    HttpServer http(options, limits, stopFd);
    const unsigned connections = options.connections;
    http.new_task_queue = [connections] { return new ConnectionThreads(connections); };
    http.overflowLog = Log;
    // What httplib says of keep-alive in each answer, as our loop keeps it.
    http.set_keep_alive_max_count(kKeepAliveRequests);
    http.set_keep_alive_timeout(static_cast<time_t>(std::max(1.0, options.keepAliveSeconds)));
    Service& s = *service;
    s.WatchStop(&http.stopping);
    http.set_payload_max_length(static_cast<std::size_t>(limits.maxBody));
    // httplib's default shares the port (SO_REUSEPORT): a second service on
    // the same address would take half of the connections, unnoticed. Only
    // SO_REUSEADDR, for a restart while old connections linger.
    http.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        return s.PreRouting(const_cast<httplib::Request&>(req), res);
    });
    http.set_expect_100_continue_handler([&s](const httplib::Request& req, httplib::Response& res) {
        return s.Expect(req, res);
    });
    const auto handle = [&s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        s.Handle(req, res, reader);
    };
    http.Put(".*", handle);
    http.Post(".*", handle);
    http.set_error_handler(httplib::Server::HandlerWithResponse([&s](const httplib::Request& req, httplib::Response& res) {
        s.Fix(req, res);
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    http.set_post_routing_handler([&s](const httplib::Request& req, httplib::Response& res) { s.After(req, res); });
    http.set_logger([&s](const httplib::Request& req, const httplib::Response& res) { s.Access(req, res); });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        const Reply r = ErrorReply(500, "the service failed on this request");
        res.status = 500;
        res.set_content(r.body, r.type.c_str());
    });

    int port = options.port;
    const bool bound = port == 0 ? (port = http.bind_to_any_port(options.host)) > 0
                                 : http.bind_to_port(options.host, port);
    if (!bound) {
        Log("en4 serve: cannot listen on " + Url(options.host, options.port) + ": " + std::strerror(errno));
        ::close(stopFd);
        return 1;
    }
    Log("en4 serve: listening on " + Url(options.host, port) + " (" + std::to_string(options.workers) + " workers, queue " +
        std::to_string(options.queue) + ", " + std::to_string(options.connections) + " connections, body limit " +
        std::to_string(options.maxBodyBytes) + " bytes)");

    Stopper stopper;
    std::atomic<bool> signalled{false};
    std::atomic<bool> cutOff{false};
    const auto grace = Seconds(options.graceSeconds);
    std::thread watcher([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        {
            std::lock_guard<std::mutex> lock(stopper.mutex);
            if (stopper.finished) return;  // woken by the end of the listening
        }
        signalled = true;
        Log(std::string("en4 serve: ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping, " +
            std::to_string(http.inFlight.load()) + " requests in flight");
        http.stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd, &one, sizeof one);
        http.stop();
        std::unique_lock<std::mutex> lock(stopper.mutex);
        if (!stopper.changed.wait_for(lock, grace, [&] { return stopper.finished; })) {
            cutOff = true;
            Log("en4 serve: the grace period is over with " + std::to_string(http.inFlight.load()) +
                " requests unfinished; exiting");
            _exit(1);
        }
    });

    const bool listened = http.listen_after_bind();
    service->StopWorkers();
    {
        std::lock_guard<std::mutex> lock(stopper.mutex);
        stopper.finished = true;
    }
    stopper.changed.notify_all();
    if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    ::close(stopFd);
    if (!signalled || !listened) {
        Log("en4 serve: the listening socket failed");
        return 1;
    }
    Log("en4 serve: stopped");
    return 0;
}

}  // namespace serve
