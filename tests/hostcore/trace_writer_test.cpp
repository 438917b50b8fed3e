// The trace writer's blocks: with a drain, the lines reach it whole, in
// blocks of bounded size, and joined they are the trace kept without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostcore/trace_writer.h"

namespace {

void Write(hostcore::TraceWriter& t) {
    for (int i = 0; i < 118 * 256; ++i) {
        t.CharOut(i % 256);
        if (i % 1000 == 0) t.PropOut(8, -2147483647 - 1, 2147483647, i);
        if (i % 7919 == 0) t.EntryResult("VwStreamRead", static_cast<std::uint32_t>(i));
    }
    t.CharOut(-1);  // outside a byte: written as sent
    t.CharOut(300);
}

TEST(TraceWriter, BlocksJoinToTheWholeTrace) {
    hostcore::TraceWriter kept;
    Write(kept);
    const std::string whole = kept.text();
    EXPECT_TRUE(whole.starts_with("SOCharOut 0\nSOPropOut 8 -2147483648 2147483647 0\n> VwStreamRead 0\nSOCharOut 1\n"));
    EXPECT_TRUE(whole.ends_with("SOCharOut 255\nSOCharOut -1\nSOCharOut 300\n"));
    EXPECT_NE(whole.find("\nSOCharOut 9\nSOCharOut 10\n"), std::string::npos);

    std::vector<std::string> blocks;
    hostcore::TraceWriter drained([&blocks](std::string_view lines) { blocks.emplace_back(lines); });
    Write(drained);
    drained.Flush();
    EXPECT_TRUE(drained.text().empty());
    std::string joined;
    for (const std::string& b : blocks) {
        EXPECT_TRUE(b.ends_with('\n'));
        EXPECT_LE(b.size(), 64u * 1024 + 128);
        joined += b;
    }
    EXPECT_GT(blocks.size(), 4u);
    EXPECT_EQ(joined, whole);

    kept.Clear();
    EXPECT_TRUE(kept.text().empty());
    kept.CharOut('A');
    EXPECT_EQ(kept.text(), "SOCharOut 65\n");
}

}  // namespace
