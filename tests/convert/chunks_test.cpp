// The ranges of en4 json and en4 chunks, read back as a retrieval pipeline
// would (check_ranges.py: Python's json and jsonschema against the schemas
// the project installs): every paragraph's and chunk's text range cuts its
// text out of en4 text's output, and its bytes hold its words as the file
// stores them. On the samples, generated documents of each kind, and a
// paragraph too long for one chunk, and for one piece of the assembler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "docbuilder/document_builder.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Document;

class En4Ranges : public testing::Test {
protected:
    void ExpectRangesHold(const std::string& file, const std::vector<std::string>& chunkOptions) {
        std::vector<std::string> args = {SourceDir() + "/tests/convert/check_ranges.py", OutDir() + "/en4",
                                         SourceDir() + "/schema", file};
        args.insert(args.end(), chunkOptions.begin(), chunkOptions.end());
        RunOptions o;
        o.program = "/usr/bin/python3";
        const Ran r = En4(args, o);
        EXPECT_EQ(r.status, 0) << r.err;
    }

    TempDir dir;
};

// The option sets: the default, one that cuts paragraphs, one that cuts
// them small and overlaps.
const std::vector<std::vector<std::string>> kOptionSets = {
    {}, {"--max-chars", "120", "--overlap", "2"}, {"--max-chars", "25", "--overlap", "1"}};

TEST_F(En4Ranges, SamplesAndGeneratedDocumentsPointWhereTheySay) {
    std::vector<std::string> files;
    for (const char* name : {"letter", "report", "fonts", "fields"}) files.push_back(Example(std::string(name) + ".ewp"));
    // The benchmarks' generator, where the build has the benchmarks.
    const std::string generator = OutDir() + "/../bench/make_document";
    for (const char* kind : {"plain", "escapes", "rulers", "paragraphs"}) {
        if (access(generator.c_str(), X_OK) != 0) break;
        RunOptions o;
        o.program = generator;
        const std::string file = dir / (std::string(kind) + ".ewp");
        ASSERT_EQ(En4({kind, "0.02", file}, o).status, 0) << kind;
        files.push_back(file);
    }
    for (const std::string& file : files) {
        for (const auto& options : kOptionSets) {
            SCOPED_TRACE(file + (options.empty() ? "" : " " + options[1]));
            ExpectRangesHold(file, options);
        }
    }
}

// A document cut short (damaged, converted all the same): the module's
// stream may count bytes past the file's end, and no range may. The
// fuzzer's find: a last text record whose length runs 8 bytes past the
// file's 124, which put a paragraph's end at byte 217; and the report cut
// at a few places.
TEST_F(En4Ranges, ACutDocumentsRangesStayInTheFile) {
    const std::string found =
        "45573410000000000000000000000000190004000000000000000f0008000a004cf4092d54f4092d4e5200000014000010ff6120"
        "6c696e6520746861742072756e73206f6e0e000000ff696e746f2074682873206f6e650600000014ff73686f727400000a0000"
        "040400ff0974616262656407c4fffffff814626f6c";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < found.size(); i += 2) bytes += static_cast<char>(std::stoi(found.substr(i, 2), nullptr, 16));
    const std::string whole = ReadFile(Example("report.ewp"));
    const std::vector<std::string> cut = {bytes, whole.substr(0, whole.size() / 3), whole.substr(0, whole.size() - 7)};
    for (std::size_t i = 0; i < cut.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string file = dir / ("cut" + std::to_string(i) + ".ewp");
        WriteFile(file, cut[i]);
        ExpectRangesHold(file, {"--max-chars", "28", "--overlap", "1"});
    }
}

TEST_F(En4Ranges, AParagraphLongerThanAPieceIsCutWhereItsBytesAre) {
    // Repeat runs make a paragraph of over a mebibyte from a few kilobytes:
    // the assembler hands it on in pieces, the chunker cuts across them.
    Document d;
    std::string runs;
    for (int k = 0; k < 20; ++k) runs += docbuilder::Repeat(255, 'x');
    d.Text("Opening words of a long paragraph.", docbuilder::LineEnd::kSoft);
    for (int k = 0; k < 230; ++k) d.Text(runs + " word" + std::to_string(k) + ".", docbuilder::LineEnd::kSoft);
    d.Text("closing words.").End();
    const std::string file = dir / "long.ewp";
    WriteFile(file, d.bytes());
    ExpectRangesHold(file, {"--max-chars", "4000"});
}

TEST(En4Chunks, IdsNameTheFileAndHeadingsCutChunks) {
    const Ran r = En4({"chunks", Example("report.ewp")});
    ASSERT_EQ(r.status, 0) << r.err;
    RunOptions o;
    o.program = "/usr/bin/sha256sum";
    const std::string sha = En4({Example("report.ewp")}, o).out.substr(0, 64);
    EXPECT_NE(r.out.find("{\"id\": \"" + sha + ":0\", \"index\": 0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"headings\": [\"Introduction\", \"Purpose of this report\"], \"paragraphs\": [5, 6]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"headings\": [\"Results\", \"Sales\"]"), std::string::npos) << r.out;
    // Without headings one chunk holds the whole short report.
    const Ran flat = En4({"chunks", "--no-headings", Example("report.ewp")});
    EXPECT_EQ(std::count(flat.out.begin(), flat.out.end(), '\n'), 1) << flat.out;
    EXPECT_NE(flat.out.find("\"headings\": [], \"paragraphs\": [0, 20]"), std::string::npos) << flat.out;
}

TEST(En4Chunks, UsageAndFileErrorsAreTold) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"chunks", "--max-chars", "0", Example("report.ewp")}, 2, "--max-chars needs a number"},
        {{"chunks", "--overlap", "x", Example("report.ewp")}, 2, "--overlap needs a number"},
        {{"text", "--max-chars", "10", Example("report.ewp")}, 2, "for the chunks mode only"},
        {{"chunks", "-o", "out", Example("report.ewp")}, 2, "-o and -j are for"},
        {{"chunks", "/nonexistent/file.ewp"}, 3, "/nonexistent/file.ewp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Ran r = En4(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace en4test
