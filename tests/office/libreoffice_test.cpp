// A real office suite opens what en4 writes: LibreOffice, headless and with a
// private profile, turns every sample's package and flat file into plain
// text, whose words must be the text view's, and sets the letter as a PDF.
// A machine without LibreOffice skips this test, and says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support.h"

namespace en4test {
namespace {

namespace fs = std::filesystem;

std::string FindSoffice() {
    for (const char* p : {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice", "/usr/local/bin/soffice"}) {
        if (fs::exists(p)) return p;
    }
    return "";
}

std::vector<std::string> Words(std::string text) {
    // LibreOffice's text export starts with a byte-order mark.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(LibreOffice, OpensEverySamplesPackageAndFlatFileAndRendersTheLetter) {
    const std::string soffice = FindSoffice();
    if (soffice.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed: the office suite check is SKIPPED";
    TempDir dir;
    const std::vector<std::string> samples = {"letter", "report", "fonts", "fields"};
    std::vector<std::string> inputs;
    for (const std::string& name : samples) {
        for (const char* mode : {"odt", "fodt"}) {
            const Ran r = En4({mode, Example(name + ".ewp")});
            ASSERT_EQ(r.status, 0) << r.err;
            // Distinct names: LibreOffice names its output after the input.
            const std::string file = dir / (name + "-" + mode + "." + mode);
            WriteFile(file, r.out);
            inputs.push_back(file);
        }
    }
    RunOptions o;
    o.program = soffice;
    o.cwd = dir.path();
    o.env = {"HOME=" + dir.path()};
    const std::string profile = "-env:UserInstallation=file://" + dir.path() + "/profile";
    std::vector<std::string> args = {profile, "--headless", "--convert-to", "txt:Text", "--outdir", dir / "txt"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Ran txt = En4(args, o);
    ASSERT_EQ(txt.status, 0) << txt.err;
    for (const std::string& name : samples) {
        const std::vector<std::string> expected = Words(En4({"text", Example(name + ".ewp")}).out);
        for (const char* mode : {"odt", "fodt"}) {
            const std::string out = dir / ("txt/" + name + "-" + mode + ".txt");
            ASSERT_TRUE(fs::exists(out)) << out << "\n" << txt.out << txt.err;
            EXPECT_EQ(Words(ReadFile(out)), expected) << name << "." << mode;
        }
    }

    const Ran pdf = En4({profile, "--headless", "--convert-to", "pdf", "--outdir", dir / "pdf", dir / "letter-odt.odt"}, o);
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    const std::string bytes = ReadFile(dir / "pdf/letter-odt.pdf");
    ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u);
    // With poppler's tools at hand: one US Letter page, with the letter on it.
    if (fs::exists("/usr/bin/pdftotext") && fs::exists("/usr/bin/pdfinfo")) {
        RunOptions p;
        p.program = "/usr/bin/pdfinfo";
        const Ran info = En4({dir / "pdf/letter-odt.pdf"}, p);
        EXPECT_NE(info.out.find("612 x 792 pts (letter)"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Pages:           1"), std::string::npos) << info.out;
        p.program = "/usr/bin/pdftotext";
        const Ran text = En4({"-layout", dir / "pdf/letter-odt.pdf", "-"}, p);
        EXPECT_NE(text.out.find("Rosewood Supply Company"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("Yeast, 500 g packs"), std::string::npos) << text.out;
    }
}

}  // namespace
}  // namespace en4test
