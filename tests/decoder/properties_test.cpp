// Properties over varied documents: the trace does not depend on the buffer
// size, on how many bytes each host read places, or on the 32-bit path; a
// host that stops at every paragraph break, or that also resumes each time
// in a fresh record, hears the same content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "enable4/filter/en4_filter.h"
#include "hostcore/memory_file.h"
#include "hostcore/trace_writer.h"
#include "trace_support.h"
#include "varied_documents.h"

namespace dectest {
namespace {

TEST(Properties, TraceIsTheSameForEveryBufferAndReadPattern) {
    struct Variant {
        const char* name;
        RunOptions options;
    };
    auto file = [](std::uint32_t maxPerRead, bool has64, bool allows64, std::int64_t start = 0) {
        RunOptions o;
        o.file.maxPerRead = maxPerRead;
        o.file.has64 = has64;
        o.file.allows64 = allows64;
        o.file.startPosition = start;
        return o;
    };
    auto kb = [](std::uint32_t n, RunOptions o = {}) {
        o.bufferKb = n;
        return o;
    };
    const std::vector<Variant> variants = {
        {"1 KB", kb(1)},
        {"2 KB", kb(2)},
        {"64 KB", kb(64)},
        {"one byte per read", file(1, true, true)},
        {"three bytes per read, 1 KB", kb(1, file(3, true, true))},
        {"1000 bytes per read, 2 KB", kb(2, file(1000, true, true))},
        {"no 64-bit operations", file(0, false, true)},
        {"64-bit operations refused", file(0, true, false)},
        {"32-bit path, 1 KB, seven bytes per read", kb(1, file(7, false, false))},
        {"host left at another position", kb(1, file(0, true, true, 12345))},
    };
    // Every buffer size must refill within the long document.
    ASSERT_GT(LongDocument().size(), 3u * 64 * 1024);
    for (const NamedDocument& doc : VariedDocuments()) {
        SCOPED_TRACE(doc.name);
        const std::string straight = Trace(doc.bytes);
        ASSERT_TRUE(straight.ends_with(EndOfText()));
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            EXPECT_EQ(Trace(doc.bytes, v.options), straight);
        }
    }
}

RunOptions Stopping(bool resume) {
    RunOptions o;
    o.drive.stopAtBreaks = true;
    o.drive.resume = resume;
    return o;
}

// What differs when the host stops at breaks is each new read's own start:
// it restates the format, the attributes and one-line spacing, and its
// working values start at 0, so the alignment a line end would have sent
// again after the stop is not sent; a fresh record's tab table is all zero,
// which changes tab stops and outline indents. None of that is content. The
// one difference in content: a read that begins after the break of an empty
// record starts without the outline mark that straight-through reading
// still holds there, so a short line after it can end a paragraph.
TEST(Properties, StoppingAndResumingKeepTheContent) {
    for (const NamedDocument& doc : VariedDocuments()) {
        SCOPED_TRACE(doc.name);
        std::vector<std::string> content = ContentLines(Trace(doc.bytes));
        if (!doc.breakAfterWhenStopping.empty()) {
            const std::vector<std::string> text = ContentLines(Chars(doc.breakAfterWhenStopping));
            auto at = std::search(content.begin(), content.end(), text.begin(), text.end());
            ASSERT_NE(at, content.end());
            content.insert(at + static_cast<std::ptrdiff_t>(text.size()), "SOBreakOut 1 0");
        }
        for (bool resume : {false, true}) {
            SCOPED_TRACE(resume ? "resume" : "stop");
            const std::string trace = Trace(doc.bytes, Stopping(resume));
            EXPECT_EQ(ContentLines(trace), content);
            EXPECT_TRUE(trace.ends_with(EndOfText()));
        }
    }
}

// The same at a smaller scale, whole traces: the stop loses the alignment
// sent again at the line end, every read restates the format with its
// attributes, and a resumed read sends the tab count it restored from a tab
// table that is all zero.
TEST(Properties, StopAndResumeTraces) {
    Document doc;
    doc.Ruler(Raw({'L', 0xF4, 9, '-', 'T', 0xF4, 10, '-', 'R'}));
    doc.Text(docbuilder::AlignRight() + "ab", LineEnd::kParagraph, docbuilder::kBold);
    doc.Empty();
    doc.Text("cd");
    doc.End();
    const std::string format = Format(0, 21, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 1440}});
    const std::string head = Opened() + FreshRead() + format + Attribute(SO_ATTR_BOLD, 1) + Align(SO_ALIGN_RIGHT) + Chars("ab") + Break();
    EXPECT_EQ(Trace(doc), head + Align(SO_ALIGN_LEFT) + Break() + Chars("cd") + Break() + EndOfText());

    const std::string restart = format + Attribute(SO_ATTR_BOLD, 1) + Spacing(240);
    EXPECT_EQ(Trace(doc, Stopping(false)), head + Stopped() + restart + Break() + Stopped() + restart + Chars("cd") +
                                               Break() + Stopped() + restart + EndOfText());

    const std::string reopen = "> VwStreamTell 0\n> VwStreamOpen 0\n> VwStreamSeek 0\n";
    const std::string fresh = Format(0, 21, SO_ALIGN_LEFT, {{0, 0, 0}}) + Attribute(SO_ATTR_BOLD, 1) + Spacing(240);
    EXPECT_EQ(Trace(doc, Stopping(true)), head + Stopped() + reopen + fresh + Break() + Stopped() + reopen + fresh +
                                              Chars("cd") + Break() + Stopped() + reopen + fresh + EndOfText());
}

// The save area carries the fonts, the current font, the strike-out state
// and a pending forced break into the fresh record.
TEST(Properties, ResumeCarriesTheSaveArea) {
    Document doc;
    doc.Fonts({{3, 100}, {4, 120}});
    doc.Text(docbuilder::FontChange(1) + docbuilder::ToggleStrike() + "ab");
    doc.ForcedBreak();
    doc.Empty();
    doc.Text(docbuilder::FontChange(1) + docbuilder::ToggleStrike() + docbuilder::FontChange(0) + "cd", LineEnd::kDecide);
    doc.End();
    const std::string reopen = "> VwStreamTell 0\n> VwStreamOpen 0\n> VwStreamSeek 0\n";
    EXPECT_EQ(Trace(doc, Stopping(true)),
              Opened() + FreshRead() + FontNumber(4) + FontSize(12) + Attribute(SO_ATTR_STRIKE, 1) + Chars("ab") + Break() +
                  Stopped() + reopen + FreshRead() + Break() + Stopped() + reopen + FreshRead() + Attribute(SO_ATTR_STRIKE, 0) +
                  FontNumber(3) + FontSize(10) + Chars("cd") + Break() + Stopped() + reopen + FreshRead() + EndOfText());
}

// The forced break is cleared before the host hears the break, so a host
// that stops there saves an area without it.
TEST(Properties, ForcedBreakIsClearedBeforeTheStop) {
    const Bytes decided = TextRecord(0x00, 0x00, Raw({0xFF}) + Bytes(60, 'w'));
    Document doc;
    doc.Ruler(Raw({0xF4, 70, '-', 'R'})).ForcedBreak().Append(decided + decided).End();
    const std::string format = Format(0, 70, SO_ALIGN_LEFT);
    const std::string words = Chars(Bytes(60, 'w'));
    EXPECT_EQ(Trace(doc), Opened() + FreshRead() + format + words + Break() + words + EndOfText());
    EXPECT_EQ(Trace(doc, Stopping(true)), Opened() + FreshRead() + format + words + Break() + Stopped() +
                                              "> VwStreamTell 0\n> VwStreamOpen 0\n> VwStreamSeek 0\n" + format +
                                              Spacing(240) + words + EndOfText());
}

// A save area altered to claim 500 tabs: the format sends the table's 60.
TEST(Properties, RestoredTabCountAboveTheTable) {
    const Bytes doc = Document().Ruler(Bytes(60, 'T')).Text("ok").End().bytes();
    hostcore::MemoryFile file(std::vector<std::uint8_t>(doc.begin(), doc.end()));
    hostcore::TraceWriter trace;
    hostcore::OutputRoutes routes(trace, false);
    En4Proc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    En4Stream* stream = nullptr;
    VwLocalUp(file.file(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    routes.Register(hostcore::EntriesFromTable(&VwGetRtns), proc);
    FileIdentity identity{};
    ASSERT_EQ(VwStreamOpen(stream, 0, 0, &identity, proc), EN4_OK);
    VwStreamSection(stream, proc);
    EXPECT_EQ(VwStreamRead(stream, proc), EN4_END_OF_TEXT);  // fills the tab table

    unsigned char saved[EN4_SAVE_SIZE];
    VwGetData(saved, proc);
    const std::uint16_t claimed = 500;
    std::memcpy(saved + offsetof(En4Save, tabCount), &claimed, sizeof claimed);
    VwSetData(saved, proc);
    VwStreamSeek(stream, proc);
    trace.Clear();
    EXPECT_EQ(VwStreamRead(stream, proc), EN4_END_OF_TEXT);
    std::vector<TabLine> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back({SO_TAB_LEFT, 0, i * 144});
    const std::string format = Format(0, 0, SO_ALIGN_LEFT, sixty);
    EXPECT_TRUE(trace.text().starts_with(format + Spacing(240) + format)) << trace.text();

    HostFile* back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    EXPECT_FALSE(routes.mismatch());
}

}  // namespace
}  // namespace dectest
