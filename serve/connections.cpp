#include "serve/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <mutex>
#include <thread>
#include <vector>

#include "serve/log.h"

namespace serve {

thread_local RequestState* t_request = nullptr;

namespace {

// Set while the listening thread runs a connection that no thread was free
// for: it is answered 503 and closed.
thread_local bool t_overflow = false;

constexpr std::size_t kKeepAliveRequests = 100;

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

// An answer given before the body was read: the client may still be
// sending it. Closing at once would make the kernel reset the connection,
// and the client might never read the answer; so our side is shut first and
// what still comes is read and dropped, for a second at most.
void Linger(int sock) {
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

}  // namespace

void CloseAfter(httplib::Response& res, RequestState& state) {
    state.close = true;
    state.linger = true;
    res.set_header("Connection", "close");
}

HttpServer::HttpServer(const serve::Options& options, const RequestLimits& limits, int stopFd)
    : limits_(limits), keepAlive_(Seconds(options.keepAliveSeconds)), stopFd_(stopFd) {
    const unsigned connections = options.connections;
    new_task_queue = [connections] { return new ConnectionThreads(connections); };
    // What httplib says of keep-alive in each answer, as our loop keeps it.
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

bool HttpServer::process_and_close_socket(socket_t sock) {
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
        // time limit holds from then on (the routes' pre-routing).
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

bool HttpServer::WaitRequest(int sock, Clock::duration wait) const {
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

void HttpServer::Overflow(int sock) const {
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
    Log("- - 503 " + std::to_string(kBody.size()) + " 0ms (every connection taken)");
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
        res.headers.erase("Keep-Alive");
        res.set_header("Connection", "close");
    }
}

void HttpServer::Access(const httplib::Request& req, const httplib::Response& res) const {
    const RequestState* state = t_request;
    const double ms =
        state == nullptr ? 0 : std::chrono::duration<double, std::milli>(Clock::now() - state->start).count();
    char tail[64];
    std::snprintf(tail, sizeof tail, " %d %zu %.1fms", res.status, res.body.size(), ms);
    Log((req.method.empty() ? std::string("-") : Shown(req.method, 16)) + " " +
        (req.path.empty() ? std::string("-") : Shown(req.path)) + tail);
}

}  // namespace serve
