// Converting many files at once: a folder with documents, other files and
// files that cannot be read; the same output with one thread and with
// eight; output names from input names only, and nothing written outside
// the output folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "docbuilder/document_builder.h"
#include "support.h"

namespace en4test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    }
    return files;
}

class En4Batch : public testing::Test {
protected:
    void SetUp() override {
        in = dir / "in";
        fs::create_directories(in + "/deeper/deepest");
        for (const char* s : {"letter", "report", "fonts", "fields"}) {
            fs::copy_file(Example(std::string(s) + ".ewp"), in + "/" + s + ".ewp");
        }
        fs::copy_file(Example("report.ewp"), in + "/deeper/deepest/again.ewp");
        docbuilder::Document d;
        // A document whose text names another file: names never come from content.
        d.Text("../../escaped.txt").End();
        WriteFile(in + "/deeper/named", d.bytes());
        WriteFile(in + "/notes.txt", "not a document\n");
        WriteFile(in + "/deeper/empty.bin", "");
        ASSERT_EQ(symlink((dir / "nowhere").c_str(), (in + "/broken.ewp").c_str()), 0);
        ASSERT_EQ(mkfifo((in + "/pipe.ewp").c_str(), 0644), 0);
    }
    TempDir dir;
    std::string in;
};

TEST_F(En4Batch, ConvertsDocumentsSkipsOthersAndReportsFailures) {
    const Ran r = En4({"text", "-o", dir / "out", "-j", "4", in});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "converted 6, skipped 2, failed 2\n");
    // Failures in input order, after the work; no progress line off a terminal.
    EXPECT_EQ(r.err, "en4: " + in + "/broken.ewp: No such file or directory\n" + "en4: " + in +
                         "/pipe.ewp: not a regular file\n");
    const auto out = Tree(dir / "out");
    std::vector<std::string> names;
    for (const auto& [name, text] : out) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"deeper/deepest/again.txt", "deeper/named.txt", "fields.txt",
                                               "fonts.txt", "letter.txt", "report.txt"}));
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    // Each file holds what the single-file mode prints.
    EXPECT_EQ(out.at("letter.txt"), En4({"text", in + "/letter.ewp"}).out);
    EXPECT_EQ(out.at("deeper/deepest/again.txt"), En4({"text", Example("report.ewp")}).out);
}

TEST_F(En4Batch, OneThreadAndEightGiveTheSameFiles) {
    for (const char* mode : {"text", "html", "md", "json"}) {
        SCOPED_TRACE(mode);
        const std::string one = dir / (std::string(mode) + "1");
        const std::string eight = dir / (std::string(mode) + "8");
        const Ran a = En4({mode, "-o", one, "-j", "1", in, Example("letter.ewp")});
        const Ran b = En4({mode, "-o", eight, "-j", "8", Example("letter.ewp"), in});
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(Tree(one), Tree(eight));
        EXPECT_EQ(Tree(one).size(), 6u);
    }
    EXPECT_EQ(Tree(dir / "html1").at("fonts.html"), En4({"html", in + "/fonts.ewp"}).out);
    EXPECT_EQ(Tree(dir / "md1").at("letter.md"), En4({"md", in + "/letter.ewp"}).out);
    EXPECT_EQ(Tree(dir / "json8").at("deeper/deepest/again.json"), En4({"json", in + "/deeper/deepest/again.ewp"}).out);
}

TEST_F(En4Batch, NothingIsWrittenOutsideTheOutputFolder) {
    const std::string out = dir / "out";
    const std::string outside = dir / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    // Links planted in the output folder are not followed: a linked folder
    // is refused, and a link named like an output is replaced by the output
    // (renamed over it), never written through.
    ASSERT_EQ(symlink((outside + "/stolen.txt").c_str(), (out + "/letter.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (out + "/deeper").c_str()), 0);
    const Ran r = En4({"text", "-o", out, in});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "converted 4, skipped 2, failed 4\n");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::is_symlink(out + "/letter.txt"));
    EXPECT_EQ(ReadFile(out + "/letter.txt"), En4({"text", in + "/letter.ewp"}).out);
    EXPECT_NE(r.err.find("en4: " + in + "/deeper/named: " + out + "/deeper/named.txt: Not a directory"),
              std::string::npos)
        << r.err;
}

TEST_F(En4Batch, TwoInputsForOneOutputNameAndTheOutputFolderInsideTheInput) {
    const std::string other = dir / "other";
    fs::create_directories(other);
    fs::copy_file(Example("fonts.ewp"), other + "/letter.ewp");
    // The output folder inside the input folder is not read back as input.
    const Ran r = En4({"text", "-o", in + "/converted", in + "/letter.ewp", other + "/letter.ewp"});
    EXPECT_EQ(r.out, "converted 1, skipped 0, failed 1\n");
    EXPECT_NE(r.err.find(other + "/letter.ewp: output letter.txt already comes from " + in + "/letter.ewp"),
              std::string::npos)
        << r.err;
    const Ran again = En4({"text", "-o", in + "/converted", in});
    EXPECT_EQ(again.out, "converted 6, skipped 2, failed 2\n");
    EXPECT_EQ(Tree(in + "/converted").size(), 6u);
}

TEST_F(En4Batch, ProgressLineWhileStandardErrorIsATerminal) {
    const std::string program = OutDir() + "/en4";
    const std::string outFile = dir / "summary";
    const std::string out = dir / "out";
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        execl(program.c_str(), "en4", "text", "-o", out.c_str(), "-j", "2", in.c_str(), nullptr);
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(terminal, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the program has gone
        screen.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(screen.find("\ren4: 10/10 files: 6 converted, 2 skipped, 2 failed"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[K"), std::string::npos);  // cleared before the messages
    EXPECT_NE(screen.find("en4: " + in + "/broken.ewp: No such file or directory"), std::string::npos);
    EXPECT_EQ(ReadFile(outFile), "converted 6, skipped 2, failed 2\n");
}

TEST_F(En4Batch, AllGoodExitsZero) {
    const Ran r = En4({"html", "-o", dir / "out", in + "/letter.ewp", in + "/notes.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "converted 1, skipped 1, failed 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir / "out/letter.html"));
}

}  // namespace
}  // namespace en4test
