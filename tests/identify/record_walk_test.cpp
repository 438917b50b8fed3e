// Where a text record ends, as the identification's walk reckons it from
// the record rules, against the module itself: a line is read through the
// entry points until its paragraph break stops the module, and the position
// it stopped at is where the next header would be read. Random lines thick
// with escape bytes, and the lines' bytes after them, under an outline ruler
// and without one.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/record_rules.h"
#include "docbuilder/document_builder.h"
#include "enable4/filter/en4_filter.h"
#include "hostcore/driver.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "identify/identify.h"

namespace {

namespace rules = enable4::rules;
using docbuilder::Bytes;
using docbuilder::Document;

// Bytes that open escapes or decide their operands, and a few letters.
constexpr std::uint8_t kAlphabet[] = {0xF8, 0xF4, 0xF5, 0x23, 0x25, 0x00, 0x04, 0x4F, 0x20, 0xE0, 0xE5, 0xE6,
                                      0xE7, 0xEA, 0xF0, 0xFD, 0x10, 0x09, 'd',  'a',  't',  'e',  'x',  0xFF};

// The record's bytes from its body start (body and what follows), and its
// length as its header gives it.
struct Line {
    std::uint16_t length;
    Bytes bytes;
};

// The module reads the document "prefix, then the line as a paragraph's
// last line, then its bytes", stopping at the line's paragraph break: the
// stream then stands where the next header would be read. Gives that
// position from the line's body start.
std::int64_t ModuleExtent(const Document& prefix, const Line& line) {
    Bytes doc = prefix.bytes();
    const std::int64_t bodyStart = static_cast<std::int64_t>(doc.size()) + 4;
    doc += static_cast<char>(line.length & 0xFF);
    doc += static_cast<char>(line.length >> 8);
    doc += '\x04';  // flags: the line ends its paragraph
    doc += '\x00';
    doc += line.bytes;
    hostcore::MemoryFile file(std::vector<std::uint8_t>(doc.begin(), doc.end()));
    const hostcore::Entries e = hostcore::EntriesFromTable(&VwGetRtns);
    hostcore::Listener quiet;
    hostcore::OutputRoutes routes(quiet, true);
    En4Proc* proc = e.allocProc();
    En4Stream* stream = nullptr;
    e.localUp(file.file(), &stream, proc);
    routes.Register(e, proc);
    FileIdentity identity{};
    std::int64_t at = -1;
    if (e.streamOpen(stream, 0, 0, &identity, proc) == EN4_OK) {
        e.streamSection(stream, proc);
        // The prefix's own paragraph breaks stop the module too; the line's
        // is the last one before the end.
        std::int64_t last = -1;
        while (e.streamRead(stream, proc) == 0) {
            e.streamTell(stream, proc);
            En4Save save{};
            e.getData(&save, proc);
            last = save.savedPos;
            if (last >= bodyStart) break;
        }
        at = last - bodyStart;
    }
    HostFile* back = nullptr;
    e.localDown(stream, &back);
    e.freeProc(proc);
    return at;
}

std::int64_t WalkExtent(const Line& line) {
    return rules::TextRecordExtent(line.length, [&](std::int32_t i) {
        return i >= 0 && static_cast<std::size_t>(i) < line.bytes.size() ? int{static_cast<std::uint8_t>(line.bytes[i])}
                                                                         : -1;
    });
}

Line RandomLine(std::mt19937& random) {
    Line line;
    const bool huge = random() % 8 == 0;  // a remaining length that starts below zero
    const std::size_t body = 1 + random() % 24;
    line.length = static_cast<std::uint16_t>(huge ? 0x8000 + random() % 0x8000 : body);
    // The body, and enough after it for any escape that runs past.
    for (std::size_t i = 0; i < body + 8; ++i) line.bytes += static_cast<char>(kAlphabet[random() % sizeof kAlphabet]);
    return line;
}

TEST(RecordWalk, TextRecordsEndWhereTheModuleReadsTheNextHeader) {
    std::mt19937 random(20270102);
    const Document plain;
    Document outline;
    outline.Ruler("L1R");  // '#' marks an outline number under this ruler
    int ranPast = 0;
    for (int n = 0; n < 20000; ++n) {
        const Line line = RandomLine(random);
        const Document& prefix = n % 2 == 0 ? plain : outline;
        const std::int64_t module = ModuleExtent(prefix, line);
        ASSERT_EQ(WalkExtent(line), module) << "case " << n << ", length " << line.length;
        if (module != line.length) ++ranPast;
        if (line.length >= rules::kTailBytes && line.length < 0x8000) {
            const auto* tail = reinterpret_cast<const std::uint8_t*>(line.bytes.data()) + line.length - rules::kTailBytes;
            if (!rules::TailMayRunPast(line.length, tail)) {
                ASSERT_EQ(module, line.length) << "case " << n << ": the tail said the body end is certain";
            }
        }
    }
    // The cases reach the rule's every branch: many lines end elsewhere.
    EXPECT_GT(ranPast, 2000);
}

// The cases the rule names, each small.
TEST(RecordWalk, EachWayALineRunsPastItsEnd) {
    const struct {
        const char* name;
        std::uint16_t length;
        Bytes bytes;  // the body and what follows
        std::int64_t extent;
    } cases[] = {
        {"plain", 3, Bytes("\xFF" "ab" "\x01\x02\x03\x04", 7), 3},
        {"a repeat run at the last but one byte", 3, Bytes("\xFF\xF4\x05" "x" "\x00\x00\x00", 7), 4},
        {"a repeat run that fits", 4, Bytes("\xFF\xF4\x05" "x" "\x00\x00\x00", 7), 4},
        {"a skipped operand past the end", 3, Bytes("\xFF\xF8\xE0" "y" "\x00\x00\x00", 7), 4},
        {"two skipped operands past the end", 3, Bytes("\xFF\xF8\xF0" "yz" "\x00\x00", 7), 5},
        {"a look-ahead that finds its 4 past the end", 3, Bytes("\xFF\xF8\x00\x04" "\x00\x00\x00", 7), 4},
        {"a look-ahead that finds no 4", 3, Bytes("\xFF\xF8\x00\x05" "\x00\x00\x00", 7), 3},
        {"a strike toggle past the end", 3, Bytes("\xFF\xF8\xFD\x04" "O" "\x00\x00", 7), 5},
        {"bytes after a strike sub-code that are text", 3, Bytes("\xFF\xF8\xFD\x04" "P" "\x00\x00", 7), 3},
        {"a space run's count is an operand, not an entry", 4, Bytes("\xFF\xF5\xF4\x01" "\x00\x00\x00", 7), 4},
        {"an escape at the last byte opens nothing", 3, Bytes("\xFF" "a" "\xF4" "\x01\x02\x03\x04", 7), 3},
        {"the opening sub-code's operands past a short record", 1, Bytes("\xF0" "ab" "\x00\x00\x00\x00", 7), 3},
        {"0x8000 bytes or more: the sub-code alone", 0x8000, Bytes("\x10" "abcdef", 7), 1},
        {"0x8000 bytes or more: the sub-code and its operands", 0xFFFE, Bytes("\xF0" "abcdef", 7), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Line line{c.length, c.bytes};
        EXPECT_EQ(ModuleExtent(Document(), line), c.extent);
        EXPECT_EQ(WalkExtent(line), c.extent);
    }
}

class SectionFonts final : public hostcore::Listener {
public:
    void SectionReady(const FileIdentity& identity, const En4Save& save) override {
        start = convert::StartOf(identity, save);
    }
    convert::DocumentStart start;
};

std::string FontsOf(const convert::DocumentStart& start) {
    std::string all;
    for (const convert::FontInfo& f : start.fonts)
        all += std::to_string(f.index) + ":" + std::to_string(f.number) + "/" + std::to_string(f.size) + " ";
    return all;
}

// Documents of every record kind, laid out as the module reads them: each
// text record's next header where the module itself reads it (its own
// extent, found as above), so that the module reads each from its text start
// to its end-of-text record. The walk must call every one a document, with
// no finding, and find the module's font table.
TEST(RecordWalk, EveryDocumentTheModuleReadsWholeIsADocument) {
    std::mt19937 random(7);
    const hostcore::Entries entries = hostcore::EntriesFromTable(&VwGetRtns);
    convert::Context ctx;
    ctx.entries = &entries;
    int lines = 0, ranPast = 0;
    for (int n = 0; n < 4000; ++n) {
        Document d;
        const int records = 1 + static_cast<int>(random() % 12);
        for (int r = 0; r < records; ++r) {
            switch (random() % 7) {
            case 0: d.Empty(); break;
            case 1: d.Ruler(random() % 2 ? "L1R" : "L....T....R"); break;
            case 2: d.PageBreak(); break;
            case 3: d.Fonts({{static_cast<std::uint16_t>(random() % 9), 120}}); break;
            case 4: {  // passed over: not text, and not a command
                const std::uint16_t length = static_cast<std::uint16_t>(random() % 40);
                d.Record(length, 0x40, static_cast<std::uint8_t>(random()), Bytes(length, 'p'));
                break;
            }
            default: {
                const Line line = RandomLine(random);
                const std::int64_t extent = ModuleExtent(Document(), line);
                ASSERT_GE(extent, 1);
                static constexpr std::uint8_t kFlags[] = {0x00, 0x04, 0x10, 0x14};
                static constexpr std::uint8_t kKinds[] = {0x00, 0x10, 0xA5, 0x25};
                d.Record(line.length, kFlags[random() % 4], kKinds[random() % 4],
                         line.bytes.substr(0, static_cast<std::size_t>(extent)));
                ++lines;
                if (extent != line.length) ++ranPast;
            }
            }
        }
        d.End();
        const Bytes& b = d.bytes();
        hostcore::MemoryFile file(std::vector<std::uint8_t>(b.begin(), b.end()));
        identify::IdentifyOptions how;
        how.hash = n % 2 == 0;
        const identify::Identification id = identify::IdentifyStream(ctx, file.file(), how);
        ASSERT_EQ(id.verdict, identify::Verdict::kDocument)
            << "document " << n << ": " << (id.findings.empty() ? "" : id.findings.front().text);
        EXPECT_GE(id.records, 2u);
        // The font table the module's section scan loads.
        SectionFonts module;
        hostcore::MemoryFile again(std::vector<std::uint8_t>(b.begin(), b.end()));
        hostcore::DriveDocument(entries, again.file(), module);
        ASSERT_EQ(FontsOf(id.start), FontsOf(module.start)) << "document " << n;
    }
    EXPECT_GT(ranPast, lines / 20);
}

// A text start inside the header makes the file implausible, but the module
// takes it and its section scan still looks for the font table from there:
// the identification gives the module's answer, whatever the verdict.
TEST(RecordWalk, ATextStartInTheHeaderStillFindsTheModulesFontTable) {
    const hostcore::Entries entries = hostcore::EntriesFromTable(&VwGetRtns);
    convert::Context ctx;
    ctx.entries = &entries;
    int withFonts = 0;
    for (std::uint16_t start = 0; start < 11; ++start) {
        SCOPED_TRACE(start);
        const Bytes b = Document(start).Fonts({{3, 120}, {7, 100}}).Text("x").End().bytes();
        hostcore::MemoryFile file(std::vector<std::uint8_t>(b.begin(), b.end()));
        const identify::Identification id = identify::IdentifyStream(ctx, file.file());
        ASSERT_EQ(id.verdict, identify::Verdict::kImplausible);
        SectionFonts module;
        hostcore::MemoryFile again(std::vector<std::uint8_t>(b.begin(), b.end()));
        hostcore::DriveDocument(entries, again.file(), module);
        EXPECT_EQ(FontsOf(id.start), FontsOf(module.start));
        withFonts += !module.start.fonts.empty();
    }
    EXPECT_GT(withFonts, 0);
}

}  // namespace
