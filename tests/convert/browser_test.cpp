// The HTML page in a real browser (headless Chromium): the text after each
// tab lands on its stop whatever the font size, the page fits a narrow
// window and a wide ruler fits the window and the paper, and a page break
// starts a new printed page. The browser is part of the test set-up
// (scripts/setup.sh installs it); without it these tests fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "docbuilder/document_builder.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Document;
using docbuilder::Repeat;

constexpr const char* kChromium = "/usr/bin/chromium";

bool Installed(const char* program) { return access(program, X_OK) == 0; }

Ran Chromium(const TempDir& dir, std::vector<std::string> args) {
    std::vector<std::string> all = {"--headless",
                                    "--disable-gpu",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--hide-scrollbars",
                                    "--user-data-dir=" + (dir / "profile")};
    if (geteuid() == 0) all.push_back("--no-sandbox");  // the sandbox refuses to run as root
    all.insert(all.end(), args.begin(), args.end());
    RunOptions o;
    o.program = kChromium;
    return En4(all, o);
}

// Where a text node starts and ends on the screen, in CSS pixels.
struct Box {
    double left = -1;  // of the character at the probe's offset
    double right = -1;  // of the whole node
};

struct Probe {
    const char* name;
    const char* text;  // the whole text of one text node
    int at;            // the character whose left edge is measured
};

// Opens the page in a window of the given width and measures each probe's
// text node, and whether the page fits the window without scrolling.
std::map<std::string, Box> Measure(const TempDir& dir, const std::string& html, int width,
                                   const std::vector<Probe>& probes, bool& fits) {
    std::string script =
        "<script>\n(() => {\n"
        "  const nodes = [];\n"
        "  const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);\n"
        "  for (let n; (n = w.nextNode());) nodes.push(n);\n"
        "  const out = ['fits ' + (document.documentElement.scrollWidth <= innerWidth ? 1 : 0)];\n"
        "  const probe = (name, text, at) => {\n"
        "    const n = nodes.find(n => n.data === text);\n"
        "    if (!n) return;\n"
        "    const r = document.createRange();\n"
        "    r.setStart(n, at); r.setEnd(n, at + 1);\n"
        "    const left = r.getBoundingClientRect().left;\n"
        "    r.selectNodeContents(n);\n"
        "    out.push(name + ' ' + left + ' ' + r.getBoundingClientRect().right);\n"
        "  };\n";
    for (const Probe& p : probes) {
        script += std::string("  probe('") + p.name + "', '" + p.text + "', " + std::to_string(p.at) + ");\n";
    }
    script +=
        "  const pre = document.createElement('pre');\n"
        "  pre.id = 'probe';\n"
        "  pre.textContent = out.join('\\n');\n"
        "  document.body.append(pre);\n"
        "})();\n</script>\n";
    // The script goes at the end of the body, after the page's own content.
    std::string page = html;
    page.insert(page.rfind("</body>"), script);
    WriteFile(dir / "probe.html", page);
    const Ran r = Chromium(dir, {"--window-size=" + std::to_string(width) + ",800", "--dump-dom",
                                 "file://" + (dir / "probe.html")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Box> boxes;
    fits = false;
    const std::size_t from = r.out.find("<pre id=\"probe\">");
    if (from == std::string::npos) {
        ADD_FAILURE() << "no measurements in the page:\n" << r.out;
        return boxes;
    }
    std::istringstream lines(r.out.substr(from + 16, r.out.find("</pre>", from) - from - 16));
    std::string name;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream l(line);
        l >> name;
        if (name == "fits") {
            int f = 0;
            l >> f;
            fits = f == 1;
            continue;
        }
        Box b;
        l >> b.left >> b.right;
        boxes[name] = b;
    }
    for (const Probe& p : probes) EXPECT_TRUE(boxes.count(p.name)) << "no text node " << p.text;
    return boxes;
}

std::string Html(const std::string& file) {
    const Ran r = En4({"html", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

constexpr double kPixel = 0.5;  // how near two edges must be to line up

class En4Browser : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed(kChromium)) << kChromium << " is not installed: run scripts/setup.sh";
    }
    TempDir dir_;
};

// The letter in a window narrower than its page: the page shrinks as a
// whole, so the sender block stays on the screen and every column of the
// table still lines up.
TEST_F(En4Browser, TheLetterFitsANarrowWindowAndKeepsItsColumns) {
    bool fits = false;
    auto b = Measure(dir_, Html(Example("letter.ewp")), 420,
                     {{"item", "Item", 0},
                      {"quantity", "Quantity", 0},
                      {"q12", "12", 0},
                      {"q4", "4", 0},
                      {"q30", "30", 0},
                      {"price", "Price", 0},
                      {"p1850", "18.50", 2},
                      {"p975", "9.75", 1},
                      {"p240", "2.40", 1},
                      {"sender", "Rosewood Supply Company", 0},
                      {"addressee", "Ms. Jane Porter", 0}},
                     fits);
    EXPECT_TRUE(fits);
    const double cell = (b["quantity"].left - b["item"].left) / 30;  // the stop at column 30
    EXPECT_GT(cell, 2.0);
    EXPECT_LT(cell, 12 * 0.6 * 4 / 3 - kPixel);  // smaller than at 12 points: the page shrank
    for (const char* q : {"q12", "q4", "q30"}) EXPECT_NEAR(b[q].left, b["quantity"].left, kPixel) << q;
    // The decimal stop at column 50: the points on it, "Price" ending at it.
    const double stop = b["item"].left + 50 * cell;
    for (const char* p : {"p1850", "p975", "p240"}) EXPECT_NEAR(b[p].left, stop, kPixel) << p;
    EXPECT_NEAR(b["price"].right, stop, kPixel);
    EXPECT_NEAR(b["sender"].left - b["addressee"].left, 40 * cell, kPixel);
}

// A stop in a 24-point line is where it is in a 12-point one; a ruler wider
// than the page shrinks the page to fit the window, and the paper.
Document SizesAndAWideRuler() {
    Document d;
    d.Fonts({{1, 120}, {2, 240}})
        .Ruler("L" + Repeat(9, '-') + "T" + Repeat(99, '-') + "T" + Repeat(10, '-') + "R")  // stops 10, 110; right 121
        .Text(docbuilder::FontChange(1) + "ab\tbig")
        .Text(docbuilder::FontChange(0) + "ab\tsmall")
        .Text("a\t\t" + std::string(10, '\xDB'))  // full blocks from column 110
        .End();
    return d;
}

TEST_F(En4Browser, StopsHoldAcrossFontSizesAndAWideRulerFitsTheWindow) {
    WriteFile(dir_ / "wide.ewp", SizesAndAWideRuler().bytes());
    bool fits = false;
    auto b = Measure(dir_, Html(dir_ / "wide.ewp"), 1000, {{"big", "big", 0}, {"small", "small", 0}}, fits);
    EXPECT_NEAR(b["big"].left, b["small"].left, kPixel);
    EXPECT_TRUE(fits);  // 125 columns at 12 points would be 1200 pixels
}

// The rightmost column of the first printed page that holds ink, as a
// fraction of the page's width.
double RightmostInk(const TempDir& dir, const std::string& pdf) {
    const std::string base = dir / "page";
    RunOptions o;
    o.program = "/usr/bin/pdftoppm";
    const Ran r = En4({"-r", "30", "-gray", "-singlefile", "-f", "1", "-l", "1", pdf, base}, o);
    EXPECT_EQ(r.status, 0) << r.err << " (pdftoppm comes with poppler-utils: run scripts/setup.sh)";
    const std::string pgm = ReadFile(base + ".pgm");
    std::istringstream in(pgm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    const std::size_t at = static_cast<std::size_t>(in.tellg());
    if (magic != "P5" || w <= 0 || pgm.size() < at + static_cast<std::size_t>(w) * h) {
        ADD_FAILURE() << "not a page image";
        return 0;
    }
    int right = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = w - 1; x > right; --x) {
            if (static_cast<unsigned char>(pgm[at + static_cast<std::size_t>(y) * w + x]) < 128) right = x;
        }
    }
    return static_cast<double>(right) / w;
}

int PdfPages(const std::string& pdf) {
    RunOptions o;
    o.program = "/usr/bin/pdfinfo";
    const Ran r = En4({pdf}, o);
    EXPECT_EQ(r.status, 0) << r.err << " (pdfinfo comes with poppler-utils: run scripts/setup.sh)";
    const std::size_t at = r.out.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 6);
}

TEST_F(En4Browser, APageBreakPrintsANewPageAndAWideRulerFitsThePaper) {
    WriteFile(dir_ / "report.html", Html(Example("report.ewp")));
    Ran r = Chromium(dir_, {"--no-pdf-header-footer", "--print-to-pdf=" + (dir_ / "report.pdf"),
                            "file://" + (dir_ / "report.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PdfPages(dir_ / "report.pdf"), 2);  // the appendix after the page break

    // Cut off at the paper's edge, the blocks from column 110 would leave no
    // ink right of the middle; shrunk to fit, they end near the right margin.
    WriteFile(dir_ / "wide.ewp", SizesAndAWideRuler().bytes());
    WriteFile(dir_ / "wide.html", Html(dir_ / "wide.ewp"));
    r = Chromium(dir_, {"--no-pdf-header-footer", "--print-to-pdf=" + (dir_ / "wide.pdf"),
                        "file://" + (dir_ / "wide.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PdfPages(dir_ / "wide.pdf"), 1);
    const double ink = RightmostInk(dir_, dir_ / "wide.pdf");
    EXPECT_GT(ink, 0.75);
    EXPECT_LT(ink, 0.99);
}

}  // namespace
}  // namespace en4test
