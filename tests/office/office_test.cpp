// The office modes: the ODF package and flat file libodfgen writes for each
// sample, read back as an office suite reads them; the formatting that must
// survive; hostile text; reproducible packages; rejected and cut documents;
// the terminal guard; batch conversion; the raw listing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docbuilder/document_builder.h"
#include "office_support.h"
#include "support.h"

namespace en4test {
namespace {

namespace fs = std::filesystem;

const char* const kSamples[] = {"letter", "report", "fonts", "fields"};

// en4 MODE FILE into dir/name; the run's result.
Ran Convert(const std::string& mode, const std::string& input, const std::string& output) {
    Ran r = En4({mode, input});
    WriteFile(output, r.out);
    return r;
}

// The text view's lines, which every office view must hold in its paragraphs.
std::vector<std::string> TextLines(const std::string& input) {
    const Ran r = En4({"text", input});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = r.out.find('\n', from)) != std::string::npos; from = at + 1) {
        std::string line = r.out.substr(from, at - from);
        for (char& c : line) {
            if (c == '\f') c = ' ';
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ParagraphTexts(const OdfDocument& d) {
    std::vector<std::string> out;
    for (const auto& p : d.paragraphs) out.push_back(p.second);
    return out;
}

TEST(En4Office, SamplesAreWellFormedPackagesAndFlatFilesWithTheTextOfTheTextView) {
    TempDir dir;
    for (const char* name : kSamples) {
        SCOPED_TRACE(name);
        const std::string input = Example(std::string(name) + ".ewp");
        ASSERT_EQ(Convert("odt", input, dir / "p.odt").status, 0);
        ASSERT_EQ(Convert("fodt", input, dir / "f.fodt").status, 0);
        const OdfDocument odt = ReadOdf(dir / "p.odt");
        ASSERT_TRUE(odt.ok) << odt.error;
        const std::vector<std::pair<std::string, std::string>> members = {
            {"mimetype", "stored"}, {"content.xml", "deflated"}, {"styles.xml", "deflated"},
            {"meta.xml", "deflated"}, {"META-INF/manifest.xml", "deflated"}};
        EXPECT_EQ(odt.members, members);
        EXPECT_EQ(odt.mimetype, "application/vnd.oasis.opendocument.text");
        // The stored mimetype is readable at its fixed place, as the ODF
        // packaging rules want for file-type detection.
        EXPECT_EQ(ReadFile(dir / "p.odt").substr(30, 47), "mimetypeapplication/vnd.oasis.opendocument.text");
        const OdfDocument flat = ReadOdf(dir / "f.fodt");
        ASSERT_TRUE(flat.ok) << flat.error;
        // A page break starts a paragraph of its own in ODF; otherwise one
        // paragraph per line of the text view, with the same characters.
        std::vector<std::string> lines = TextLines(input);
        std::vector<std::string> paras = ParagraphTexts(odt);
        for (std::string& l : lines) {
            while (!l.empty() && l.front() == ' ') l.erase(0, 1);
        }
        for (std::string& l : paras) {
            while (!l.empty() && l.front() == ' ') l.erase(0, 1);
        }
        std::erase(lines, "");
        std::erase(paras, "");
        EXPECT_EQ(paras, lines);
        EXPECT_EQ(ParagraphTexts(flat), ParagraphTexts(odt));
    }
}

TEST(En4Office, TheSamplesFormattingIsInTheStyles) {
    TempDir dir;
    auto read = [&](const char* name) {
        EXPECT_EQ(Convert("odt", Example(std::string(name) + ".ewp"), dir / name).status, 0);
        return ReadOdf(dir / name);
    };
    const OdfDocument letter = read("letter");
    EXPECT_NE(letter.SpanWith("March 1").find("fo:font-weight=bold"), std::string::npos);
    EXPECT_NE(letter.SpanWith("Friday morning").find("style:text-underline-type=single"), std::string::npos);
    EXPECT_NE(letter.SpanWith("Rosewood").find("style:font-name=Courier New"), std::string::npos);
    // The price column's decimal stop, 5 inches in; the columns' left stop.
    EXPECT_NE(letter.ParagraphWith("18.50").find("tab-stops=left@3.0000in,char@5.0000in ."), std::string::npos);
    EXPECT_NE(letter.ParagraphWith("Rosewood").find("fo:margin-right=1.0000in"), std::string::npos);

    const OdfDocument report = read("report");
    EXPECT_NE(report.ParagraphWith("QUARTERLY REPORT").find("fo:text-align=center"), std::string::npos);
    EXPECT_NE(report.ParagraphWith("Appendix").find("fo:break-before=page"), std::string::npos);
    EXPECT_EQ(report.ParagraphWith("QUARTERLY REPORT").find("fo:break-before"), std::string::npos);

    const OdfDocument fonts = read("fonts");
    EXPECT_NE(fonts.SpanWith("italic").find("fo:font-style=italic"), std::string::npos);
    EXPECT_NE(fonts.SpanWith("struck out").find("style:text-line-through-type=single"), std::string::npos);
    EXPECT_NE(fonts.SpanWith("A heading in eighteen").find("fo:font-size=18.0000pt"), std::string::npos);
    bool sub = false;
    bool super = false;
    for (const auto& [props, text] : fonts.spans) {
        sub = sub || (text == "2" && props.find("style:text-position=sub") != std::string::npos);
        super = super || (text == "2" && props.find("style:text-position=super") != std::string::npos);
    }
    EXPECT_TRUE(sub && super);
}

TEST(En4Office, HostileTextAndNamesStayTextInWellFormedXml) {
    TempDir dir;
    docbuilder::Bytes controls;
    for (int b = 0; b < 0x20; ++b) {
        if (b != docbuilder::kTab) controls.push_back(static_cast<char>(b));
    }
    docbuilder::Document d;
    d.Text("<tag a=\"1\"> & &amp; ]]> </text:p>").Text("ctl[" + controls + "]").Text("  two  spaces").End();
    const std::string input = dir / "<x> & \"q\".ewp";
    WriteFile(input, d.bytes());
    const std::vector<std::string> lines = TextLines(input);
    for (const char* mode : {"odt", "fodt"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Convert(mode, input, dir / "out").status, 0);
        const OdfDocument doc = ReadOdf(dir / "out");
        ASSERT_TRUE(doc.ok) << doc.error;
        // Exactly the characters of the text view, runs of spaces included.
        EXPECT_EQ(ParagraphTexts(doc), lines);
    }
    const std::string flat = ReadFile(dir / "out");
    EXPECT_NE(flat.find("<dc:title>&lt;x&gt; &amp; \"q\".ewp</dc:title>"), std::string::npos);
    for (char c : flat) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_FALSE(u < 0x20 && u != '\n' && u != '\t' && u != '\r') << "control byte " << int(u);
    }
}

TEST(En4Office, ARunOfSpacesIsOneCountedElementAndKeepsEverySpace) {
    TempDir dir;
    docbuilder::Document d;
    d.Text("a" + std::string(200, ' ') + "b");                      // after a character
    d.Text(docbuilder::Spaces(5) + "lead");                          // at the paragraph's start
    d.Text(std::string(1, docbuilder::kTab) + "   after tab");       // after a tab
    d.Text("x " + docbuilder::Attr(docbuilder::kBold) + "  y z");    // across a change of style
    const std::string input = dir / "spaces.ewp";
    WriteFile(input, d.End().bytes());
    const std::vector<std::string> lines = TextLines(input);
    for (const char* mode : {"odt", "fodt"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Convert(mode, input, dir / "out").status, 0);
        const OdfDocument doc = ReadOdf(dir / "out");
        ASSERT_TRUE(doc.ok) << doc.error;
        EXPECT_EQ(ParagraphTexts(doc), lines);
    }
    const std::string flat = ReadFile(dir / "out");
    EXPECT_NE(flat.find("a <text:s text:c=\"199\"/>b"), std::string::npos);
    EXPECT_NE(flat.find("<text:s text:c=\"5\"/>lead"), std::string::npos);
    EXPECT_NE(flat.find("<text:s text:c=\"3\"/>after tab"), std::string::npos);
    EXPECT_NE(flat.find("<text:s text:c=\"2\"/>y z"), std::string::npos);
    EXPECT_EQ(flat.find("<text:s/><text:s/>"), std::string::npos);
}

// Small documents that ask for far more than a small budget. The office
// views write their body XML to a temporary file as it comes: its bound is
// the output's (--max-output); a run of spaces is one counted element and
// fits, and so does a row of tabs, cut to what a line takes. The raw
// listing's bound is its output too.
// Font changes a span does not show (another number, the same size) go on
// in the span that is open; a change of size, or an attribute, opens one.
TEST(En4Office, RunsThatLookTheSameAreOneSpan) {
    TempDir dir;
    docbuilder::Document d;
    d.Fonts({{1, 120}, {2, 120}, {3, 100}});
    d.Text(docbuilder::FontChange(0) + "ab" + docbuilder::FontChange(1) + "cd" + docbuilder::FontChange(0) + "ef" +
           docbuilder::FontChange(2) + "gh" + docbuilder::FontChange(1) + "ij" + docbuilder::Attr(docbuilder::kBold) +
           "kl");
    const std::string input = dir / "fonts.ewp";
    WriteFile(input, d.End().bytes());
    const Ran r = En4({"fodt", input});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> spans;  // the text of each span
    for (std::size_t at = r.out.find("<text:span "); at != std::string::npos; at = r.out.find("<text:span ", at)) {
        at = r.out.find('>', at) + 1;
        spans.push_back(r.out.substr(at, r.out.find('<', at) - at));
    }
    EXPECT_EQ(spans, (std::vector<std::string>{"abcdef", "gh", "ij", "kl"})) << r.out;
}

TEST(En4Office, HostileKindsStopAtTheOutputBudgetWithTheFileAndTheBoundNamed) {
    TempDir dir;
    const struct {
        const char* name;
        docbuilder::Bytes run;
        bool odfFits;
        bool rawFits;
    } kinds[] = {
        {"tabruns", docbuilder::Repeat(255, docbuilder::kTab), true, true},  // a row keeps what a line takes
        {"spaceruns", docbuilder::Spaces(255), true, false},
        {"repeatruns", docbuilder::Repeat(255, 'x'), false, false},
    };
    for (const auto& kind : kinds) {
        docbuilder::Bytes body;
        for (int i = 0; i < 1000; ++i) body += kind.run;
        const std::string input = dir / (std::string(kind.name) + ".ewp");
        WriteFile(input, docbuilder::Document().Text(body, docbuilder::LineEnd::kSoft).End().bytes());
        for (const char* mode : {"odt", "fodt"}) {
            SCOPED_TRACE(std::string(kind.name) + " " + mode);
            const Ran r = En4({mode, "--max-output", "128K", input});
            if (kind.odfFits) {
                EXPECT_EQ(r.status, 0) << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "en4: " + input + ": the ODF XML exceeds the work budget of 128 KiB\n");
            EXPECT_TRUE(r.out.empty());  // the file is written when the document is over
            EXPECT_EQ(En4({mode, "--max-output", "0", input}).status, 0);
        }
        SCOPED_TRACE(std::string(kind.name) + " raw");
        const Ran raw = En4({"raw", "--max-output", "64K", input});
        if (kind.rawFits) {
            EXPECT_EQ(raw.status, 0) << raw.err;
            continue;
        }
        EXPECT_EQ(raw.status, 1);
        EXPECT_EQ(raw.err, "en4: " + input + ": the listing exceeds the work budget of 64 KiB\n");
        // The listing's bound counts calls, an estimate of their lines.
        EXPECT_LE(raw.out.size(), 2 * 64 * 1024u);
    }
}

// What the office views keep in memory is a style for each distinct
// paragraph format and span style: a document of a new ruler for every
// paragraph passes a small --max-memory, and nothing is written.
TEST(En4Office, StylesPastTheMemoryBudgetStopTheDocument) {
    TempDir dir;
    docbuilder::Document d;
    for (int i = 0; i < 300; ++i) {
        d.Ruler("L" + docbuilder::Repeat(1 + i % 60, '-') + "T" + docbuilder::Repeat(1 + i / 60, '-') + "T---R");
        d.Text("a paragraph of its own format");
    }
    const std::string input = dir / "rulers.ewp";
    WriteFile(input, d.End().bytes());
    for (const char* mode : {"odt", "fodt"}) {
        SCOPED_TRACE(mode);
        const Ran r = En4({mode, "--max-memory", "16K", input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "en4: " + input + ": the memory the office view holds for its styles exceeds the "
                                           "work budget of 16 KiB\n");
        EXPECT_TRUE(r.out.empty());
        const Ran whole = En4({mode, input});
        EXPECT_EQ(whole.status, 0) << whole.err;
    }
}

// The body waits in $TMPDIR: a temporary folder too small for it fails the
// document with the cause named and nothing written, and one that takes it
// is left as it was found.
TEST(En4Office, TheBodyWaitsInTheTemporaryFolderAndAFullOneFailsTheDocument) {
    TempDir dir;
    // 256 KB of text that does not pack: the package's body waits in the
    // temporary folder deflated, the flat file's as XML, and each is more
    // than the 64 KiB folder below takes.
    docbuilder::Document d;
    std::uint32_t x = 1;
    for (int line = 0; line < 4096; ++line) {
        docbuilder::Bytes text;
        for (int k = 0; k < 64; ++k) {
            x = x * 1103515245u + 12345u;
            text += static_cast<char>('a' + (x >> 16) % 26);
        }
        d.Text(text);
    }
    const std::string input = dir / "text.ewp";
    WriteFile(input, d.End().bytes());
    const std::string tmp = dir / "tmp";
    fs::create_directory(tmp);
    RunOptions o;
    o.env = {"TMPDIR=" + tmp};
    for (const char* mode : {"odt", "fodt"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(En4({mode, input}, o).status, 0);
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    o.inChild = [tmp] { return MountTmpfs(tmp.c_str(), "size=64k"); };
    for (const char* mode : {"odt", "fodt"}) {
        SCOPED_TRACE(mode);
        const Ran r = En4({mode, input}, o);
        if (r.status == 125) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "en4: " + input + ": cannot write the temporary file: No space left on device\n");
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(En4Office, PackagesAreTheSameBytesRunToRunWithSourceDateEpoch) {
    TempDir dir;
    const std::string first = En4({"odt", Example("fields.ewp")}).out;
    usleep(1100 * 1000);  // across a second, and a zip time stamp's two
    const std::string second = En4({"odt", Example("fields.ewp")}).out;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    RunOptions other;
    other.env = {"SOURCE_DATE_EPOCH=1000000000"};
    EXPECT_NE(En4({"odt", Example("fields.ewp")}, other).out, first);
}

TEST(En4Office, ARejectedDocumentWritesNoPackageAndACutOneWhatWasRead) {
    TempDir dir;
    WriteFile(dir / "other.ewp", "PK\x03\x04 not a word processor document at all");
    for (const char* mode : {"odt", "fodt", "raw"}) {
        const Ran r = En4({mode, dir / "other.ewp"});
        EXPECT_EQ(r.status, 4) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_NE(r.err.find("other.ewp: not an Enable Word Processor 4.x document"), std::string::npos);
    }
    const Ran batch = En4({"odt", "-o", dir / "out", dir / "other.ewp"});
    EXPECT_EQ(batch.status, 0);
    EXPECT_NE(batch.out.find("skipped 1"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    const std::string letter = ReadFile(Example("letter.ewp"));
    WriteFile(dir / "cut.ewp", letter.substr(0, letter.size() / 2));
    ASSERT_EQ(Convert("odt", dir / "cut.ewp", dir / "cut.odt").status, 0);
    const OdfDocument cut = ReadOdf(dir / "cut.odt");
    ASSERT_TRUE(cut.ok) << cut.error;
    EXPECT_EQ(ParagraphTexts(cut), TextLines(dir / "cut.ewp"));
}

TEST(En4Office, APackageIsNeverWrittenToATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    TempDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        const int t = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(t, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const std::string program = OutDir() + "/en4";
        const std::string input = Example("letter.ewp");
        execl(program.c_str(), program.c_str(), "odt", input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(ReadFile(dir / "err").find("terminal"), std::string::npos);
}

TEST(En4Office, BatchWritesAPackageOrFlatFilePerDocument) {
    TempDir dir;
    for (const char* mode : {"odt", "fodt"}) {
        SCOPED_TRACE(mode);
        const std::string out = dir / mode;
        const Ran r = En4({mode, "-o", out, "-j", "2", SourceDir() + "/examples"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("converted 4, skipped 2, failed 0"), std::string::npos) << r.out;
        for (const char* name : kSamples) {
            const OdfDocument doc = ReadOdf(out + "/" + name + "." + mode);
            EXPECT_TRUE(doc.ok) << name << ": " << doc.error;
        }
        // Nothing else (the sources beside the samples are no documents), and
        // no temporary file is left behind.
        int files = 0;
        for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file();
        EXPECT_EQ(files, 4);
    }
}

TEST(En4Office, RawListsTheCallsAndWritesToStandardOutputOnly) {
    const Ran r = En4({"raw", Example("letter.ewp")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("setDocumentMetaData(dc:title: letter.ewp", 0), 0u);
    EXPECT_NE(r.out.find("openPageSpan(fo:margin-bottom: 1.0000in, fo:margin-left: 0.5000in, fo:margin-right: "
                         "0.5000in, fo:margin-top: 1.0000in, fo:page-height: 11.0000in, fo:page-width: 8.5000in)"),
              std::string::npos);
    EXPECT_NE(r.out.find("insertText(text: Rosewood Supply Company)"), std::string::npos);
    EXPECT_NE(r.out.find("endDocument()"), std::string::npos);
    TempDir dir;
    EXPECT_EQ(En4({"raw", "-o", dir.path(), Example("letter.ewp")}).status, 2);
}

}  // namespace
}  // namespace en4test
