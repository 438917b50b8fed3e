// The limits of one request over HTTP, set in one place: how large its body
// may be, how long it may take from its first byte to its answer, how long
// its client may stay silent while it sends, and how slowly its body may
// come. The sizes of a head are framing.h's.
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
};

// The slowest a body may come, in bytes a second, after one silence limit
// (a body of 64 KiB may take 4 s more): a client that trickles its body
// holds a request thread no longer than its size asks.
inline constexpr std::uint64_t kMinBodyRate = 16 * 1024;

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
