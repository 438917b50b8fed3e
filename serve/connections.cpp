#include "serve/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "serve/framing.h"
#include "serve/log.h"
#include "serve/routes.h"

namespace serve {

thread_local RequestState* t_request = nullptr;

// A request whose head has come, for a request thread.
struct Task {
    int sock = -1;
    std::string bytes;  // the head and whatever came after it
    Head head;
    Clock::time_point start;  // its first byte
    unsigned served = 0;      // the connection's requests before it
    // Set by the request thread: the connection's next step.
    bool keep = false;
    bool linger = false;
};

namespace {

constexpr unsigned kKeepAliveRequests = 100;
// A small body is read by the gate with its head, so that a slow client
// sending one holds no request thread.
constexpr std::size_t kGateBody = 64 * 1024;
// How long an answer given before its body was read waits for the rest of
// the body (read and dropped), so that the client sees the answer rather
// than a reset.
constexpr auto kLinger = std::chrono::seconds(1);

const char* StatusText(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// An error answer the gate writes itself, and its access log line.
void Refuse(int sock, int status, const std::string& reason, const std::string& method, const std::string& target,
            Clock::time_point start) {
    const std::string body = ErrorReply(status, reason).body;
    const std::string allow = status == 405 ? "Allow: " + AllowOf(target.substr(0, target.find('?'))) + "\r\n" : "";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n" + (status == 503 ? "Retry-After: 1\r\n" : "") + allow + "Connection: close\r\n\r\n" + body;
    const ssize_t n = ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) metrics::Written(static_cast<std::size_t>(n));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    metrics::Answered(nullptr, status, seconds, "", metrics::Refusal::kNone);
    char tail[96];
    std::snprintf(tail, sizeof tail, " %d %zu %.1fms", status, body.size(), seconds * 1000);
    Log((method.empty() ? std::string("-") : Shown(method, 16)) + " " + (target.empty() ? std::string("-") : Shown(target)) +
        tail + " (" + reason + ")");
}

// The client's address, as the key of the limit per address.
std::string PeerOf(int sock) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        return std::string(reinterpret_cast<const char*>(&a->sin_addr), sizeof a->sin_addr);
    }
    if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        // An IPv4 client on an IPv6 socket counts as its IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) return std::string(reinterpret_cast<const char*>(&a->sin6_addr) + 12, 4);
        // One IPv6 client usually holds a whole /64: it counts as one.
        return std::string(reinterpret_cast<const char*>(&a->sin6_addr), 8);
    }
    return {};
}

bool WaitFor(int sock, short events, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{sock, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// A request's bytes for httplib: the head the gate judged, then the body as
// its framing delimits it (a chunked body decoded strictly and handed on
// in plain chunks, without trailers), never a byte past it. Each wait is
// bounded by the silence limit, the request's deadline and the body's
// minimum rate; writes never raise SIGPIPE.
class SocketStream final : public httplib::Stream {
public:
    SocketStream(Task& task, const RequestLimits& limits)
        : sock_(task.sock),
          limits_(limits),
          bytes_(std::move(task.bytes)),
          head_(task.head),
          bodyStart_(Clock::now()),
          chunks_(limits.maxBody) {
        // Empty lines before the request line, which the gate passed over.
        while (pos_ + 1 < head_.size && bytes_[pos_] == '\r' && bytes_[pos_ + 1] == '\n') pos_ += 2;
        given_ = pos_;
    }

    bool is_readable() const override {
        return pos_ < bytes_.size() || outPos_ < out_.size() || WaitFor(sock_, POLLIN, Clock::now() + limits_.readTimeout);
    }
    bool is_writable() const override { return WaitFor(sock_, POLLOUT, Clock::now() + limits_.readTimeout); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (given_ < head_.size) return Give(ptr, std::min(size, head_.size - given_), true);
        switch (head_.framing) {
        case Framing::kNone:
            return 0;
        case Framing::kLength: {
            const std::uint64_t left = head_.length - bodyRead_;
            if (left == 0) return 0;
            if (pos_ == bytes_.size() && !Fill()) return failed_;
            const ssize_t n = Give(ptr, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)), false);
            bodyRead_ += static_cast<std::uint64_t>(n);
            return n;
        }
        case Framing::kChunked:
            while (outPos_ == out_.size()) {
                if (chunks_.state() == ChunkDecoder::State::kDone) return 0;
                if (pos_ == bytes_.size() && !Fill()) return failed_;
                Decode();
                if (chunks_.state() == ChunkDecoder::State::kBad || chunks_.state() == ChunkDecoder::State::kTooLarge) {
                    if (t_request != nullptr) {
                        (chunks_.state() == ChunkDecoder::State::kBad ? t_request->malformed : t_request->tooLarge) = true;
                        t_request->fault = chunks_.fault();
                    }
                    return -1;
                }
            }
            const std::size_t n = std::min(size, out_.size() - outPos_);
            std::memcpy(ptr, out_.data() + outPos_, n);
            outPos_ += n;
            return static_cast<ssize_t>(n);
        }
        return -1;
    }

    // An answer is taken at the body's minimum rate too: a client that
    // reads it a byte at a time holds its request thread no longer than
    // the answer's size asks.
    ssize_t write(const char* ptr, std::size_t size) override {
        if (written_ == 0) writeStart_ = Clock::now();
        const auto byRate = writeStart_ + limits_.readTimeout +
                            Seconds(static_cast<double>(written_) / static_cast<double>(kMinBodyRate));
        for (;;) {
            if (!WaitFor(sock_, POLLOUT, std::min(Clock::now() + limits_.readTimeout, byRate))) return -1;
            const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                written_ += static_cast<std::uint64_t>(n);
                metrics::Written(static_cast<std::size_t>(n));
            }
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
    socket_t socket() const override { return sock_; }

    // The body was read to its end: what follows is the next request.
    bool BodyDone() const {
        switch (head_.framing) {
        case Framing::kNone: return given_ == head_.size;
        case Framing::kLength: return bodyRead_ == head_.length;
        case Framing::kChunked: return chunks_.state() == ChunkDecoder::State::kDone && outPos_ == out_.size();
        }
        return false;
    }
    std::string Leftover() { return bytes_.substr(pos_); }

private:
    ssize_t Give(char* ptr, std::size_t n, bool head) {
        n = std::min(n, bytes_.size() - pos_);
        std::memcpy(ptr, bytes_.data() + pos_, n);
        pos_ += n;
        if (head) given_ += n;
        return static_cast<ssize_t>(n);
    }

    // More of the body from the socket; false (failed_ set) at the end of
    // the connection, a failure or a limit.
    bool Fill() {
        auto until = Clock::now() + limits_.readTimeout;
        if (t_request != nullptr) until = std::min(until, t_request->deadline);
        // The body must come at the minimum rate, after one silence limit.
        const auto byRate = bodyStart_ + limits_.readTimeout +
                            Seconds(static_cast<double>(bodyBytes_) / static_cast<double>(kMinBodyRate));
        until = std::min(until, byRate);
        if (!WaitFor(sock_, POLLIN, until)) {
            if (t_request != nullptr) t_request->timedOut = true;
            failed_ = -1;
            return false;
        }
        if (pos_ > 0) {
            bytes_.erase(0, pos_);
            pos_ = 0;
        }
        char buffer[16 * 1024];
        ssize_t n;
        do {
            n = ::recv(sock_, buffer, sizeof buffer, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            failed_ = n < 0 ? -1 : 0;
            return false;
        }
        bytes_.append(buffer, static_cast<std::size_t>(n));
        bodyBytes_ += static_cast<std::uint64_t>(n);
        metrics::Read(static_cast<std::size_t>(n));
        return true;
    }

    // The chunks that have come, decoded and framed again plainly.
    void Decode() {
        data_.clear();
        pos_ += chunks_.Feed(std::string_view(bytes_).substr(pos_), &data_);
        out_.clear();
        outPos_ = 0;
        if (!data_.empty()) {
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", data_.size());
            out_ = size;
            out_ += data_;
            out_ += "\r\n";
        }
        if (chunks_.state() == ChunkDecoder::State::kDone) out_ += "0\r\n\r\n";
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
    const RequestLimits& limits_;
    std::string bytes_;  // read from the socket, from pos_ on not yet handed on
    std::size_t pos_ = 0;
    Head head_;
    std::size_t given_ = 0;          // of the head
    std::uint64_t bodyRead_ = 0;     // of a Content-Length body
    std::uint64_t bodyBytes_ = 0;    // read from the socket after the head
    Clock::time_point bodyStart_;
    ChunkDecoder chunks_;
    std::string data_, out_;
    std::size_t outPos_ = 0;
    ssize_t failed_ = -1;
    std::uint64_t written_ = 0;
    Clock::time_point writeStart_;
};

}  // namespace

// Every connection of the service: the gate's event loop and the request
// threads.
class Connections {
public:
    Connections(HttpServer& server, const Options& options, const RequestLimits& limits, int stopFd)
        : server_(server),
          limits_(limits),
          keepAlive_(Seconds(options.keepAliveSeconds)),
          maxConnections_(options.connections),
          perAddress_(options.perAddress),
          stopFd_(stopFd) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        Watch(wake_);
        Watch(stopFd_);
        gate_ = std::thread([this] { Gate(); });
        // Enough request threads for every worker and every place in the
        // queue, and some to read bodies and write answers meanwhile.
        const unsigned threads = std::min(options.workers + options.queue + 32, 1024u);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Requests(); });
    }
    ~Connections() {
        Shutdown();
        ::close(wake_);
        ::close(epoll_);
    }

    // The listening thread's: a new connection for the gate.
    void Admit(int sock) {
        {
            std::lock_guard<std::mutex> lock(inboxMutex_);
            arrived_.push_back(sock);
        }
        Wake();
    }

    // After the listening has ended: the gate ends once every connection
    // is answered and closed, then the request threads.
    void Shutdown() {
        if (!gate_.joinable()) return;
        closing_ = true;
        Wake();
        gate_.join();
        {
            std::lock_guard<std::mutex> lock(tasksMutex_);
            threadsEnd_ = true;
        }
        tasksReady_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    enum class Phase { kHead, kBody, kBusy, kDrain };
    struct Conn {
        int sock = -1;
        std::string peer;
        Phase phase = Phase::kHead;
        bool watched = false;
        std::string bytes;
        Head head;
        std::unique_ptr<ChunkDecoder> chunks;
        std::size_t decodedTo = 0;
        Clock::time_point since;      // accepted, or back from its last request: the order of reaping
        Clock::time_point firstByte;  // of the request being read
        Clock::time_point deadline;
        unsigned served = 0;
    };

    void Watch(int fd) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    bool Stopping() const { return server_.stopping.load() || closing_.load(); }

    void Gate() {
        epoll_event events[256];
        bool stopSeen = false;
        auto lastScan = Clock::now();
        for (;;) {
            if (Stopping() && !stopSeen) {
                // A stop: idle connections end now; a request being read
                // is read to its end (or its deadline) and answered.
                stopSeen = true;
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, stopFd_, nullptr);
                std::vector<int> idle;
                for (auto& [sock, c] : conns_) {
                    if (c.phase == Phase::kHead && c.bytes.empty()) idle.push_back(sock);
                }
                for (int sock : idle) Close(conns_.at(sock));
            }
            TakeInbox();
            if (closing_ && conns_.empty()) {
                std::lock_guard<std::mutex> lock(inboxMutex_);
                if (arrived_.empty() && back_.empty()) return;
            }
            const int n = ::epoll_wait(epoll_, events, 256, 50);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_) {
                    std::uint64_t v;
                    [[maybe_unused]] const ssize_t r = ::read(wake_, &v, sizeof v);
                } else if (fd != stopFd_) {
                    const auto it = conns_.find(fd);
                    if (it != conns_.end()) Readable(it->second);
                }
            }
            const auto now = Clock::now();
            if (now - lastScan >= std::chrono::milliseconds(50)) {
                lastScan = now;
                Expire(now);
            }
        }
    }

    void TakeInbox() {
        std::vector<int> arrived;
        std::vector<std::unique_ptr<Task>> back;
        {
            std::lock_guard<std::mutex> lock(inboxMutex_);
            arrived.swap(arrived_);
            back.swap(back_);
        }
        for (int sock : arrived) Arrive(sock);
        for (auto& t : back) Return(*t);
    }

    void Arrive(int sock) {
        const auto now = Clock::now();
        if (Stopping()) {
            ::close(sock);
            return;
        }
        std::string peer = PeerOf(sock);
        const auto held = perPeer_.find(peer);
        if (held != perPeer_.end() && held->second >= perAddress_) {
            Overflow(sock, "every connection this address may hold is taken");
            return;
        }
        if (conns_.size() >= maxConnections_ && !ReapIdle()) {
            Overflow(sock, "every connection of the service is taken");
            return;
        }
        // httplib writes an answer's head and body apart: without this the
        // body would wait for the client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Conn& c = conns_[sock];
        c.sock = sock;
        c.peer = std::move(peer);
        ++perPeer_[c.peer];
        c.since = now;
        c.firstByte = now;
        // The first request's head must come whole within the silence limit.
        c.deadline = now + limits_.readTimeout;
        Watch(sock);
        c.watched = true;
    }

    // The connection idle the longest (between requests, or not a byte
    // sent yet) is closed to make room; false when none is idle.
    bool ReapIdle() {
        Conn* oldest = nullptr;
        for (auto& [sock, c] : conns_) {
            if (c.phase == Phase::kHead && c.bytes.empty() && (oldest == nullptr || c.since < oldest->since)) oldest = &c;
        }
        if (oldest == nullptr) return false;
        Close(*oldest);
        return true;
    }

    void Overflow(int sock, const std::string& why) {
        Refuse(sock, 503, why, "", "", Clock::now());
        ::shutdown(sock, SHUT_WR);
        char sink[4096];
        while (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(sock);
    }

    // A connection back from a request thread.
    void Return(Task& t) {
        const auto it = conns_.find(t.sock);
        if (it == conns_.end()) return;
        Conn& c = it->second;
        if (!t.keep || Stopping()) {
            if (t.linger) {
                Drain(c);
            } else {
                Close(c);
            }
            return;
        }
        const auto now = Clock::now();
        c.phase = Phase::kHead;
        c.bytes = std::move(t.bytes);
        c.served = t.served + 1;
        c.since = now;
        c.firstByte = now;
        // An idle connection is kept for the keep-alive time; a next
        // request already begun has the silence limit for its head.
        c.deadline = now + (c.bytes.empty() ? keepAlive_ : limits_.readTimeout);
        Watch(c.sock);
        c.watched = true;
        Progress(c);
    }

    void Readable(Conn& c) {
        char buffer[16 * 1024];
        const ssize_t n = ::recv(c.sock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n > 0) metrics::Read(static_cast<std::size_t>(n));
        if (c.phase == Phase::kDrain) {
            if (n <= 0) Close(c);
            return;
        }
        if (n <= 0) {
            // The client left (or broke the connection) before its request
            // was whole: nobody is there to answer.
            Close(c);
            return;
        }
        if (c.phase == Phase::kHead && c.bytes.empty()) {
            c.firstByte = Clock::now();
            c.deadline = c.firstByte + limits_.readTimeout;
        }
        c.bytes.append(buffer, static_cast<std::size_t>(n));
        Progress(c);
    }

    void Progress(Conn& c) {
        if (c.phase == Phase::kHead) {
            const HeadState s = JudgeHead(c.bytes, c.head);
            if (s == HeadState::kIncomplete) return;
            if (s == HeadState::kRefused) {
                Refuse(c.sock, c.head.status, c.head.reason, c.head.method, c.head.target, c.firstByte);
                Drain(c);
                return;
            }
            c.phase = Phase::kBody;
            c.deadline = Clock::now() + limits_.readTimeout;
            c.decodedTo = c.head.size;
            if (c.head.framing == Framing::kChunked) c.chunks = std::make_unique<ChunkDecoder>(limits_.maxBody);
        }
        if (c.phase != Phase::kBody) return;
        // A small body is read here too; a large one, one the client sends
        // only after 100 Continue, and one whose framing fails go to the
        // request thread now, which answers them.
        bool ready = c.head.expectContinue || c.head.framing == Framing::kNone ||
                     c.bytes.size() - c.head.size > kGateBody;
        if (!ready && c.head.framing == Framing::kLength) {
            ready = c.head.length > kGateBody || c.bytes.size() - c.head.size >= c.head.length;
        }
        if (!ready && c.head.framing == Framing::kChunked) {
            c.decodedTo += c.chunks->Feed(std::string_view(c.bytes).substr(c.decodedTo), nullptr);
            ready = c.chunks->state() != ChunkDecoder::State::kMore;
        }
        if (!ready) return;
        Unwatch(c);
        c.phase = Phase::kBusy;
        c.chunks.reset();
        auto task = std::make_unique<Task>();
        task->sock = c.sock;
        task->bytes = std::move(c.bytes);
        c.bytes.clear();
        task->head = c.head;
        task->start = c.firstByte;
        task->served = c.served;
        {
            std::lock_guard<std::mutex> lock(tasksMutex_);
            tasks_.push_back(std::move(task));
        }
        tasksReady_.notify_one();
    }

    void Expire(Clock::time_point now) {
        std::vector<Conn*> due;
        for (auto& [sock, c] : conns_) {
            if (c.phase != Phase::kBusy && now >= c.deadline) due.push_back(&c);
        }
        for (Conn* c : due) {
            if (c->phase == Phase::kDrain || (c->phase == Phase::kHead && c->bytes.empty())) {
                Close(*c);
            } else if (c->phase == Phase::kHead) {
                Refuse(c->sock, 408, "the request's head did not arrive in time", "", "", c->firstByte);
                Drain(*c);
            } else {
                Refuse(c->sock, 408, "the body did not arrive in time", c->head.method, c->head.target, c->firstByte);
                Drain(*c);
            }
        }
    }

    // Our side is shut and what the client still sends is dropped, for a
    // moment, so that it reads the answer before the connection ends.
    void Drain(Conn& c) {
        ::shutdown(c.sock, SHUT_WR);
        c.phase = Phase::kDrain;
        c.bytes.clear();
        c.chunks.reset();
        c.deadline = Clock::now() + kLinger;
        if (!c.watched) {
            Watch(c.sock);
            c.watched = true;
        }
    }

    void Unwatch(Conn& c) {
        if (c.watched) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.sock, nullptr);
        c.watched = false;
    }

    void Close(Conn& c) {
        Unwatch(c);
        ::shutdown(c.sock, SHUT_RDWR);
        ::close(c.sock);
        const auto p = perPeer_.find(c.peer);
        if (p != perPeer_.end() && --p->second == 0) perPeer_.erase(p);
        conns_.erase(c.sock);
    }

    void Requests() {
        for (;;) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock<std::mutex> lock(tasksMutex_);
                tasksReady_.wait(lock, [this] { return threadsEnd_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            server_.Serve(*task);
            {
                std::lock_guard<std::mutex> lock(inboxMutex_);
                back_.push_back(std::move(task));
            }
            Wake();
        }
    }

    HttpServer& server_;
    RequestLimits limits_;
    Clock::duration keepAlive_;
    std::size_t maxConnections_;
    unsigned perAddress_;
    int stopFd_;
    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> closing_{false};

    // The gate's own, touched by its thread alone.
    std::unordered_map<int, Conn> conns_;
    std::map<std::string, unsigned> perPeer_;

    std::mutex inboxMutex_;
    std::vector<int> arrived_;
    std::vector<std::unique_ptr<Task>> back_;

    std::mutex tasksMutex_;
    std::condition_variable tasksReady_;
    std::deque<std::unique_ptr<Task>> tasks_;
    bool threadsEnd_ = false;

    std::thread gate_;
    std::vector<std::thread> threads_;
};

namespace {

// httplib's task queue: every accepted socket goes to the gate at once, on
// the listening thread (the task is process_and_close_socket); the end of
// the listening ends the gate.
class Admission final : public httplib::TaskQueue {
public:
    explicit Admission(Connections& c) : connections_(c) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { connections_.Shutdown(); }

private:
    Connections& connections_;
};

}  // namespace

void CloseAfter(httplib::Response& res, RequestState& state) {
    (void)res;
    state.close = true;
    state.linger = true;
}

HttpServer::HttpServer(const serve::Options& options, const RequestLimits& limits, int stopFd) : limits_(limits) {
    connections_ = std::make_unique<Connections>(*this, options, limits, stopFd);
    new_task_queue = [this] { return new Admission(*connections_); };
    // What httplib says of keep-alive in each answer, as our gate keeps it.
    set_keep_alive_max_count(kKeepAliveRequests);
    set_keep_alive_timeout(static_cast<time_t>(std::max(1.0, options.keepAliveSeconds)));
    set_payload_max_length(static_cast<std::size_t>(limits.maxBody));
    // httplib's default shares the port (SO_REUSEPORT): a second service on
    // the same address would take half of the connections, unnoticed. Only
    // SO_REUSEADDR, for a restart while old connections linger.
    set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

HttpServer::~HttpServer() { connections_->Shutdown(); }

bool HttpServer::process_and_close_socket(socket_t sock) {
    connections_->Admit(sock);
    return true;
}

void HttpServer::Serve(Task& task) {
    SocketStream stream(task, limits_);
    RequestState state;
    state.sock = task.sock;
    state.start = task.start;
    state.deadline = task.start + limits_.timeLimit;
    t_request = &state;
    ++inFlight;
    bool closed = false;
    const bool last = task.served + 1 >= kKeepAliveRequests || stopping.load();
    const bool ok = process_request(stream, last, closed, nullptr);
    --inFlight;
    t_request = nullptr;
    const bool done = stream.BodyDone();
    task.keep = ok && !closed && !last && !state.close && !state.timedOut && done && !stopping.load();
    // An answer given before its body was read: the client may still be
    // sending it.
    task.linger = ok && (state.linger || !done);
    task.bytes = stream.Leftover();
}

void HttpServer::FixError(httplib::Response& res) const {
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

void HttpServer::Finish(httplib::Response& res) const {
    RequestState* state = t_request;
    // A request that was in flight when the stop began is the last of its
    // connection.
    if (state != nullptr && stopping.load()) state->close = true;
    if (state != nullptr && state->close) {
        // One Connection field, whoever asked for the close first.
        res.headers.erase("Keep-Alive");
        res.headers.erase("Connection");
        res.set_header("Connection", "close");
    }
}

void HttpServer::Access(const httplib::Request& req, const httplib::Response& res) const {
    const RequestState* state = t_request;
    const double ms =
        state == nullptr ? 0 : std::chrono::duration<double, std::milli>(Clock::now() - state->start).count();
    // The one place every answer of a request thread passes: counted here.
    const auto verdict = res.headers.find("X-Enable4-Verdict");
    metrics::Answered(state != nullptr && state->routed ? &state->prepared.call : nullptr, res.status, ms / 1000,
                      verdict == res.headers.end() ? std::string_view() : std::string_view(verdict->second),
                      state == nullptr ? metrics::Refusal::kNone : state->refusal);
    char tail[64];
    std::snprintf(tail, sizeof tail, " %d %zu %.1fms", res.status, res.body.size(), ms);
    Log((req.method.empty() ? std::string("-") : Shown(req.method, 16)) + " " +
        (req.path.empty() ? std::string("-") : Shown(req.path)) + tail);
}

}  // namespace serve
