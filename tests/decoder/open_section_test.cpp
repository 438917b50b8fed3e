// Opening a document: the header check, the file identity, the text start,
// and the font table that the section loads.
#include <gtest/gtest.h>

#include <cstring>

#include "hostcore/trace_writer.h"
#include "trace_support.h"

namespace dectest {
namespace {

TEST(Open, RejectsHeadersWithoutTheFiveZeroBytes) {
    const Bytes good = Document().Text("ok").End().bytes();
    for (int at = 6; at <= 10; ++at) {
        SCOPED_TRACE(at);
        Bytes bad = good;
        bad[static_cast<std::size_t>(at)] = 1;
        hostcore::TraceWriter trace;
        const hostcore::DriveResult result = Drive(bad, trace);
        EXPECT_EQ(result.status, hostcore::DriveStatus::kNotThisFormat);
        EXPECT_EQ(trace.text(), "> VwStreamOpen 11\n");
        // The file identity is filled all the same.
        EXPECT_EQ(result.identity.fileType, 120u);
        EXPECT_EQ(result.identity.typeFlags, 0x00010100u);
        EXPECT_STREQ(result.identity.formatName, "Enable Word Processor 4.x");
    }
    for (std::size_t size : {0, 5, 10}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Trace(good.substr(0, size)), "> VwStreamOpen 11\n");
    }
    // Bytes 0 to 2 and 5 are not looked at.
    Bytes other = good;
    other[0] = other[1] = other[2] = other[5] = '\x7F';
    EXPECT_EQ(Trace(other), Opened() + FreshRead() + Chars("ok") + Break() + EndOfText());
}

TEST(Open, TextStart) {
    hostcore::TraceWriter trace;
    const hostcore::DriveResult result = Drive(Document(0x0100).Text("ok").End().bytes(), trace);
    EXPECT_EQ(result.afterSection.savedPos, 256);
    EXPECT_EQ(result.afterSection.attrs, 0x10);
    EXPECT_EQ(result.afterSection.align, 1);
    EXPECT_EQ(trace.text(), Opened() + FreshRead() + Chars("ok") + Break() + EndOfText());
    // A text start of 0x8000 or more is a negative position: nothing is read
    // there, and the document ends at once.
    Bytes far = Document().Text("ok").End().bytes();
    far[3] = 0x00;
    far[4] = '\x80';
    hostcore::TraceWriter farTrace;
    EXPECT_EQ(Drive(far, farTrace).afterSection.savedPos, -32768);
    EXPECT_EQ(farTrace.text(), Opened() + FreshRead() + EndOfText());
}

// Each font change in the line after the table shows one loaded entry.
std::string FontLine(std::initializer_list<int> indices) {
    Bytes body = Raw({0xFF});
    for (int i : indices) body += docbuilder::FontChange(static_cast<std::uint8_t>(i));
    return TextRecord(0x04, 0, body + "ok");
}

std::string Fonts(std::initializer_list<std::pair<int, int>> sent) {
    std::string out;
    for (auto [number, size] : sent) out += FontNumber(number) + FontSize(size);
    return out;
}

std::string Expect(const std::string& calls) { return Opened() + FreshRead() + calls + Chars("ok") + Break() + EndOfText(); }

TEST(Section, FontSizesAreDividedByTenTowardZero) {
    const Document doc = Document().Fonts({{0, 0}, {1, 125}, {2, -125}, {3, 129}, {4, -9}, {65535, 32767}, {6, -32768}});
    EXPECT_EQ(Trace(Document(doc).Append(FontLine({1, 2, 3, 4, 5, 6})).End()),
              Expect(Fonts({{1, 12}, {2, 65524}, {3, 12}, {4, 0}, {65535, 3276}, {6, 62260}})));
}

TEST(Section, LoadsAtMost99Entries) {
    std::vector<docbuilder::Font> entries;
    for (int i = 0; i < 150; ++i) entries.push_back({static_cast<std::uint16_t>(1000 + i), static_cast<std::int16_t>(10 * i)});
    EXPECT_EQ(Trace(Document().Fonts(entries).Append(FontLine({1, 98, 99, 100})).End()),
              Expect(Fonts({{1001, 1}, {1098, 98}})));
}

TEST(Section, EntryCountsOfZeroOrLessLoadNothingAndEndTheScan) {
    for (std::int16_t count : {0, -3}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(Trace(Document().FontTable(count, {{7, 70}, {8, 80}}).Fonts({{9, 90}, {10, 100}}).Append(FontLine({1})).End()),
                  Expect(Fonts({{0, 0}})));
    }
    // A count below the entries present loads only the counted ones.
    EXPECT_EQ(Trace(Document().FontTable(1, {{7, 70}, {8, 80}}).Append(FontLine({1, 0})).End()), Expect(Fonts({{0, 0}, {7, 7}})));
}

TEST(Section, FindsTheFirstFontTableRecord) {
    auto table = [](int flags, int marker, std::size_t length, std::uint16_t number) {
        Bytes body = Raw({0, 0, marker, 0, 0, 1, 0});  // one entry
        docbuilder::PutU16(body, number);
        body += Raw({0, 0, 100, 0}) + Bytes(7, '\0');
        body.resize(length, '\0');
        return TextRecord(static_cast<std::uint8_t>(flags), 0, body);
    };
    // The line changes to entry 1 (never loaded) and back to entry 0.
    const std::string loaded21 = Fonts({{0, 0}, {21, 10}});
    struct Case {
        const char* name;
        Bytes records;
        std::string calls;
    };
    const std::vector<Case> cases = {
        {"after a text record", FontLine({}) + table(0x80, 9, 20, 21), Chars("ok") + Break()},
        {"a body of 15 is passed over", table(0x80, 9, 15, 31) + table(0x80, 9, 20, 21), ""},
        {"another marker is passed over", table(0x80, 8, 20, 31) + table(0x80, 9, 20, 21), ""},
        {"bit 0x80 clear is passed over", table(0x40, 9, 20, 31) + table(0x80, 9, 20, 21), ""},
        {"flags 0x90 is a table", table(0x90, 9, 20, 21) + table(0x80, 9, 20, 31), ""},
        {"only the first table", table(0x80, 9, 20, 21) + table(0x80, 9, 20, 31), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trace(Document().Append(c.records).Append(FontLine({1, 0})).End()), Expect(c.calls + loaded21));
    }
    // No table before the end-of-text record: the entries stay 0.
    EXPECT_EQ(Trace(Document().Append(FontLine({1})).End().Fonts({{5, 50}, {6, 60}})), Expect(Fonts({{0, 0}})));
}

// A table cut short by the end of the file keeps the entries read whole;
// the section returns the stream to the text start all the same.
TEST(Section, TruncatedFontTable) {
    Document doc;
    doc.Append(FontLine({1, 2}));
    const Bytes full = RecordsOf(Document(0).Fonts({{7, 70}, {8, 80}, {9, 90}}));
    const std::size_t entry2 = 4 + 7 + 2 * 13;
    for (std::size_t cut : {entry2 + 2, entry2 + 5, entry2 + 6}) {
        SCOPED_TRACE(cut);
        const std::string loaded = cut == entry2 + 6 ? Fonts({{8, 8}, {9, 9}}) : Fonts({{8, 8}, {0, 0}});
        EXPECT_EQ(Trace(Document(doc).Append(full.substr(0, cut))),
                  Opened() + FreshRead() + loaded + Chars("ok") + Break() + EndOfText());
    }
}

}  // namespace
}  // namespace dectest
