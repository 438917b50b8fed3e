// Pages that stand where the document put them, for the case the samples do
// not hold: a tab that ends its paragraph past the right indent. The laid-out
// text goes on at the next line, where nothing follows, so no line is added;
// the HTML page gives the tab only the room left, the ODF leaves it out, and
// LibreOffice prints the next paragraph on the very next line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "docbuilder/document_builder.h"
#include "office_support.h"
#include "support.h"

namespace en4test {
namespace {

namespace fs = std::filesystem;
using docbuilder::Document;
using docbuilder::Repeat;

// Right indent at column 38; 36 columns of text, then a tab whose next
// stop (the default one at column 40) lies past it. (A line's last byte, if
// a tab, is not sent: the tab the paragraph ends with comes before it.)
Document TrailingTab() {
    Document d;
    d.Ruler("L" + Repeat(37, '-') + "R").Text("first").Text(std::string(36, 'x') + "\t\t").Text("after").End();
    return d;
}

TEST(Fidelity, ATrailingTabPastTheRightIndentAddsNoLine) {
    TempDir dir;
    WriteFile(dir / "tab.ewp", TrailingTab().bytes());
    const Ran layout = En4({"text", "--layout", dir / "tab.ewp"});
    ASSERT_EQ(layout.status, 0) << layout.err;
    EXPECT_EQ(layout.out, "first\n" + std::string(36, 'x') + "\nafter\n");

    // Two columns of room left (1.2 rem), not the ten columns to the stop.
    const Ran html = En4({"html", dir / "tab.ewp"});
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_NE(html.out.find(std::string(36, 'x') + "<span class=\"tab\" style=\"width:1.2rem\">&#9;</span></p>"),
              std::string::npos)
        << html.out;

    const Ran odt = En4({"odt", dir / "tab.ewp"});
    ASSERT_EQ(odt.status, 0) << odt.err;
    WriteFile(dir / "tab.odt", odt.out);
    const OdfDocument doc = ReadOdf(dir / "tab.odt");
    ASSERT_TRUE(doc.ok) << doc.error;
    ASSERT_EQ(doc.paragraphs.size(), 3u);
    EXPECT_EQ(doc.paragraphs[1].second, std::string(36, 'x'));

    if (!fs::exists("/usr/bin/soffice") || !fs::exists("/usr/bin/pdftotext")) {
        GTEST_SKIP() << "LibreOffice or poppler is not installed: the printed page is not checked (SKIPPED)";
    }
    RunOptions o;
    o.program = "/usr/bin/soffice";
    o.cwd = dir.path();
    o.env = {"HOME=" + dir.path()};
    const Ran pdf = En4({"-env:UserInstallation=file://" + dir.path() + "/profile", "--headless", "--convert-to",
                         "pdf", "--outdir", dir.path(), dir / "tab.odt"},
                        o);
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    RunOptions p;
    p.program = "/usr/bin/pdftotext";
    const Ran bbox = En4({"-bbox", dir / "tab.pdf", "-"}, p);
    ASSERT_EQ(bbox.status, 0) << bbox.err;
    // Each word's top: the lines are evenly spaced, with no blank one.
    std::vector<double> tops;
    for (std::size_t at = bbox.out.find("<word "); at != std::string::npos; at = bbox.out.find("<word ", at + 1)) {
        const std::size_t y = bbox.out.find("yMin=\"", at);
        if (y != std::string::npos) tops.push_back(std::atof(bbox.out.c_str() + y + 6));
    }
    ASSERT_EQ(tops.size(), 3u) << bbox.out;
    EXPECT_NEAR(tops[2] - tops[1], tops[1] - tops[0], 1.0) << bbox.out;
}

// The report's outline headings hang from their indent and reach it with
// two tabs, through the stop half an inch left of it: that stop is written
// at its negative position from the indent, as LibreOffice reads stops. The
// monospaced face is declared with its metric-compatible fallback, in the
// package and the flat file.
TEST(Fidelity, StopsLeftOfTheIndentAndTheMonospacedFaceAreWritten) {
    TempDir dir;
    for (const char* mode : {"odt", "fodt"}) {
        SCOPED_TRACE(mode);
        const Ran r = En4({mode, Example("report.ewp")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string file = dir / (std::string("report.") + mode);
        WriteFile(file, r.out);
        const OdfDocument doc = ReadOdf(file);
        ASSERT_TRUE(doc.ok) << doc.error;
        const std::string heading = doc.ParagraphWith("Purpose of this report");
        EXPECT_NE(heading.find("fo:margin-left=1.0000in"), std::string::npos) << heading;
        EXPECT_NE(heading.find("fo:text-indent=-1.0000in"), std::string::npos) << heading;
        EXPECT_NE(heading.find("tab-stops=left@-0.5000in,left@0.0000in,left@0.5000in"), std::string::npos) << heading;
        // The outline, as the navigator lists it: text:h at its level.
        EXPECT_NE(heading.find("outline-level=2"), std::string::npos) << heading;
        EXPECT_NE(doc.ParagraphWith("Introduction").find("outline-level=1"), std::string::npos);
        EXPECT_EQ(doc.ParagraphWith("Figures come from").find("outline-level"), std::string::npos);
    }
    const std::string flat = En4({"fodt", Example("report.ewp")}).out;
    // One family, so that a DOCX names a font Word has.
    EXPECT_NE(flat.find("<office:font-face-decls><style:font-face style:name=\"Courier New\" svg:font-family=\"'Courier "
                        "New'\" style:font-family-generic=\"modern\" style:font-pitch=\"fixed\"/></office:font-face-decls>"),
              std::string::npos);
}

}  // namespace
}  // namespace en4test
