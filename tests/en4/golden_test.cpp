// The bundled samples in every view, against outputs reviewed by eye once.
// EN4_UPDATE_GOLDENS=1 writes the current outputs as the new goldens.
#include <gtest/gtest.h>

#include <cstdlib>

#include "stdin_support.h"
#include "support.h"

namespace en4test {
namespace {

// Runs the en4 program on each sample once per view and compares its output with a stored file
// named after the sample and the view. Two further tests check that the text view without a file
// gives the letter, and that the sample generator reproduces the committed samples byte for byte.
struct View {
    const char* name;       // golden file extension
    std::vector<std::string> args;
};

const char* const kSamples[] = {"letter", "report", "fonts", "fields"};

const View kViews[] = {
    {"trace", {"trace"}},
    {"txt", {"text"}},
    {"layout", {"text", "--layout"}},
    // --no-headings: the views as they were before headings and ranges.
    {"html", {"html", "--no-headings"}},
    {"info", {"info"}},
    {"json", {"info", "--json"}},
    {"md", {"md", "--no-headings"}},
    {"document.json", {"json", "--no-headings"}},
    {"headings.html", {"html"}},
    {"headings.md", {"md"}},
    {"headings.document.json", {"json"}},
};

class En4Golden : public testing::TestWithParam<const char*> {};

TEST_P(En4Golden, EveryViewMatchesItsGolden) {
    const std::string sample = GetParam();
    // Only presence counts, so even an empty value or 0 turns updating on.
    const bool update = std::getenv("EN4_UPDATE_GOLDENS") != nullptr;
    for (const View& view : kViews) {
        SCOPED_TRACE(view.name);
        std::vector<std::string> args = view.args;
        args.push_back(sample + ".ewp");
        RunOptions o;
        o.cwd = SourceDir() + "/examples";  // info shows the path as given
        const Ran r = En4(args, o);
        // Stops before the write below, so a failed run can't replace a golden. The remaining
        // views of this sample are skipped, while other samples still run.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string golden = SourceDir() + "/tests/en4/golden/" + sample + "." + view.name;
        // After an update the comparison reads back the file just written.
        if (update) WriteFile(golden, r.out);
        EXPECT_EQ(r.out, ReadFile(golden));
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, En4Golden, testing::ValuesIn(kSamples));

// At a terminal: anywhere else no FILE is standard input.
TEST(En4BundledLetter, TextWithoutAFileIsTheLetter) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.ok());
    const Ran none = En4({"text"}, terminal.Options());
    const Ran named = En4({"text", Example("letter.ewp")});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, named.out);
    // Two empty outputs would also be equal, so a phrase from the letter must appear.
    EXPECT_NE(none.out.find("Dear Ms. Porter,"), std::string::npos);
}

TEST(En4Samples, MakeExamplesWritesTheCommittedFiles) {
    TempDir dir;
    RunOptions o;
    // Replaces the program that the En4 helper runs, with the temporary directory as its only
    // argument.
    o.program = OutDir() + "/make_examples";
    const Ran r = En4({dir.path()}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* s : kSamples) {
        const std::string name = std::string(s) + ".ewp";
        SCOPED_TRACE(name);
        const std::string made = ReadFile(dir / name);
        EXPECT_FALSE(made.empty());
        EXPECT_EQ(made, ReadFile(Example(name))) << "run the update_examples target and commit the samples";
    }
}

}  // namespace
}  // namespace en4test
