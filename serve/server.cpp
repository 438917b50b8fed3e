// en4 serve's run: the connections (connections.*), the routes and the work
// queue behind them (routes.*, work_queue.*) put together over cpp-httplib,
// and the stop: SIGTERM, SIGINT or SIGHUP, taken by one thread of ours. A
// SIGHUP (the terminal or the session that started the service went away)
// is a stop like the others: what is in flight is answered first.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serve/calls.h"
#include "serve/connections.h"
#include "serve/limits.h"
#include "serve/log.h"
#include "serve/routes.h"
#include "serve/serve.h"

namespace serve {

namespace {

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
    if (options.connections == 0) options.connections = 1024;
    // Every connection is a descriptor: the soft limit is raised as far as
    // the hard one allows, and the connections kept within it.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t want = static_cast<rlim_t>(options.connections) + 256;
        // Not called when there is nothing to raise: the systemd unit
        // filters the call out, and sets the two limits alike.
        if (files.rlim_cur < want && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = std::min(want, files.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur < want) {
            options.connections = static_cast<unsigned>(std::max<rlim_t>(files.rlim_cur, 512) - 256);
        }
    }
    // One address may hold an eighth of them; of a few, up to 16.
    if (options.perAddress == 0) options.perAddress = std::max(options.connections / 8, std::min(options.connections, 16u));

    // The signals are taken by one thread of ours: every other thread,
    // made after this, has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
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
    Service& s = *service;
    http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        return s.PreRouting(const_cast<httplib::Request&>(req), res);
    });
    http.set_expect_100_continue_handler([&s](const httplib::Request& req, httplib::Response& res) {
        const int status = s.Expect(req, res);
        // httplib writes a refusal of the body without its length.
        if (status != 100) res.set_header("Content-Length", std::to_string(res.body.size()));
        return status;
    });
    // Every call with a body comes here; the routes have judged its head
    // before (PreRouting) and answer the rest.
    const auto handle = [&s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        s.Handle(req, res, reader);
    };
    http.Put(".*", handle);
    http.Post(".*", handle);
    http.set_error_handler(httplib::Server::HandlerWithResponse([&http](const httplib::Request&, httplib::Response& res) {
        http.FixError(res);
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    http.set_post_routing_handler([&http](const httplib::Request&, httplib::Response& res) { http.Finish(res); });
    http.set_logger([&http](const httplib::Request& req, const httplib::Response& res) { http.Access(req, res); });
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
        std::to_string(options.queue) + ", " + std::to_string(options.connections) + " connections, " +
        std::to_string(options.perAddress) + " per address, body limit " +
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
        Log(std::string("en4 serve: ") + (sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM") + ": stopping, " +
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
