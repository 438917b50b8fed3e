// The trace options against each other: the host-side options leave the
// trace unchanged; stopping at breaks adds a read result and a restatement
// at every paragraph break and loses only what a read does after its break;
// resuming adds the tell, reopen and seek, and restates an empty tab table.
#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

namespace en4test {
namespace {

using Lines = std::vector<std::string>;

Lines Split(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool Starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

Lines Trace(const std::string& sample, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"trace", Example(sample)};
    args.insert(args.end(), options.begin(), options.end());
    const Ran r = En4(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    return Split(r.out);
}

// What each read sends first: indents, alignment, the tab list, the
// attributes in force and one-line spacing. Returns the tab lines; i ends
// after the block. Fails the test when the block is not there.
Lines SkipRestatement(const Lines& lines, std::size_t& i) {
    Lines tabs;
    auto expect = [&](bool ok, const char* what) {
        EXPECT_TRUE(ok) << "restatement: expected " << what << " at line " << i + 1 << ": "
                        << (i < lines.size() ? lines[i] : "(end)");
        if (ok) ++i;
        return ok;
    };
    if (!expect(i < lines.size() && Starts(lines[i], "SOPropOut 13 "), "indents")) return tabs;
    if (!expect(i < lines.size() && Starts(lines[i], "SOPropOut 12 "), "alignment")) return tabs;
    if (!expect(i < lines.size() && lines[i] == "SOPropOut 21 0 0 0", "tab list start")) return tabs;
    while (i < lines.size() && Starts(lines[i], "SOTabStopOut ")) tabs.push_back(lines[i++]);
    if (!expect(i < lines.size() && lines[i] == "SOPropOut 23 0 0 0", "tab list end")) return tabs;
    while (i < lines.size() && Starts(lines[i], "SOPropOut 8 ") && lines[i].size() > 2 &&
           lines[i].compare(lines[i].size() - 4, 4, " 1 0") == 0) {
        ++i;
    }
    expect(i < lines.size() && lines[i] == "SOSpacingOut 2 240 0 0", "line spacing");
    return tabs;
}

struct Stops {
    Lines rest;                  // the trace without the stops and restatements
    std::vector<Lines> tabs;     // the tab lines restated at each stop
    int stops = 0;
};

// Takes the stop results out of a --stop-at-breaks or --resume trace.
Stops TakeStops(const Lines& lines, bool resume) {
    Stops s;
    for (std::size_t i = 0; i < lines.size();) {
        if (lines[i] != "> VwStreamRead 0") {
            s.rest.push_back(lines[i++]);
            continue;
        }
        ++s.stops;
        EXPECT_TRUE(!s.rest.empty() && s.rest.back() == "SOBreakOut 1 0") << "a stop not at a paragraph break";
        ++i;
        if (resume) {
            for (const char* entry : {"> VwStreamTell 0", "> VwStreamOpen 0", "> VwStreamSeek 0"}) {
                EXPECT_TRUE(i < lines.size() && lines[i] == entry) << "expected " << entry << " at line " << i + 1;
                if (i < lines.size() && lines[i] == entry) ++i;
            }
        }
        s.tabs.push_back(SkipRestatement(lines, i));
    }
    return s;
}

// The default trace as a read that stops at each break sees it: the line
// alignment that a read restores right after its break is not made.
Lines WithoutRestoreAfterBreak(const Lines& lines) {
    Lines out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && lines[i - 1] == "SOBreakOut 1 0" && Starts(lines[i], "SOPropOut 12 ")) continue;
        out.push_back(lines[i]);
    }
    return out;
}

int Count(const Lines& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

// What the document says, without the format calls that restatements and
// fresh records change.
Lines Content(const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) {
        for (const char* p : {"SOCharOut ", "SOSpecialOut ", "SOBreakOut ", "SOFontNumberOut ", "SOFontSizeOut "}) {
            if (Starts(l, p)) out.push_back(l);
        }
    }
    return out;
}

class En4TraceOptions : public testing::TestWithParam<const char*> {};

TEST_P(En4TraceOptions, HostSideOptionsLeaveTheTraceUnchanged) {
    const Lines plain = Trace(GetParam());
    const std::vector<std::vector<std::string>> variants = {
        {"--buffer-kb", "0"}, {"--buffer-kb", "1"},   {"--buffer-kb", "64"},
        {"--no-option"},      {"--short-reads", "1"}, {"--short-reads", "7"},
        {"--no-64"},          {"--short-reads", "3", "--no-64", "--buffer-kb", "1"},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(testing::PrintToString(v));
        EXPECT_EQ(Trace(GetParam(), v), plain);
    }
    const Lines stopping = Trace(GetParam(), {"--stop-at-breaks"});
    EXPECT_EQ(Trace(GetParam(), {"--stop-at-breaks", "--short-reads", "2", "--no-64", "--no-option"}), stopping);
}

TEST_P(En4TraceOptions, StopAtBreaksAddsAStopAndARestatementAtEveryBreak) {
    const Lines plain = Trace(GetParam());
    const Lines stopping = Trace(GetParam(), {"--stop-at-breaks"});
    const Stops s = TakeStops(stopping, false);
    EXPECT_EQ(s.stops, Count(plain, "SOBreakOut 1 0"));
    EXPECT_GT(s.stops, 0);
    EXPECT_EQ(s.rest, WithoutRestoreAfterBreak(plain));
    EXPECT_EQ(stopping.back(), "> VwStreamRead 65535");
}

TEST_P(En4TraceOptions, ResumeReopensAtEveryBreakWithAnEmptyTabTable) {
    const Lines plain = Trace(GetParam());
    const Stops stopped = TakeStops(Trace(GetParam(), {"--stop-at-breaks"}), false);
    const Lines resuming = Trace(GetParam(), {"--resume"});
    const Stops resumed = TakeStops(resuming, true);
    EXPECT_EQ(resumed.stops, stopped.stops);
    EXPECT_EQ(Content(resuming), Content(plain));
    ASSERT_EQ(resumed.tabs.size(), stopped.tabs.size());
    for (std::size_t k = 0; k < resumed.tabs.size(); ++k) {
        // As many entries as the saved count, from the fresh record's table.
        EXPECT_EQ(resumed.tabs[k], Lines(stopped.tabs[k].size(), "SOTabStopOut 0 0 0 0")) << "stop " << k + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, En4TraceOptions,
                         testing::Values("letter.ewp", "report.ewp", "fonts.ewp", "fields.ewp"));

TEST(En4Resume, ATabTableNotSavedIsRestatedAsZeroEntries) {
    // The letter's address block has one tab stop; a resumed read restates
    // it from the fresh record as a zero entry.
    const Lines resuming = Trace("letter.ewp", {"--resume"});
    EXPECT_GT(Count(resuming, "SOTabStopOut 0 0 0 0"), 0);
    EXPECT_EQ(Count(Trace("letter.ewp"), "SOTabStopOut 0 0 0 0"), 0);
}

}  // namespace
}  // namespace en4test
