// Reading allocates nothing: for every generated document kind, at the
// default, smallest and a large buffer, read straight through, stopping at
// every break and resuming in a fresh record, VwStreamRead takes no heap
// block and no host memory. Not timed; CTest runs it.
#include <cstdio>
#include <cstdlib>

#include "bench/bench_documents.h"
#include "bench/malloc_counter.h"
#include "enable4/filter/en4_filter.h"

namespace {

// The counter must see an allocation made while it is on, or a count of 0
// would prove nothing.
bool CounterWorks() {
    const std::uint64_t before = en4bench_alloc_count();
    en4bench_count_allocs(1);
    void* volatile block = std::malloc(16);
    en4bench_count_allocs(0);
    std::free(block);
    return en4bench_alloc_count() == before + 1;
}

// ...and it must see the module's own heap blocks: VwLocalUp takes the
// stream and its buffer from the heap.
bool CounterSeesModule() {
    hostcore::MemoryFile file(en4bench::MakeDocument(en4bench::DocKind::kPlain, 1));
    En4Proc* proc = VwAllocProc();
    if (proc == nullptr) return false;
    En4Stream* stream = nullptr;
    const std::uint64_t before = en4bench_alloc_count();
    en4bench_count_allocs(1);
    VwLocalUp(file.file(), &stream, proc);
    en4bench_count_allocs(0);
    const bool seen = stream != nullptr && en4bench_alloc_count() > before;
    HostFile* back = nullptr;
    if (stream != nullptr) VwLocalDown(stream, &back);
    VwFreeProc(proc);
    return seen;
}

}  // namespace

int main() {
    if (!CounterWorks() || !CounterSeesModule()) {
        std::fprintf(stderr, "the allocation counter does not see malloc\n");
        return 1;
    }
    int failures = 0;
    for (const auto kind : {en4bench::DocKind::kPlain, en4bench::DocKind::kEscapes, en4bench::DocKind::kRulers,
                            en4bench::DocKind::kParagraphs}) {
        hostcore::MemoryFile file(en4bench::MakeDocument(kind, 64 << 10));
        for (const std::uint32_t kb : {0u, 1u, 64u}) {
            for (const int mode : {0, 1, 2}) {
                hostcore::DriveOptions options;
                options.stopAtBreaks = mode >= 1;
                options.resume = mode == 2;
                const en4bench::ReadCosts costs = en4bench::ReadDocument(file, kb, options);
                const bool ok = costs.status == hostcore::DriveStatus::kDone && costs.heapAllocs == 0 &&
                                costs.hostAllocs == 0 && costs.outputCalls > 0;
                std::printf("%-10s buffer %4u KB mode %d: %d reads, %ld calls, %llu heap and %llu host allocations%s\n",
                            en4bench::KindName(kind), kb == 0 ? 2 : kb, mode, costs.reads, costs.outputCalls,
                            static_cast<unsigned long long>(costs.heapAllocs),
                            static_cast<unsigned long long>(costs.hostAllocs), ok ? "" : "  FAILED");
                if (!ok) ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
