// The limits of one request, set in one place: how large its body may be,
// how long it may take from its first byte to its answer, and how long its
// client may stay silent while it sends.
#pragma once

#include <chrono>
#include <cstdint>

#include "serve/serve.h"

namespace serve {

using Clock = std::chrono::steady_clock;

struct RequestLimits {
    std::uint64_t maxBody = 64ull << 20;
    Clock::duration timeLimit = std::chrono::seconds(60);
    Clock::duration readTimeout = std::chrono::seconds(5);
    // The conversion's work budget (the memory it may hold, the output bytes
    // it may write) is to come from here too, and is handed to the
    // conversion where serve/calls.cpp makes its Context.
};

inline Clock::duration Seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

inline RequestLimits LimitsOf(const Options& o) {
    RequestLimits l;
    l.maxBody = o.maxBodyBytes;
    l.timeLimit = Seconds(o.timeLimitSeconds);
    l.readTimeout = Seconds(o.readTimeoutSeconds);
    return l;
}

}  // namespace serve
