#include "serve/metrics.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace serve::metrics {

namespace {

// The calls as the call label names them, in the order of Call; then the
// label of a request no call took.
constexpr const char* kCallNames[] = {"version", "greeting", "page",   "tika",    "rmeta",   "meta",
                                      "detect",  "convert",  "chunks", "unpack", "unpack_all", "openapi", "metrics"};
constexpr std::size_t kCalls = std::size(kCallNames) + 1;
constexpr const char* kNoCall = "none";
static_assert(static_cast<std::size_t>(Call::kMetrics) + 1 == std::size(kCallNames),
              "a call of Call has no name in kCallNames");

// The statuses the service answers with; any other is counted as "other".
constexpr int kStatuses[] = {200, 204, 302, 400, 404, 405, 406, 408, 413, 414, 415, 422, 431, 500, 503};
constexpr std::size_t kStatusSlots = std::size(kStatuses) + 1;

// Upper bounds of the duration histogram, in seconds: a sample answers in
// a millisecond, a large document in seconds, the default time limit is 60.
constexpr double kBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
constexpr std::size_t kBuckets = std::size(kBounds) + 1;  // the last one: +Inf

// As the answers name them: an implausible body is answered as not this
// format, an unreadable one as the service's failure, with no verdict.
constexpr const char* kVerdicts[] = {"document", "damaged", "not-this-format"};
constexpr std::size_t kVerdictSlots = std::size(kVerdicts);

constexpr const char* kRefusals[] = {"size", "time", "queue"};

// The counters are kept in shards, one for a few threads: a thread adds to
// its own shard's lines only, so that threads answering at once do not
// contend for a cache line; the text sums the shards.
constexpr std::size_t kShards = 16;

struct Counter {
    std::atomic<std::uint64_t> n{0};
    void Add(std::uint64_t v) { n.fetch_add(v, std::memory_order_relaxed); }
    std::uint64_t Get() const { return n.load(std::memory_order_relaxed); }
};

struct alignas(64) Shard {
    std::array<std::array<Counter, kStatusSlots>, kCalls> requests;
    std::array<Counter, kBuckets> buckets;  // each request in the first bucket it fits, summed when read
    Counter durationMicros;
    Counter bytesRead;
    Counter bytesWritten;
    std::array<Counter, kVerdictSlots> verdicts;
    std::array<Counter, std::size(kRefusals)> refusals;
};

std::array<Shard, kShards>& Shards() {
    static std::array<Shard, kShards> shards;
    return shards;
}

// This thread's shard, given in turn to threads as they first count.
Shard& Mine() {
    static std::atomic<std::size_t> next{0};
    thread_local Shard& mine = Shards()[next.fetch_add(1, std::memory_order_relaxed) % kShards];
    return mine;
}

// A counter summed over the shards.
template <typename Pick>
std::uint64_t Sum(Pick pick) {
    std::uint64_t n = 0;
    for (const Shard& shard : Shards()) n += pick(shard).Get();
    return n;
}

std::size_t StatusSlot(int status) {
    for (std::size_t i = 0; i < std::size(kStatuses); ++i) {
        if (kStatuses[i] == status) return i;
    }
    return std::size(kStatuses);
}

void Line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out.append(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

unsigned long long U(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

void Answered(const Call* call, int status, double seconds, std::string_view verdict, Refusal refusal) {
    Shard& c = Mine();
    const std::size_t callSlot = call == nullptr ? kCalls - 1 : static_cast<std::size_t>(*call);
    c.requests[callSlot < kCalls ? callSlot : kCalls - 1][StatusSlot(status)].Add(1);
    std::size_t bucket = 0;
    while (bucket < std::size(kBounds) && seconds > kBounds[bucket]) ++bucket;
    c.buckets[bucket].Add(1);
    c.durationMicros.Add(seconds > 0 ? static_cast<std::uint64_t>(seconds * 1e6) : 0);
    if (!verdict.empty()) {
        for (std::size_t i = 0; i < kVerdictSlots; ++i) {
            if (verdict == kVerdicts[i]) c.verdicts[i].Add(1);
        }
    }
    if (refusal == Refusal::kNone && status == 413) refusal = Refusal::kSize;
    if (refusal == Refusal::kNone && status == 408) refusal = Refusal::kTime;
    if (refusal != Refusal::kNone) c.refusals[static_cast<std::size_t>(refusal) - 1].Add(1);
}

void Read(std::size_t bytes) { Mine().bytesRead.Add(bytes); }
void Written(std::size_t bytes) { Mine().bytesWritten.Add(bytes); }

std::string Text(const Gauges& gauges) {
    std::string out;
    out.reserve(8192);
    out += "# HELP enable4_requests_total Requests answered, by call and status.\n"
           "# TYPE enable4_requests_total counter\n";
    for (std::size_t call = 0; call < kCalls; ++call) {
        const char* name = call + 1 < kCalls ? kCallNames[call] : kNoCall;
        for (std::size_t s = 0; s < kStatusSlots; ++s) {
            const std::uint64_t n = Sum([&](const Shard& c) -> const Counter& { return c.requests[call][s]; });
            if (n == 0) continue;
            if (s < std::size(kStatuses)) {
                Line(out, "enable4_requests_total{call=\"%s\",status=\"%d\"} %llu\n", name, kStatuses[s], U(n));
            } else {
                Line(out, "enable4_requests_total{call=\"%s\",status=\"other\"} %llu\n", name, U(n));
            }
        }
    }
    // The buckets are read one by one while requests go on: the count is
    // the sum of what was read, so that +Inf and _count always agree.
    out += "# HELP enable4_request_duration_seconds From a request's first byte to its answer.\n"
           "# TYPE enable4_request_duration_seconds histogram\n";
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        cumulative += Sum([&](const Shard& c) -> const Counter& { return c.buckets[b]; });
        if (b < std::size(kBounds)) {
            Line(out, "enable4_request_duration_seconds_bucket{le=\"%g\"} %llu\n", kBounds[b], U(cumulative));
        } else {
            Line(out, "enable4_request_duration_seconds_bucket{le=\"+Inf\"} %llu\n", U(cumulative));
        }
    }
    Line(out, "enable4_request_duration_seconds_sum %.6f\n", static_cast<double>(Sum([](const Shard& c) -> const Counter& { return c.durationMicros; })) / 1e6);
    Line(out, "enable4_request_duration_seconds_count %llu\n", U(cumulative));
    Line(out,
         "# HELP enable4_read_bytes_total Bytes read from clients.\n# TYPE enable4_read_bytes_total counter\n"
         "enable4_read_bytes_total %llu\n",
         U(Sum([](const Shard& c) -> const Counter& { return c.bytesRead; })));
    Line(out,
         "# HELP enable4_written_bytes_total Bytes written to clients.\n# TYPE enable4_written_bytes_total counter\n"
         "enable4_written_bytes_total %llu\n",
         U(Sum([](const Shard& c) -> const Counter& { return c.bytesWritten; })));
    out += "# HELP enable4_conversions_total Bodies judged by the identification, by the verdict the answer carries.\n"
           "# TYPE enable4_conversions_total counter\n";
    for (std::size_t i = 0; i < kVerdictSlots; ++i) {
        Line(out, "enable4_conversions_total{verdict=\"%s\"} %llu\n", kVerdicts[i], U(Sum([&](const Shard& c) -> const Counter& { return c.verdicts[i]; })));
    }
    out += "# HELP enable4_refusals_total Requests refused for the body's size, the time limits, a full work queue.\n"
           "# TYPE enable4_refusals_total counter\n";
    for (std::size_t i = 0; i < std::size(kRefusals); ++i) {
        Line(out, "enable4_refusals_total{reason=\"%s\"} %llu\n", kRefusals[i], U(Sum([&](const Shard& c) -> const Counter& { return c.refusals[i]; })));
    }
    Line(out,
         "# HELP enable4_queue_depth Jobs waiting for a worker.\n# TYPE enable4_queue_depth gauge\n"
         "enable4_queue_depth %zu\n"
         "# HELP enable4_queue_capacity The most jobs that may wait.\n# TYPE enable4_queue_capacity gauge\n"
         "enable4_queue_capacity %zu\n",
         gauges.queued, gauges.queue);
    Line(out,
         "# HELP enable4_workers_busy Workers running a job.\n# TYPE enable4_workers_busy gauge\n"
         "enable4_workers_busy %zu\n"
         "# HELP enable4_workers Workers in all.\n# TYPE enable4_workers gauge\nenable4_workers %zu\n",
         gauges.busy, gauges.workers);
    return out;
}

}  // namespace serve::metrics
