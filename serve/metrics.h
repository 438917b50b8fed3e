// The service's counters, read by GET /metrics in Prometheus' text format
// (version 0.0.4): requests by call and status, their durations, the bytes
// read from and written to clients, the conversions by the identification's
// verdict, the refusals for size, time and a full queue. Every counter is a
// relaxed atomic in a shard of the thread's own: a request adds to a few of
// them once it is answered, takes no lock and shares no cache line with
// another thread's; the text sums the shards, and is made only when asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serve/calls.h"

namespace serve::metrics {

// Why a request was refused, as the refusals' reason label names it.
enum class Refusal { kNone, kSize, kTime, kQueue };

// One answered request: its call (null for a request no call took: an
// unknown path, a refusal of the gate), its status, how long from its first
// byte to its answer, the verdict its answer carries ("" for none), and
// the refusal the routes noted, if any (413 and 408 are refusals for size
// and time whoever answered them).
void Answered(const Call* call, int status, double seconds, std::string_view verdict, Refusal refusal);

// Bytes read from a client's socket, or written to one.
void Read(std::size_t bytes);
void Written(std::size_t bytes);

// What the workers do now, read when the text is made.
struct Gauges {
    std::size_t queued = 0;   // jobs waiting for a worker
    std::size_t busy = 0;     // workers running a job
    std::size_t workers = 0;  // all workers
    std::size_t queue = 0;    // the most jobs that may wait
};

// The text exposition of every counter and the gauges.
std::string Text(const Gauges& gauges);

// The type of that text.
inline constexpr char kTextType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace serve::metrics
