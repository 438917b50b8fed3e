// The work budget through en4: small hostile documents (tab runs, space
// runs, repeat runs) in every core mode either fit the bound or stop at it
// with exit 1 and a message naming the file and the bound, and nothing past
// the bound is written; the compact forms keep what the output says.
#include <gtest/gtest.h>

#include "convert/tab_layout.h"
#include "docbuilder/document_builder.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Document;
using docbuilder::LineEnd;

struct Hostile {
    const char* name;
    docbuilder::Bytes run;  // repeated into a few kilobytes of one paragraph
};

// Each of these bodies is some 3 KiB of input and hundreds of thousands of
// cells, far past the small bound the test sets.
const Hostile kHostile[] = {
    {"tabruns", docbuilder::Repeat(255, docbuilder::kTab)},
    {"spaceruns", docbuilder::Spaces(255)},
    {"repeatruns", docbuilder::Repeat(255, 'x')},
};

std::string HostileDocument(const docbuilder::Bytes& run) {
    docbuilder::Bytes body;
    for (int i = 0; i < 1000; ++i) body += run;
    return Document().Text("before").Text(body, LineEnd::kSoft).Text("after").End().bytes();
}

constexpr std::size_t kBound = 64 * 1024;

TEST(En4Budget, HostileKindsInEveryModeFitTheBoundOrStopAtIt) {
    TempDir dir;
    for (const Hostile& h : kHostile) {
        const std::string file = dir / (std::string(h.name) + ".ewp");
        WriteFile(file, HostileDocument(h.run));
        for (const char* mode : {"trace", "text", "layout", "html", "md", "json"}) {
            SCOPED_TRACE(std::string(h.name) + " " + mode);
            const Ran r = En4({mode, "--max-output", "64K", file});
            EXPECT_LE(r.out.size(), kBound);
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "en4: " + file + ": the output exceeds the work budget of 64 KiB\n");
            }
            // Without a bound the same document converts whole.
            const Ran whole = En4({mode, "--max-output", "0", file});
            EXPECT_EQ(whole.status, 0) << whole.err;
            if (r.status == 0) {
                EXPECT_TRUE(r.out == whole.out);
            } else {
                EXPECT_GT(whole.out.size(), kBound);
            }
        }
    }
}

TEST(En4Budget, ADocumentWithinTheBoundIsWholeAndTheBoundIsExact) {
    const std::string file = Example("letter.ewp");
    const Ran whole = En4({"html", file});
    ASSERT_EQ(whole.status, 0);
    const std::string exact = std::to_string(whole.out.size());
    EXPECT_TRUE(En4({"html", "--max-output", exact, file}).out == whole.out);
    const Ran less = En4({"html", "--max-output", std::to_string(whole.out.size() - 1), file});
    EXPECT_EQ(less.status, 1);
    EXPECT_NE(less.err.find("the output exceeds the work budget of " + std::to_string(whole.out.size() - 1) + " bytes"),
              std::string::npos)
        << less.err;
}

TEST(En4Budget, SizesThatAreNoneAreUsageErrors) {
    const std::string file = Example("letter.ewp");
    for (const char* bad : {"", "x", "-1", "12X", "1.5M", "1 M", "99999999999999999999", "17179869184G"}) {
        SCOPED_TRACE(bad);
        for (const char* option : {"--max-output", "--max-memory"}) {
            const Ran r = En4({"text", option, bad, file});
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(std::string(option) + " needs a size"), std::string::npos) << r.err;
        }
    }
    for (const char* good : {"0", "100K", "3M", "2G", "512KiB", "1000000"}) {
        EXPECT_EQ(En4({"text", "--max-output", good, "--max-memory", good, file}).status, 0) << good;
    }
    const Ran info = En4({"info", "--max-output", "1M", file});
    EXPECT_EQ(info.status, 2);
    EXPECT_NE(info.err.find("are for the modes that convert documents"), std::string::npos) << info.err;
    const Ran help = En4({"--help"});
    EXPECT_NE(help.out.find("--max-output SIZE"), std::string::npos);
    EXPECT_NE(help.out.find("--max-memory SIZE"), std::string::npos);
}

TEST(En4Budget, ConsecutiveTabsAreOneSpanAndOneCountedItem) {
    TempDir dir;
    const std::string file = dir / "tabs.ewp";
    docbuilder::Bytes body = "a";
    body += std::string(3, docbuilder::kTab);
    body += "b";
    body += docbuilder::kTab;
    body += "c";
    body += docbuilder::Repeat(255, docbuilder::kTab);
    WriteFile(file, Document().Ruler("L----T----T----T----T---------R").Text(body).End().bytes());
    const Ran html = En4({"html", file});
    ASSERT_EQ(html.status, 0) << html.err;
    // Three tabs one span, wide to the third stop; a tab character for each.
    EXPECT_NE(html.out.find("a<span class=\"tab\" style=\"width:"), std::string::npos);
    EXPECT_NE(html.out.find("\">&#9;&#9;&#9;</span>b<span class=\"tab\" style=\"width:"), std::string::npos) << html.out;
    EXPECT_NE(html.out.find("\">&#9;</span>c<span"), std::string::npos);
    // Of the repeat run's 255 tabs in a row, those a line can take.
    std::string run;
    for (std::size_t i = 0; i < convert::kMostTabsInARow; ++i) run += "&#9;";
    EXPECT_NE(html.out.find("\">" + run + "</span></p>"), std::string::npos);
    const Ran json = En4({"json", file});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("{\"text\": \"a\"}, {\"tab\": true, \"count\": 3}, {\"text\": \"b\"}, {\"tab\": true}, "
                            "{\"text\": \"c\"}, {\"tab\": true, \"count\": " +
                            std::to_string(convert::kMostTabsInARow) + "}]"),
              std::string::npos)
        << json.out;
}

}  // namespace
}  // namespace en4test
