// The conversion workers: a fixed set of threads that take the requests
// whose bodies are read from a bounded queue, so that a slow client holds a
// connection thread, never a worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serve/calls.h"
#include "serve/metrics.h"

namespace serve {

class Workers {
public:
    // queue: the jobs that may wait while no worker is free.
    Workers(unsigned workers, unsigned queue);
    ~Workers() { Stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // False when no worker is free and the queue is full.
    bool TrySubmit(std::function<void()> job);
    // A job submitted now would be refused.
    bool Full() const;
    // The jobs waiting and the workers running one, for GET /metrics.
    metrics::Gauges Gauges() const;
    // Runs what is queued, then ends the workers.
    void Stop();

private:
    void Loop();
    bool FullLocked() const { return idle_ <= jobs_.size() && jobs_.size() - idle_ >= queue_; }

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

}  // namespace serve
