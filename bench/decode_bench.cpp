// Decoding speed and cost of the module, driven as a host drives it (open,
// section, reads to the end) over documents held in memory:
//   Decode     - MB/s for plain, escape-heavy and ruler-heavy documents at
//                the default buffer (2 KB) and at 64 KB and 1 MB buffers;
//   DecodeModuleOnly - the same documents with no host routine registered,
//                the module's own share of the time;
//   StopResume - one-line paragraphs read straight through, stopping at
//                every break, and resuming at every break in a fresh record;
//   Floor, Module - the goals' pair: 32 MiB of plain prose and of the escape
//                mix, read by the module as a host reads it and, as the
//                floor, byte by byte through the module's stream with one
//                SOCharOut each and no decoding; both with the same counting
//                routines, so their ratio is the decoder's own cost;
// all with counters of the heap and host allocations made inside
// VwStreamRead, which must be 0. The benchmarks carry different counters, so
// ask for --benchmark_format=json rather than csv (whose reporter wants one
// counter set for every benchmark).
#include <benchmark/benchmark.h>

#include <map>

#include "bench/bench_documents.h"

namespace {

using en4bench::DocKind;

constexpr std::size_t kLargeDocument = 4 << 20;
constexpr std::size_t kParagraphDocument = 1 << 20;
constexpr std::size_t kGoalDocument = 32 << 20;

hostcore::MemoryFile& FileOf(DocKind kind, std::size_t bytes) {
    static std::map<std::pair<DocKind, std::size_t>, hostcore::MemoryFile*> files;
    hostcore::MemoryFile*& file = files[{kind, bytes}];
    if (file == nullptr) file = new hostcore::MemoryFile(en4bench::MakeDocument(kind, bytes));
    return *file;
}

void Report(benchmark::State& state, std::size_t bytes, const en4bench::ReadCosts& costs) {
    if (costs.status != hostcore::DriveStatus::kDone) state.SkipWithError(hostcore::DescribeStatus(costs.status));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // Shown as "MB=<n>/s": decimal megabytes of file per second.
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["calls"] = static_cast<double>(costs.outputCalls);
    state.counters["heap_allocs_in_read"] = static_cast<double>(costs.heapAllocs);
    state.counters["host_allocs_in_read"] = static_cast<double>(costs.hostAllocs);
}

void Decode(benchmark::State& state) {
    const auto kind = static_cast<DocKind>(state.range(0));
    const auto bufferKb = static_cast<std::uint32_t>(state.range(1));
    hostcore::MemoryFile& file = FileOf(kind, kLargeDocument);
    std::string label = en4bench::KindName(kind);
    label += bufferKb == 0 ? std::string(" default") : std::to_string(bufferKb).insert(0, 1, ' ').append("KB");
    state.SetLabel(label);
    en4bench::ReadCosts costs;
    for (auto _ : state) {
        costs = en4bench::ReadDocument(file, bufferKb, {});
        benchmark::DoNotOptimize(costs.outputCalls);
    }
    Report(state, file.bytes.size(), costs);
}

// The module alone: no routine registered, so every output call is the
// module's own do-nothing routine and no host code runs per call.
void DecodeModuleOnly(benchmark::State& state) {
    const auto kind = static_cast<DocKind>(state.range(0));
    hostcore::MemoryFile& file = FileOf(kind, kLargeDocument);
    state.SetLabel(std::string(en4bench::KindName(kind)) + " default");
    en4bench::ReadCosts costs;
    for (auto _ : state) {
        costs = en4bench::ReadWithoutRoutines(file, 0);
        benchmark::DoNotOptimize(costs.reads);
    }
    Report(state, file.bytes.size(), costs);
    state.counters.erase("calls");
}

const char* GoalLabel(DocKind kind) { return kind == DocKind::kPlain ? "plain prose" : "escape mix"; }

void Floor(benchmark::State& state) {
    const auto kind = static_cast<DocKind>(state.range(0));
    hostcore::MemoryFile& file = FileOf(kind, kGoalDocument);
    state.SetLabel(GoalLabel(kind));
    en4bench::ReadCosts costs;
    for (auto _ : state) {
        costs = en4bench::ReadFloor(file, 0);
        benchmark::DoNotOptimize(costs.outputCalls);
    }
    Report(state, file.bytes.size(), costs);
}

void Module(benchmark::State& state) {
    const auto kind = static_cast<DocKind>(state.range(0));
    hostcore::MemoryFile& file = FileOf(kind, kGoalDocument);
    state.SetLabel(GoalLabel(kind));
    en4bench::ReadCosts costs;
    for (auto _ : state) {
        costs = en4bench::ReadDocument(file, 0, {});
        benchmark::DoNotOptimize(costs.outputCalls);
    }
    Report(state, file.bytes.size(), costs);
}

void StopResume(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    hostcore::DriveOptions options;
    options.stopAtBreaks = mode >= 1;
    options.resume = mode == 2;
    hostcore::MemoryFile& file = FileOf(DocKind::kParagraphs, kParagraphDocument);
    state.SetLabel(mode == 0 ? "straight" : mode == 1 ? "stop at every break" : "resume at every break");
    en4bench::ReadCosts costs;
    for (auto _ : state) {
        costs = en4bench::ReadDocument(file, 0, options);
        benchmark::DoNotOptimize(costs.outputCalls);
    }
    Report(state, file.bytes.size(), costs);
    state.SetItemsProcessed(state.iterations() * costs.paragraphBreaks);
    state.counters["paragraphs"] = static_cast<double>(costs.paragraphBreaks);
    // Seconds per paragraph, shown with an SI prefix ("250n" is 250 ns).
    state.counters["per_paragraph"] = benchmark::Counter(static_cast<double>(costs.paragraphBreaks),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

BENCHMARK(Decode)
    ->ArgsProduct({{static_cast<int>(DocKind::kPlain), static_cast<int>(DocKind::kEscapes),
                    static_cast<int>(DocKind::kRulers)},
                   {0, 64, 1024}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeModuleOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(StopResume)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Floor)->Arg(static_cast<int>(DocKind::kPlain))->Arg(static_cast<int>(DocKind::kEscapes))->Unit(benchmark::kMillisecond);
BENCHMARK(Module)->Arg(static_cast<int>(DocKind::kPlain))->Arg(static_cast<int>(DocKind::kEscapes))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
