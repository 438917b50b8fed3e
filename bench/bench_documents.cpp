/*
 * Generates repeatable documents in memory and reads them through the module while counting output
 * calls and allocations. Documents grow with docbuilder pieces, or by zero filling, to the size
 * asked for. A reading sets the buffer option, rewinds the file, then drives the module either by
 * hand through its entry points or through DriveDocument. Allocation counts travel through two
 * globals: WatchedRead adds to them, and the readers that report them zero them first and copy
 * them afterwards, so such readings must not overlap.
 */
#include "bench/bench_documents.h"

#include "bench/malloc_counter.h"
#include "docbuilder/document_builder.h"
#include "enable4/filter/en4_filter.h"
#include "hostcore/entries.h"
#include "record/routine_table.h"
#include "enable4/hostservices/host_control.h"
#include "stream/en4_stream.h"

namespace en4bench {

namespace {

using docbuilder::Bytes;
using docbuilder::Document;
using docbuilder::LineEnd;

// Printable words of varied length; cheap to generate, never an escape byte.
Bytes Line(std::uint32_t& seed, std::size_t width) {
    static const char* const kWords[] = {"the",  "quick", "brown",   "fox",    "jumps", "over", "lazy",
                                         "dog,", "and",   "reports", "word",   "processor", "filter.",
                                         "Enable", "four", "columns", "(text)", "1234", "margin;"};
    Bytes line;
    // The length is tested before each word, so the result overshoots width by at most one space
    // and one word: a width of 30 gives 30 to 39 characters, the longest word having nine.
    while (line.size() < width) {
        seed = seed * 1103515245u + 12345u;
        if (!line.empty()) line += ' ';
        // The upper bits pick the word because the low bits of a generator modulo a power of two
        // repeat quickly. Seed 1 becomes 1103527590, which shifted is 16838, and 16838 % 19 is 4,
        // so the first word is "jumps".
        line += kWords[(seed >> 16) % std::size(kWords)];
    }
    return line;
}

// Adds lines of one kind until doc holds at least the given bytes, counting what it held before
// the call. Every kind needs a case that grows the document, or the loop would not end.
void Fill(Document& doc, DocKind kind, std::size_t bytes) {
    using namespace docbuilder;
    // Line advances this seed, so the lines vary while the same kind and size give the same
    // document on every run.
    std::uint32_t seed = 1;
    std::size_t n = 0;
    while (doc.bytes().size() < bytes) {
        switch (kind) {
        case DocKind::kPlain:
            doc.Text(Line(seed, 64), n % 6 == 5 ? LineEnd::kParagraph : (n % 2 ? LineEnd::kSoft : LineEnd::kDecide));
            break;
        case DocKind::kEscapes: {
            // Appended piece by piece: chained operator+ on strings trips a
            // false -Wrestrict in GCC 12.
            Bytes body = Attr(kBold);
            body += Line(seed, 8);
            body += Attr(kPlain);
            body += ' ';
            // Indexes 0 to 2 match the three fonts MakeDocument enters before it calls Fill; the
            // two counts must change together.
            body += FontChange(static_cast<std::uint8_t>(n % 3));
            body += Line(seed, 10);
            body += Repeat(4, '-');
            body += Spaces(3);
            body += kTab;
            body += Attr(kItalic | kUnderline);
            body += Line(seed, 12);
            body += Attr(kPlain);
            body += ToggleStrike();
            body += 'x';
            body += ToggleStrike();
            if (n % 4 == 0) body += AlignRight();
            // A multiple of 8 is also a multiple of 4, so a line with the date is right-aligned
            // too.
            if (n % 8 == 0) {
                body += Dot("date");
                body += ' ';
            }
            body += Line(seed, 10);
            doc.Text(body, n % 3 == 2 ? LineEnd::kParagraph : LineEnd::kSoft, kPlain);
            break;
        }
        case DocKind::kRulers: {
            if (n % 2 == 0) {
                // The finished string has 54 characters: L, seven groups of four dashes and a code
                // (43 in all), nine dashes and R.
                Bytes codes = "L";
                for (const char* code : {"T", "T", "^", "N", "X,", "TTTTTT", "T.T"}) {
                    codes += Repeat(4, '-');
                    codes += code;
                }
                codes += Repeat(9, '-');
                codes += 'R';
                doc.Ruler(codes);
            }
            // Parentheses ask for one tab; braces would make a string of two characters, the value
            // 1 and a tab.
            Bytes body(1, kTab);
            body += Line(seed, 20);
            body += kTab;
            body += Line(seed, 20);
            doc.Text(body, LineEnd::kParagraph);
            break;
        }
        case DocKind::kParagraphs:
            doc.Text(Line(seed, 30), LineEnd::kParagraph);
            break;
        }
        ++n;
    }
}

// The host's output routines, counting only: nothing here may allocate,
// since every call runs inside VwStreamRead.
class CountingListener final : public hostcore::Listener {
public:
    long calls = 0;
    // Paragraph breaks only; a break of another kind raises calls alone.
    long breaks = 0;
    void CharOut(std::int32_t) override { ++calls; }
    void SpecialOut(std::int32_t) override { ++calls; }
    void FontSizeOut(std::int32_t) override { ++calls; }
    void FontNumberOut(std::int32_t) override { ++calls; }
    void TabStopOut(const SOTabStop&) override { ++calls; }
    void BreakOut(std::int32_t kind, std::int32_t) override {
        ++calls;
        if (kind == SO_BREAK_PARAGRAPH) ++breaks;
    }
    void SectionOut(std::int32_t, std::int32_t, std::int32_t) override { ++calls; }
    void SpacingOut(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { ++calls; }
    void PropOut(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { ++calls; }
};

// VwStreamRead with the process's heap and the host's memory service watched.
std::uint64_t hostAllocsInReads = 0;
std::uint64_t heapAllocsInReads = 0;

// Keeps the signature of VwStreamRead so that it can take its place in the entry table, which
// leaves the globals as the way out for the counts. Heap counting is on just around the real call,
// and host allocations are the difference between two snapshots.
std::int32_t WatchedRead(En4Stream* stream, En4Proc* proc) {
    HostMemCounts before{};
    hostmem_counts(&before);
    const std::uint64_t heapBefore = en4bench_alloc_count();
    en4bench_count_allocs(1);
    const std::int32_t result = VwStreamRead(stream, proc);
    en4bench_count_allocs(0);
    heapAllocsInReads += en4bench_alloc_count() - heapBefore;
    HostMemCounts after{};
    hostmem_counts(&after);
    hostAllocsInReads += after.allocs - before.allocs;
    return result;
}

// Built on first use and kept for the life of the process, so the reference stays valid. Only
// streamRead is replaced, so allocations made while opening a document are not counted.
const hostcore::Entries& WatchedEntries() {
    static const hostcore::Entries entries = [] {
        hostcore::Entries e = hostcore::EntriesFromTable(&VwGetRtns);
        e.streamRead = &WatchedRead;
        return e;
    }();
    return entries;
}

}  // namespace

const char* KindName(DocKind kind) {
    switch (kind) {
    case DocKind::kPlain: return "plain";
    case DocKind::kEscapes: return "escapes";
    case DocKind::kRulers: return "rulers";
    case DocKind::kParagraphs: return "paragraphs";
    }
    // Reached only by a value outside the enum, which a cast from an integer can produce.
    return "?";
}

std::vector<std::uint8_t> MakeZeroDocument(std::size_t bytes) {
    std::vector<std::uint8_t> doc = Document().Vector();
    // The larger size wins, so a small request leaves the header whole instead of cutting it. End
    // is not called: the zeros run to the last byte.
    doc.resize(std::max(bytes, doc.size()), 0);
    return doc;
}

std::vector<std::uint8_t> MakeTabRunDocument(std::size_t bytes) {
    Document doc;
    Bytes runs;
    // One block is 255,000 tabs from 3,000 bytes, and its soft line end keeps the paragraph open
    // across blocks.
    for (int i = 0; i < 1000; ++i) runs += docbuilder::Repeat(255, docbuilder::kTab);
    while (doc.bytes().size() < bytes) doc.Text(runs, LineEnd::kSoft);
    doc.End();
    return doc.Vector();
}

std::vector<std::uint8_t> MakeHostileDocument(const std::string& kind, std::size_t bytes) {
    using namespace docbuilder;
    Document doc;
    Bytes body;
    LineEnd end = LineEnd::kSoft;
    if (kind == "spaceruns") {
        // 510,000 spaces from 4,000 bytes in each block.
        for (int i = 0; i < 2000; ++i) body += Spaces(255);
    } else if (kind == "repeatruns") {
        for (int i = 0; i < 1000; ++i) body += Repeat(255, 'x');
    } else if (kind == "attrs") {
        for (int i = 0; i < 1000; ++i) {
            // Italic on even letters and bold on odd ones, so no two neighbours share an
            // attribute.
            body += Attr(i % 2 ? kBold : kItalic);
            body += static_cast<char>('a' + i % 26);
        }
        end = LineEnd::kParagraph;
    } else if (kind == "manyrulers") {
        Bytes codes = "L";
        for (int i = 0; i < 12; ++i) codes += "-----T";
        codes += 'R';
        std::uint32_t seed = 7;
        // This loop reaches the size by itself, so the shared loop below adds nothing and body
        // stays empty.
        while (doc.bytes().size() < bytes) {
            doc.Ruler(codes);
            Bytes line(1, kTab);
            line += Line(seed, 12);
            doc.Text(line, LineEnd::kParagraph);
        }
    } else if (kind == "fonts") {
        std::vector<Font> fonts;
        // Numbers 1 to 64 with sizes 80 to 710. The font changes below use indexes 0 to 63, so
        // each one names an entry of this table.
        for (int i = 0; i < 64; ++i) fonts.push_back(Font{static_cast<std::uint16_t>(i + 1), static_cast<std::int16_t>(80 + 10 * i)});
        doc.Fonts(fonts);
        for (int i = 0; i < 1000; ++i) {
            body += FontChange(static_cast<std::uint8_t>(i % 64));
            body += static_cast<char>('a' + i % 26);
        }
        end = LineEnd::kParagraph;
    } else if (kind == "longwords") {
        // No space and a soft end, so each line continues the word of the line before.
        body.assign(200, 'w');
    } else if (kind == "onepara") {
        std::uint32_t seed = 3;
        body = Line(seed, 200);
    } else {
        return {};
    }
    while (doc.bytes().size() < bytes) doc.Text(body, end);
    doc.End();
    return doc.Vector();
}

std::vector<std::uint8_t> MakeDocument(DocKind kind, std::size_t bytes) {
    Document doc;
    // Fill's escape lines refer to these fonts by index, so the table goes in before any text.
    if (kind == DocKind::kEscapes) doc.Fonts({{1, 120}, {2, 100}, {3, 140}});
    Fill(doc, kind, bytes);
    doc.End();
    return doc.Vector();
}

namespace {

// The option outlasts a single reading, so each reading sets it anew; 0 clears whatever an earlier
// one left.
void ChooseBuffer(std::uint32_t bufferKb) {
    if (bufferKb == 0)
        hostopt_clear_buffer_kb();
    else
        hostopt_set_buffer_kb(bufferKb);
}

// A record and its stream over the file, from its start, for a reading
// done by hand through the entry points: read(stream, proc, costs) between
// VwLocalUp and VwLocalDown.
template <typename Read>
ReadCosts WithRecord(hostcore::MemoryFile& file, std::uint32_t bufferKb, Read read) {
    ChooseBuffer(bufferKb);
    // Benchmarks read the same file again and again, and the previous reading may have left it at
    // its end.
    file.MoveTo(0);
    ReadCosts costs;
    En4Proc* proc = VwAllocProc();
    if (proc == nullptr) {
        costs.status = hostcore::DriveStatus::kNoRecord;
        return costs;
    }
    En4Stream* stream = nullptr;
    VwLocalUp(file.file(), &stream, proc);
    if (stream == nullptr) {
        costs.status = hostcore::DriveStatus::kNoStream;
    } else {
        read(stream, proc, costs);
        HostFile* back = nullptr;
        // The stream is taken down before the record is freed. The file handed back is ignored,
        // since it belongs to the caller's MemoryFile.
        VwLocalDown(stream, &back);
    }
    VwFreeProc(proc);
    return costs;
}

}  // namespace

ReadCosts ReadWithoutRoutines(hostcore::MemoryFile& file, std::uint32_t bufferKb) {
    hostAllocsInReads = 0;
    heapAllocsInReads = 0;
    ReadCosts costs = WithRecord(file, bufferKb, [](En4Stream* stream, En4Proc* proc, ReadCosts& c) {
        FileIdentity identity{};
        if (VwStreamOpen(stream, 0, 0, &identity, proc) != EN4_OK) {
            // This return leaves only the lambda; WithRecord still releases the stream and the
            // record.
            c.status = hostcore::DriveStatus::kNotThisFormat;
            return;
        }
        VwStreamSection(stream, proc);
        // The do-nothing break routine never asks to stop, so one read
        // reaches the end; the bound only guards against a module fault.
        while (c.reads < 1000000) {
            ++c.reads;
            if (WatchedRead(stream, proc) != 0) break;
        }
    });
    costs.heapAllocs = heapAllocsInReads;
    costs.hostAllocs = hostAllocsInReads;
    return costs;
}

// VwStreamOpen is not called, so the header bytes are counted like the rest. Reads, paragraph
// breaks and allocations are not measured here, and their zeros say nothing about the module.
ReadCosts ReadFloor(hostcore::MemoryFile& file, std::uint32_t bufferKb) {
    return WithRecord(file, bufferKb, [](En4Stream* stream, En4Proc* proc, ReadCosts& c) {
        CountingListener listener;
        hostcore::OutputRoutes routes(listener, false);
        routes.Register(hostcore::EntriesFromTable(&VwGetRtns), proc);
        for (int b; (b = enable4::ReadByte(stream)) >= 0;) enable4::CallCharOut(proc, b);
        c.outputCalls = listener.calls;
        if (routes.mismatch()) c.status = hostcore::DriveStatus::kUserMismatch;
    });
}

ReadCosts ReadDocument(hostcore::MemoryFile& file, std::uint32_t bufferKb, const hostcore::DriveOptions& options) {
    ChooseBuffer(bufferKb);
    file.MoveTo(0);
    CountingListener listener;
    // The counts add up over all reads of a document, so they start from zero here, not in
    // WatchedRead.
    hostAllocsInReads = 0;
    heapAllocsInReads = 0;
    const hostcore::DriveResult result = hostcore::DriveDocument(WatchedEntries(), file.file(), listener, options);
    ReadCosts costs;
    costs.status = result.status;
    costs.outputCalls = listener.calls;
    costs.paragraphBreaks = listener.breaks;
    costs.reads = result.reads;
    costs.heapAllocs = heapAllocsInReads;
    costs.hostAllocs = hostAllocsInReads;
    return costs;
}

}  // namespace en4bench
