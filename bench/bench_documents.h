// Large generated documents for the benchmarks and the allocation check, and
// a reading of one document that counts what the module allocates while it
// decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostcore/driver.h"
#include "hostcore/memory_file.h"

namespace en4bench {

enum class DocKind {
    kPlain,      // text lines of printable characters, wrapped and ended
    kEscapes,    // attributes, fonts, alignment, toggles, runs and dot commands in every line
    kRulers,     // a ruler with a dozen tabs before every second line
    kParagraphs, // short one-line paragraphs: a break every few dozen bytes
};

const char* KindName(DocKind kind);

// A document of at least `bytes` bytes (header and end record included).
std::vector<std::uint8_t> MakeDocument(DocKind kind, std::size_t bytes);

// The hostile inputs of the memory benchmark: a valid header followed by
// zero bytes (each pair of zero bytes reads as an empty paragraph), and one
// paragraph of tab repeat runs (255 tabs from every 3 bytes).
std::vector<std::uint8_t> MakeZeroDocument(std::size_t bytes);
std::vector<std::uint8_t> MakeTabRunDocument(std::size_t bytes);

// The hostile shapes the work budget is measured on, each at least `bytes`
// bytes: "spaceruns" (space runs, 255 spaces from every 2 bytes),
// "repeatruns" (repeat runs of a letter, 255 cells from every 3 bytes),
// "attrs" (the attributes changed at every character), "manyrulers" (a
// ruler of tab stops before every short line), "fonts" (a full font table
// and a font change at every character), "longwords" (lines without a
// space, run on into one word), "onepara" (plain text in one paragraph).
// An empty vector for a kind not listed.
std::vector<std::uint8_t> MakeHostileDocument(const std::string& kind, std::size_t bytes);

struct ReadCosts {
    hostcore::DriveStatus status = hostcore::DriveStatus::kDone;
    long outputCalls = 0;         // output routine calls of the whole document
    long paragraphBreaks = 0;
    int reads = 0;                // VwStreamRead calls
    std::uint64_t heapAllocs = 0; // malloc and relatives inside VwStreamRead
    std::uint64_t hostAllocs = 0; // SYSNativeAlloc inside VwStreamRead
};

// Reads the document in `file` once, from its start, through the module's
// entry points. bufferKb 0 leaves option 112 unanswered (the module's
// default buffer).
ReadCosts ReadDocument(hostcore::MemoryFile& file, std::uint32_t bufferKb, const hostcore::DriveOptions& options);

// The floor under any decoder: the document's bytes, from its first to its
// last, taken one at a time through the module's own stream and each sent as
// one SOCharOut to the same counting routines as ReadDocument, with nothing
// decoded. outputCalls is the number of bytes.
ReadCosts ReadFloor(hostcore::MemoryFile& file, std::uint32_t bufferKb);

// The same reading with no output routine registered: every call goes to the
// module's do-nothing routine, so the time is the module's alone. Only
// status, reads and the allocation counts are filled in.
ReadCosts ReadWithoutRoutines(hostcore::MemoryFile& file, std::uint32_t bufferKb);

}  // namespace en4bench
