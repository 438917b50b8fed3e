// What the fuzz targets share: a reader that takes settings and operands
// from the front of the input, a hard check that stops the run with a
// message, a host session over the module's entry points, and a listener that
// checks what the module sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "record/en4_proc.h"
#include "hostcore/document_listener.h"
#include "hostcore/entries.h"
#include "hostcore/listener.h"
#include "hostcore/trace_writer.h"
#include "enable4/hostservices/host_control.h"

namespace fuzz {

// A check that holds whatever the input; a failure is a finding.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// Takes bytes from the front of the input; past its end every byte is 0.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t U16() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        return low | std::uint32_t{U16()} << 16;
    }
    bool AtEnd() const { return at_ >= size_; }
    // The next n bytes (fewer at the end of the input).
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        const std::size_t take = n < size_ - at_ ? n : size_ - at_;
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + take);
        at_ += take;
        return out;
    }
    std::vector<std::uint8_t> Rest() { return Bytes(size_ - at_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The module's entry points through its own table, as a host gets them.
inline const hostcore::Entries& ModuleEntries() {
    static const hostcore::Entries entries = hostcore::EntriesFromTable(&VwGetRtns);
    return entries;
}

// Option 112: kb kilobytes (1 KB is the smallest buffer a host can ask
// for), or with 0 no answer, which gives the module's default of 2 KB.
inline void ChooseBuffer(std::uint32_t kb) {
    if (kb != 0)
        hostopt_set_buffer_kb(kb);
    else
        hostopt_clear_buffer_kb();
}

inline std::int64_t LiveHostBlocks() {
    HostMemCounts counts{};
    hostmem_counts(&counts);
    return counts.liveBlocks;
}

// What reading a document may cost, as a fixed multiple of its size. The
// largest legitimate expansions are the runs: a repeat run gives 255 cells
// from 3 bytes, and a space run 255 spaces from 2, so no byte of a document
// gives more than 128 output calls. A document starts
// with its section and format, and each stop at a break restates the
// paragraph's format (its tab list among it). Every read but the last ends
// at a break, and a break takes at least one byte.
//
// Bytes read are held through the refills of the module's buffer (4 KB at
// most here), whatever the host's reads: a record may cost a refill or two
// (a ruler looks at the byte after its codes and comes back, and when that
// byte lies outside the buffer, both moves refill it), so a refill per byte
// of the document, and a few more for every open and every return to a
// saved point, is the most a reading may take: at most 4096 times the input
// size. passes: how often the host has the text read from a point it saved
// (1, or 2 when it hands an area back once more).
constexpr std::uint64_t kCallsPerByte = 128;
constexpr std::uint64_t kCallsPerRead = 64;
constexpr std::uint64_t kFixedCalls = 1024;
constexpr std::uint64_t kRefillsPerByte = 1;
constexpr std::uint64_t kRefillsPerOpen = 8;
constexpr std::uint64_t kLargestBuffer = 4096;

inline void CheckExpansion(std::size_t size, long calls, std::uint64_t bytesRead, int reads, int passes) {
    const std::uint64_t n = size;
    const std::uint64_t p = static_cast<std::uint64_t>(passes);
    const std::uint64_t r = static_cast<std::uint64_t>(reads);
    FUZZ_CHECK(r <= p * (n + 8));
    FUZZ_CHECK(static_cast<std::uint64_t>(calls) <= p * kCallsPerByte * n + kCallsPerRead * (r + 1) + kFixedCalls);
    FUZZ_CHECK(bytesRead <= kLargestBuffer * (p * kRefillsPerByte * n + kRefillsPerOpen * (r + p)));
}

// Checks the shape of what the module sends: tab stops only inside a tab
// list, at most as many as the tab table holds, and no runaway output (a
// document of a few KB cannot give millions of calls). With a trace it also
// writes the call trace and keeps a digest of it, so that two readings of one
// document can be compared without holding a trace of many megabytes.
//
// A trace that is blind to the tab table leaves out what a record's tab
// table decides (tab stops and indents) and the entry-point results: the
// table lies outside the save area, so a host that resumes in a fresh record
// hears other tab stops and outline indents, and it makes more entry calls.
//
// Every call is also read for its meaning, through the same adapter as the
// host program's: a code the module sends must have one. Two may lack it,
// and only where the state they come from is not the document's: an
// alignment restated from a fuzzed save area, and a tab of type 0 from the
// all-zero table of a record that a resumed read or a restored save area
// started afresh.
class MeaningChecker final : public hostcore::DocumentListener {
public:
    explicit MeaningChecker(bool foreignState) : foreignState_(foreignState) {}
    void Unknown(const char* routine, std::int32_t a, std::int32_t, std::int32_t, std::int32_t) override {
        const std::string_view r(routine);
        const bool fromState = (r == "SOPropOut" && a == SO_PROP_ALIGNMENT) || (r == "SOTabStopOut" && a == 0);
        if (fromState && foreignState_) return;
        std::fprintf(stderr, "a call without a meaning: %s %d\n", routine, a);
        FUZZ_CHECK(false);
    }

private:
    bool foreignState_;
};

class CheckingListener : public hostcore::Listener {
public:
    explicit CheckingListener(bool trace, bool blindToTabTable = false, bool saveAreaFuzzed = false)
        : trace_(trace), blind_(blindToTabTable), checker_(saveAreaFuzzed || blindToTabTable), meaning_(checker_) {}

    void CharOut(std::int32_t ch) override {
        Count();
        FUZZ_CHECK(ch >= 0 && ch <= 0xFF);
        meaning_.CharOut(ch);
        if (trace_) writer_.CharOut(ch);
    }
    void SpecialOut(std::int32_t code) override {
        Count();
        meaning_.SpecialOut(code);
        if (trace_) writer_.SpecialOut(code);
    }
    void FontSizeOut(std::int32_t size) override {
        Count();
        meaning_.FontSizeOut(size);
        if (trace_) writer_.FontSizeOut(size);
    }
    void FontNumberOut(std::int32_t number) override {
        Count();
        meaning_.FontNumberOut(number);
        if (trace_) writer_.FontNumberOut(number);
    }
    void TabStopOut(const SOTabStop& stop) override {
        Count();
        FUZZ_CHECK(inTabList_);
        FUZZ_CHECK(++tabsInList_ <= EN4_TAB_SLOTS);
        meaning_.TabStopOut(stop);
        if (trace_ && !blind_) writer_.TabStopOut(stop);
    }
    void BreakOut(std::int32_t kind, std::int32_t arg) override {
        Count();
        FUZZ_CHECK(!inTabList_);
        meaning_.BreakOut(kind, arg);
        if (trace_) writer_.BreakOut(kind, arg);
    }
    void SectionOut(std::int32_t a, std::int32_t b, std::int32_t c) override {
        Count();
        meaning_.SectionOut(a, b, c);
        if (trace_) writer_.SectionOut(a, b, c);
    }
    void SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b) override {
        Count();
        meaning_.SpacingOut(mode, spacing, a, b);
        if (trace_) writer_.SpacingOut(mode, spacing, a, b);
    }
    void PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) override {
        Count();
        meaning_.PropOut(selector, v1, v2, v3);
        if (selector == SO_PROP_TABS_BEGIN) {
            FUZZ_CHECK(!inTabList_);
            inTabList_ = true;
            tabsInList_ = 0;
        } else if (selector == SO_PROP_TABS_END) {
            FUZZ_CHECK(inTabList_);
            inTabList_ = false;
        } else {
            FUZZ_CHECK(!inTabList_);
        }
        if (trace_ && !(blind_ && selector == SO_PROP_INDENTS)) writer_.PropOut(selector, v1, v2, v3);
    }
    void EntryResult(const char* name, std::uint32_t result) override {
        FUZZ_CHECK(!inTabList_);
        if (trace_ && !blind_) writer_.EntryResult(name, result);
    }

    long calls() const { return calls_; }
    // FNV-1a over the whole trace written so far.
    std::uint64_t digest() {
        Fold();
        return digest_;
    }

private:
    static constexpr long kRunawayCalls = 20'000'000;
    static constexpr std::size_t kTraceCap = 1 << 16;

    void Count() {
        FUZZ_CHECK(++calls_ < kRunawayCalls);
        if (trace_ && writer_.text().size() > kTraceCap) Fold();
    }
    void Fold() {
        for (const char c : writer_.text()) digest_ = (digest_ ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ull;
        writer_.Clear();
    }

    bool trace_;
    bool blind_;
    MeaningChecker checker_;
    hostcore::MeaningAdapterOf<MeaningChecker> meaning_;
    hostcore::TraceWriter writer_;
    long calls_ = 0;
    std::uint64_t digest_ = 0xCBF29CE484222325ull;
    bool inTabList_ = false;
    int tabsInList_ = 0;
};

}  // namespace fuzz
