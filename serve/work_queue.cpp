/*
 * Runs jobs on a fixed set of threads sharing one locked queue, oldest first; a submission that
 * finds no room is refused at once, and a stop lets the accepted jobs finish.
 */
#include "serve/work_queue.h"

namespace serve {

Workers::Workers(unsigned workers, unsigned queue) : queue_(queue) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Loop(); });
}

bool Workers::TrySubmit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || FullLocked()) return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

bool Workers::Full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return FullLocked();
}

metrics::Gauges Workers::Gauges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics::Gauges g;
    g.queued = jobs_.size();
    g.workers = threads_.size();
    // A thread not waiting in Loop counts as busy: 4 threads with 3 idle give 1.
    g.busy = g.workers > idle_ ? g.workers - idle_ : 0;
    g.queue = queue_;
    return g;
}

void Workers::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) {
        // Joined threads are skipped, so a later second call does nothing here.
        if (t.joinable()) t.join();
    }
}

void Workers::Loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // Empty here means stopping; jobs still queued at the stop are run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without the lock, so submissions and other workers go on meanwhile.
        job();
    }
}

}  // namespace serve
