// Writes one of the benchmark documents to a file, for measuring whole
// processes (en4 against iconv, peak memory):
//   make_document KIND MIB OUT     (make_document --help lists the kinds)
// "zeros" is MIB of zero bytes after a valid header; "tabruns" a document of
// tab repeat runs, one paragraph of millions of tabs.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_documents.h"

namespace {

// Turns a kind name and a size into a document built in memory, then writes it out in one call.
// Each row of kKinds ties a command-line name to its help text and its generator, so the one table
// serves both the lookup in main and the listing in PrintUsage. The arguments are checked and the
// document is built before OUT is opened, so a bad argument leaves an existing file untouched. The
// exit status is 0 on success, 1 when output fails and 2 for wrong arguments.
struct Kind {
    const char* name;
    const char* what;
    // A plain function pointer, so a lambda in the table converts to it only while it captures
    // nothing.
    std::vector<std::uint8_t> (*make)(std::size_t bytes);
};

const Kind kKinds[] = {
    {"plain", "text lines of printable characters, wrapped and ended",
     [](std::size_t n) { return en4bench::MakeDocument(en4bench::DocKind::kPlain, n); }},
    {"escapes", "attributes, fonts, alignment, toggles, runs and dot commands in every line",
     [](std::size_t n) { return en4bench::MakeDocument(en4bench::DocKind::kEscapes, n); }},
    {"rulers", "a ruler with a dozen tabs before every second line",
     [](std::size_t n) { return en4bench::MakeDocument(en4bench::DocKind::kRulers, n); }},
    {"paragraphs", "short one-line paragraphs: a break every few dozen bytes",
     [](std::size_t n) { return en4bench::MakeDocument(en4bench::DocKind::kParagraphs, n); }},
    {"zeros", "zero bytes after a valid header (each pair an empty paragraph)", &en4bench::MakeZeroDocument},
    {"tabruns", "one paragraph of tab repeat runs (255 tabs from every 3 bytes)", &en4bench::MakeTabRunDocument},
    {"spaceruns", "one paragraph of space runs (255 spaces from every 2 bytes)",
     [](std::size_t n) { return en4bench::MakeHostileDocument("spaceruns", n); }},
    {"repeatruns", "one paragraph of repeat runs of a letter (255 cells from every 3 bytes)",
     [](std::size_t n) { return en4bench::MakeHostileDocument("repeatruns", n); }},
    {"attrs", "the attributes changed at every character",
     [](std::size_t n) { return en4bench::MakeHostileDocument("attrs", n); }},
    {"manyrulers", "a ruler of a dozen tab stops before every short line",
     [](std::size_t n) { return en4bench::MakeHostileDocument("manyrulers", n); }},
    {"fonts", "a font table of 64 entries and a font change at every character",
     [](std::size_t n) { return en4bench::MakeHostileDocument("fonts", n); }},
    {"longwords", "lines without a space that run on into one word",
     [](std::size_t n) { return en4bench::MakeHostileDocument("longwords", n); }},
    {"onepara", "plain text lines that run on into one paragraph",
     [](std::size_t n) { return en4bench::MakeHostileDocument("onepara", n); }},
};

// 2047 MiB is 2,146,435,072 bytes, 1 MiB below 2^31. The error text in main spells 2047 out, so
// the two change together.
constexpr double kLargestMib = 2047;  // positions in the format are signed 32-bit

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: make_document KIND MIB OUT\n"
                 "Writes a generated document of at least MIB mebibytes (a decimal number, e.g. 0.25,\n"
                 "greater than 0 and at most %.0f) to the file OUT.\n"
                 "\n"
                 "Kinds:\n",
                 kLargestMib);
    // The longest names have 10 letters; one past 11 would push its description out of line.
    for (const Kind& k : kKinds) std::fprintf(to, "  %-11s %s\n", k.name, k.what);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "make_document: %s\n", message.c_str());
    PrintUsage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        // Flushing here lets a failed write, such as to a full disk, show in the exit status.
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    if (argc != 4) return UsageError(argc < 4 ? "KIND, MIB and OUT are needed" : "too many arguments");
    const std::string kind = argv[1];
    const Kind* chosen = nullptr;
    for (const Kind& k : kKinds) {
        if (kind == k.name) chosen = &k;
    }
    if (chosen == nullptr) return UsageError("unknown kind '" + kind + "'");
    // strtod reports a range error through errno but does not clear it on success, so it must be
    // zero beforehand.
    errno = 0;
    char* end = nullptr;
    const double mib = std::strtod(argv[2], &end);
    // No digits leave end at the start, and trailing text as in "5x" leaves it short of the
    // terminator. NaN would pass both range comparisons, hence isfinite.
    if (end == argv[2] || *end != '\0' || errno != 0 || !std::isfinite(mib) || mib <= 0 || mib > kLargestMib) {
        return UsageError(std::string("MIB must be a number greater than 0 and at most 2047, not '") + argv[2] + "'");
    }
    // The fraction of a byte is dropped: 0.25 gives 262144.
    const std::vector<std::uint8_t> doc = chosen->make(static_cast<std::size_t>(mib * 1024 * 1024));
    std::FILE* f = std::fopen(argv[3], "wb");
    // fclose belongs to the test because buffered bytes may be written only then, and that write
    // can fail too.
    if (f == nullptr || std::fwrite(doc.data(), 1, doc.size(), f) != doc.size() || std::fclose(f) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
