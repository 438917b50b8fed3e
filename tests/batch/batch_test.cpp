// Converting many files at once: a folder with documents, other files and
// files that cannot be read; the same output with one thread and with
// eight; output names from input names only, and nothing written outside
// the output folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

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

// Every name in the tree, files or not, hidden ones included.
// The names below root, as they are at the moment: while en4 runs, a file
// seen by the walk may be gone the next instant (a temporary renamed, the
// output folder's probe removed), so nothing here looks at a file again.
std::vector<std::string> Names(const std::string& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool HasTemporary(const std::string& root) {
    for (const std::string& n : Names(root)) {
        if (n.find(".en4-") != std::string::npos) return true;
    }
    return false;
}

// A document whose text is about lines x 80 bytes.
std::string BigDocument(int lines) {
    docbuilder::Document d;
    for (int i = 0; i < lines; ++i) d.Text("line " + std::to_string(i) + std::string(72, 'x'));
    return d.End().bytes();
}

// In the child: as root, become nobody, so that permissions hold.
bool NotRoot() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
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
    // A socket in the tree.
    void AddSocket(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    TempDir dir;
    std::string in;
};

TEST_F(En4Batch, ConvertsDocumentsSkipsOthersAndReportsFailures) {
    // The walk looks at each entry's type first: the FIFO and the socket are
    // skipped unopened (opening a FIFO or a device can act on it).
    AddSocket(in + "/deeper/sock.ewp");
    const Ran r = En4({"text", "-o", dir / "out", "-j", "4", in});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "converted 6, skipped 4, failed 1\n");
    // Failures and skipped files, each by name, in input order, after the
    // work; no progress line off a terminal.
    const std::string notThis = ": skipped: not an Enable Word Processor 4.x document\n";
    EXPECT_EQ(r.err, "en4: " + in + "/broken.ewp: No such file or directory\n" +  //
                         "en4: " + in + "/deeper/empty.bin: skipped: empty file\n" +  //
                         "en4: " + in + "/deeper/sock.ewp: skipped: a socket\n" +   //
                         "en4: " + in + "/notes.txt" + notThis +                     //
                         "en4: " + in + "/pipe.ewp: skipped: a FIFO\n");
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

// Where the kernel will not name a file from its descriptor, the outputs
// are named through /proc, whole as ever, and a second run replaces them.
TEST_F(En4Batch, AKernelThatRefusesEmptyPathLinksGetsTheSameFiles) {
    const std::string plain = dir / "plain";
    const std::string old = dir / "old";
    const Ran a = En4({"text", "-o", plain, "-j", "4", in});
    RunOptions preload;
    // The preloaded library comes before the sanitizers' runtimes, which
    // keep the options they were given.
    const char* asan = std::getenv("ASAN_OPTIONS");
    preload.env = {std::string("LD_PRELOAD=") + EN4_OLD_KERNEL_LINKS,
                   std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                       "verify_asan_link_order=0"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Ran b = En4({"text", "-o", old, "-j", "4", in}, preload);
        EXPECT_EQ(a.status, b.status) << b.err;
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(Tree(plain), Tree(old));
        EXPECT_FALSE(HasTemporary(old));
    }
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
    // A FIFO named like an output would hang a run that opened it; a hard
    // link named like one would carry the text into the file outside.
    ASSERT_EQ(mkfifo((out + "/report.txt").c_str(), 0644), 0);
    WriteFile(outside + "/kept.txt", "kept\n");
    ASSERT_EQ(link((outside + "/kept.txt").c_str(), (out + "/fonts.txt").c_str()), 0);
    const Ran r = En4({"text", "-o", out, in});
    EXPECT_EQ(r.status, 1);  // an output could not be written
    EXPECT_EQ(r.out, "converted 4, skipped 3, failed 3\n");
    EXPECT_EQ(Names(outside), (std::vector<std::string>{"kept.txt"}));
    EXPECT_EQ(ReadFile(outside + "/kept.txt"), "kept\n");
    for (const char* name : {"letter", "report", "fonts"}) {
        SCOPED_TRACE(name);
        const std::string file = out + "/" + name + ".txt";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(ReadFile(file), En4({"text", in + "/" + name + ".ewp"}).out);
    }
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
    EXPECT_EQ(again.out, "converted 6, skipped 3, failed 1\n");
    EXPECT_EQ(Tree(in + "/converted").size(), 6u);
}

TEST_F(En4Batch, ASourceGivenTwiceIsOneAndACollisionNamesBothFiles) {
    const std::string linked = dir / "linked";
    ASSERT_EQ(symlink(in.c_str(), linked.c_str()), 0);
    const Ran once = En4({"text", "-o", dir / "once", in});
    ASSERT_EQ(once.status, 3) << once.err;
    // The same tree by other names, a file of it and a missing file given
    // twice: each converted, skipped or failed once, as if given once.
    const std::string dotted = std::string(dir / ".") + "/in";
    const Ran r = En4({"text", "-o", dir / "out", in, dotted, linked + "/", in + "/letter.ewp", in, "gone.ewp",
                       "gone.ewp"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "converted 6, skipped 3, failed 2\n");
    EXPECT_EQ(r.err, once.err + "en4: gone.ewp: No such file or directory\n");
    EXPECT_EQ(Tree(dir / "out"), Tree(dir / "once"));
    // Two trees whose files meet at one output name: the later one fails,
    // and its message names the two files.
    const std::string other = dir / "other";
    fs::create_directories(other + "/deeper");
    fs::copy_file(Example("fonts.ewp"), other + "/deeper/named");
    const Ran two = En4({"text", "-o", dir / "two", in, other});
    EXPECT_EQ(two.out, "converted 6, skipped 3, failed 2\n");
    EXPECT_NE(two.err.find("en4: " + other + "/deeper/named: output deeper/named.txt already comes from " + in +
                           "/deeper/named\n"),
              std::string::npos)
        << two.err;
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
    EXPECT_NE(screen.find("\ren4: 10/10 files: 6 converted, 3 skipped, 1 failed"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[K"), std::string::npos);  // cleared before the messages
    EXPECT_NE(screen.find("en4: " + in + "/broken.ewp: No such file or directory"), std::string::npos);
    EXPECT_EQ(ReadFile(outFile), "converted 6, skipped 3, failed 1\n");
}

// Tens of kilobytes of repeat runs of a letter, 255 from 3 bytes: megabytes
// of text in every view for each run.
std::string RepeatRunDocument(int runs) {
    docbuilder::Bytes body;
    for (int i = 0; i < 2000; ++i) body += docbuilder::Repeat(255, 'x');
    docbuilder::Document d;
    for (int i = 0; i < 11 * runs; ++i) d.Text(body, docbuilder::LineEnd::kSoft);
    return d.End().bytes();
}

class En4BatchBudget : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(src);
        fs::copy_file(Example("letter.ewp"), src + "/a.ewp");
        fs::copy_file(Example("letter.ewp"), src + "/c.ewp");
    }
    // The run went on past b.ewp, which failed alone with reason, and left
    // nothing of it.
    void ExpectOnlyBFailed(const Ran& r, const std::string& reason) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "converted 2, skipped 0, failed 1\n");
        EXPECT_EQ(r.err, "en4: " + src + "/b.ewp: " + reason + "\n");
        EXPECT_EQ(Names(out), (std::vector<std::string>{"a.odt", "c.odt"}));
    }
    TempDir dir;
    std::string src = dir / "s";
    std::string out = dir / "out";
};

TEST_F(En4BatchBudget, ADocumentOverTheBudgetFailsAloneAndLeavesNothing) {
    WriteFile(src + "/b.ewp", RepeatRunDocument(1));
    ExpectOnlyBFailed(En4({"odt", "--max-output", "1M", "-o", out, "-j", "1", src}),
                      "the ODF XML exceeds the work budget of 1 MiB");
    fs::remove_all(out);
    // The output bound fails a job the same way, whatever view.
    const Ran r = En4({"html", "--max-output", "100K", "-o", out, "-j", "2", src});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "en4: " + src + "/b.ewp: the output exceeds the work budget of 100 KiB\n");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a.html", "c.html"}));
}

// The office views hold no copy of the document: with no budget, a
// document of tens of megabytes of ODF XML converts in an address space of
// a gibibyte, in a batch and alone.
TEST_F(En4BatchBudget, TheOfficeViewsConvertADenseDocumentInASmallAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#else
    WriteFile(src + "/b.ewp", RepeatRunDocument(8));
    RunOptions o;
    o.inChild = [] {
        const rlimit limit{1u << 30, 1u << 30};
        return setrlimit(RLIMIT_AS, &limit) == 0;
    };
    const Ran batch = En4({"odt", "--max-memory", "0", "-o", out, "-j", "1", src}, o);
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.out, "converted 3, skipped 0, failed 0\n");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a.odt", "b.odt", "c.odt"}));
    const Ran one = En4({"fodt", "--max-memory", "0", src + "/b.ewp"}, o);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_GT(one.out.size(), std::size_t{40} << 20);
#endif
}

TEST_F(En4Batch, AllGoodExitsZero) {
    const Ran r = En4({"html", "-o", dir / "out", in + "/letter.ewp", in + "/notes.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "converted 1, skipped 1, failed 0\n");
    EXPECT_EQ(r.err, "en4: " + in + "/notes.txt: skipped: not an Enable Word Processor 4.x document\n");
    EXPECT_TRUE(fs::exists(dir / "out/letter.html"));
}

TEST_F(En4Batch, AnOutputIsNeverTheFileItReads) {
    const std::string letter = ReadFile(Example("letter.ewp"));
    // The output folder named as the input: its files (a document named
    // like an output among them) are never read, so nothing is replaced.
    const std::string same = dir / "same";
    fs::create_directories(same);
    WriteFile(same + "/a.ewp", letter);
    WriteFile(same + "/notes.txt", letter);
    for (const std::string& input : {same, same + "/.", in + "/../same"}) {
        SCOPED_TRACE(input);
        const Ran r = En4({"text", "-o", same, input});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is the output folder or lies inside it"), std::string::npos) << r.err;
        EXPECT_EQ(Names(same), (std::vector<std::string>{"a.ewp", "notes.txt"}));
        EXPECT_EQ(ReadFile(same + "/notes.txt"), letter);
    }
    fs::create_directories(same + "/sub");
    EXPECT_EQ(En4({"text", "-o", same, same + "/sub"}).status, 2);
    // A file named in the output folder whose output is itself, and a hard
    // link to an input placed under the input's output name.
    const Ran named = En4({"text", "-o", same, same + "/notes.txt", in + "/letter.ewp"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "converted 1, skipped 0, failed 1\n");
    EXPECT_EQ(named.err, "en4: " + same + "/notes.txt: " + same + "/notes.txt: is the input itself, and is not replaced\n");
    EXPECT_EQ(ReadFile(same + "/notes.txt"), letter);
    const std::string out = dir / "out";
    fs::create_directories(out);
    WriteFile(dir / "memo.txt", letter);
    ASSERT_EQ(link((dir / "memo.txt").c_str(), (out + "/memo.txt").c_str()), 0);
    EXPECT_EQ(En4({"text", "-o", out, dir / "memo.txt"}).status, 1);
    EXPECT_EQ(ReadFile(dir / "memo.txt"), letter);
    EXPECT_EQ(ReadFile(out + "/memo.txt"), letter);
}

TEST_F(En4Batch, AnUnreadableFolderIsReportedByNameAndTheWalkGoesOn) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string walk = dir / "walk";
    fs::create_directories(walk + "/a");
    fs::create_directories(walk + "/z/deeper");
    fs::copy_file(Example("letter.ewp"), walk + "/top.ewp");
    fs::copy_file(Example("letter.ewp"), walk + "/a/one.ewp");
    fs::copy_file(Example("letter.ewp"), walk + "/z/deeper/hidden.ewp");
    fs::copy_file(Example("letter.ewp"), walk + "/zz.ewp");
    fs::permissions(walk + "/z", fs::perms::none);
    const std::string out = dir / "out";
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    RunOptions asUser;
    asUser.inChild = NotRoot;
    asUser.program = En4ForAnyUser();
    const Ran r = En4({"text", "-o", out, "-j", "1", walk}, asUser);
    fs::permissions(walk + "/z", fs::perms::owner_all);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "converted 3, skipped 0, failed 1\n");
    EXPECT_EQ(r.err, "en4: " + walk + "/z: Permission denied\n");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a", "a/one.txt", "top.txt", "zz.txt"}));
}

TEST_F(En4Batch, AFailedWriteLeavesNeitherTheOutputNorItsTemporaryFile) {
    WriteFile(dir / "big.ewp", BigDocument(2000));  // about 160 KB of text
    RunOptions limited;
    limited.inChild = [] {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlimit limit{64 * 1024, 64 * 1024};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    const std::string out = dir / "out";
    const Ran r = En4({"text", "-o", out, dir / "big.ewp", in + "/letter.ewp"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "converted 1, skipped 0, failed 1\n");
    EXPECT_EQ(r.err, "en4: " + dir / "big.ewp" + ": " + out + "/big.txt: File too large\n");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"letter.txt"}));
}

TEST_F(En4Batch, AnInterruptedRunRemovesItsTemporaryFiles) {
    const std::string big = dir / "big";
    fs::create_directories(big);
    // About 3 MB of text each, and enough of them (links to one file, cheap
    // to make) that the run is still going when the signal comes, however
    // fast the machine or loaded.
    WriteFile(big + "/doc0.ewp", BigDocument(40000));
    for (int i = 1; i < 64; ++i) fs::create_hard_link(big + "/doc0.ewp", big + "/doc" + std::to_string(i) + ".ewp");
    const std::string whole = En4({"text", big + "/doc0.ewp"}).out;
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string out = dir / ("out" + std::to_string(sig));
        fs::create_directories(out);
        const std::string program = OutDir() + "/en4";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // The report and the PREMIS document are temporaries too until the run ends.
            const std::string report = out + "/run.jsonl", premis = out + "/run.xml";
            execl(program.c_str(), "en4", "text", "-o", out.c_str(), "-j", "2", "--report", report.c_str(), "--premis",
                  premis.c_str(), big.c_str(), nullptr);
            _exit(127);
        }
        // Signalled while a temporary file is being written.
        bool seen = false;
        for (int wait = 0; wait < 20000 && !seen; ++wait) {
            seen = HasTemporary(out);
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(HasTemporary(out)) << testing::PrintToString(Names(out));
        for (const std::string& name : Names(out)) {
            if (name.starts_with("doc")) {
                EXPECT_EQ(ReadFile(out + "/" + name), whole) << name;
            }
        }
    }
}

TEST_F(En4Batch, LeftoversOfAKilledRunAreRemovedAndNeverRead) {
    // A run killed outright leaves its temporary files; a process that has
    // ended is known by its id.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string tag = ".en4-" + std::to_string(gone) + "-";
    const std::string live = ".kept.txt.en4-" + std::to_string(getpid()) + "-0";  // a run still going
    const std::string out = dir / "out";
    fs::create_directories(out + "/deeper");
    WriteFile(out + "/.letter.txt" + tag + "3", "half a letter");
    WriteFile(out + "/deeper/.named.txt" + tag + "7", "half");
    WriteFile(out + "/" + live, "being written");
    // A leftover in the input tree is never taken for a document.
    fs::copy_file(Example("letter.ewp"), in + "/.fonts.txt" + tag + "1");
    const Ran r = En4({"text", "-o", out, in});
    EXPECT_EQ(r.out, "converted 6, skipped 3, failed 1\n");
    EXPECT_EQ(Names(out), (std::vector<std::string>{live, "deeper", "deeper/deepest", "deeper/deepest/again.txt",
                                                    "deeper/named.txt", "fields.txt", "fonts.txt", "letter.txt",
                                                    "report.txt"}));
}

// The report and the PREMIS document are held to the rule of the outputs:
// refused before any document, with the file named, and nothing touched.
TEST_F(En4Batch, TheReportFilesAreNeverAnInputAnOutputAFolderOrOneFile) {
    const std::string out = dir / "out";
    ASSERT_EQ(En4({"text", "-o", out, in}).status, 3);  // a first run: its outputs are there
    const std::string letter = ReadFile(out + "/letter.txt");
    ASSERT_EQ(link((in + "/fonts.ewp").c_str(), (dir / "fonts-link.ewp").c_str()), 0);
    struct Case {
        std::string outDir, report, premis, message;
    };
    const std::string fresh = dir / "fresh";
    const std::vector<Case> cases = {
        {out, in + "/letter.ewp", "", "--report " + in + "/letter.ewp is an input of the run; it is not written over"},
        // Another name for an input: by device and inode.
        {out, dir / "fonts-link.ewp", "", "--report " + dir / "fonts-link.ewp" + " is an input of the run (" + in +
                                              "/fonts.ewp)"},
        // An output there already, whose hash the report would record.
        {out, "", out + "/letter.txt", "--premis " + out + "/letter.txt is the output of " + in + "/letter.ewp"},
        // An output not made yet: by the path, its folders resolved.
        {fresh, fresh + "/deeper/deepest/../../letter.txt", "",
         "--report " + fresh + "/deeper/deepest/../../letter.txt is the output of " + in + "/letter.ewp in this run"},
        {out, dir / "run.jsonl", dir.path() + "/./run.jsonl",
         "--report and --premis name the same file, " + dir.path() + "/./run.jsonl"},
        {out, "", in, "--premis " + in + " is a folder, not a file to write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report + " " + c.premis);
        std::vector<std::string> args = {"text", "-o", c.outDir};
        if (!c.report.empty()) args.insert(args.end(), {"--report", c.report});
        if (!c.premis.empty()) args.insert(args.end(), {"--premis", c.premis});
        args.push_back(in);
        const Ran r = En4(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("en4: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");  // no document was converted
    }
    EXPECT_EQ(ReadFile(in + "/letter.ewp"), ReadFile(Example("letter.ewp")));
    EXPECT_EQ(ReadFile(in + "/fonts.ewp"), ReadFile(Example("fonts.ewp")));
    EXPECT_EQ(ReadFile(out + "/letter.txt"), letter);
    EXPECT_FALSE(fs::exists(dir / "run.jsonl"));
    EXPECT_FALSE(HasTemporary(dir.path()));
    EXPECT_FALSE(fs::exists(fresh));  // refused before the output folder is made
}

// What an archive keeps of a run: every record in the walk's order whatever
// the threads, names that text cannot hold given back by their bytes, the
// run's identifier and settings in both documents, read back by lxml and
// the JSON Schema.
TEST_F(En4Batch, TheReportKeepsTheWalkOrderTheRunAndEveryNameApart) {
    const std::string src = dir / "src";
    fs::create_directories(src);
    // The first document is slow, so that with four threads later ones end
    // first; then a score of small ones.
    WriteFile(src + "/a-big.ewp", BigDocument(20000));
    std::vector<std::string> names = {"a-big.ewp"};
    for (int i = 10; i < 30; ++i) {
        const std::string name = "b" + std::to_string(i) + ".ewp";
        fs::copy_file(Example("letter.ewp"), src + "/" + name);
        names.push_back(name);
    }
    // Two names that are one as UTF-8 text, and a control character; the
    // two are damaged, so that their lines on standard error show too.
    const std::string cut = ReadFile(Example("letter.ewp")).substr(0, 150);
    WriteFile(src + "/n\xfe.ewp", cut);
    WriteFile(src + "/n\xff.ewp", cut);
    fs::copy_file(Example("fonts.ewp"), src + "/o\x01.ewp");
    const std::string report = dir / "run.jsonl", premis = dir / "run.premis.xml";
    std::vector<std::string> ids;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Ran r = En4({"text", "-o", dir / "out", "-j", "4", "-e", "CP850", "--strict", "--report", report,
                           "--premis", premis, src});
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_EQ(r.out, "converted 24 (2 damaged), skipped 0, failed 0\n");
        EXPECT_EQ(r.err, "en4: " + src + "/n\\376.ewp: cut at byte 150, before its end-of-text record\n" +
                             "en4: " + src + "/n\\377.ewp: cut at byte 150, before its end-of-text record\n");
        RunOptions python;
        python.program = EN4_PYTHON;
        const Ran check = En4({EN4_CHECK_REPORT, report, premis, SourceDir() + "/schema/report.schema.json"}, python);
        ASSERT_EQ(check.status, 0) << check.err;
        std::string expected;
        for (const std::string& name : names) expected += "converted document " + name + "\n";
        expected += "converted damaged n\xef\xbf\xbd.ewp\nconverted damaged n\xef\xbf\xbd.ewp\n"
                    "converted document o\x01.ewp\n";
        EXPECT_EQ(check.out, expected);
        const std::string lines = ReadFile(report);
        // The bytes beside the text of the three names that need them, and
        // of their outputs' (the check decodes them).
        auto count = [&](const std::string& key) {
            std::size_t n = 0;
            for (std::size_t at = lines.find(key); at != std::string::npos; at = lines.find(key, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("\"sourceBase64\": "), 3u);
        EXPECT_EQ(count("\"outputBase64\": "), 3u);
        EXPECT_NE(lines.find("\"codePage\": \"CP850\""), std::string::npos);
        EXPECT_NE(lines.find("\"strict\": true, \"any\": false"), std::string::npos);
        const std::size_t at = lines.find("\"id\": \"urn:uuid:");
        ASSERT_NE(at, std::string::npos);
        ids.push_back(lines.substr(at + 7, 45));
        EXPECT_NE(ReadFile(premis).find(ids.back() + "#event-1<"), std::string::npos);
    }
    // Each run its own: the events of two runs never share an identifier.
    EXPECT_NE(ids[0], ids[1]);
}

// Which names carry their bytes: those whose text would lose them, and no
// other.
TEST_F(En4Batch, ANameCarriesItsBytesExactlyWhenItsTextWouldLoseThem) {
    const std::vector<std::pair<std::string, bool>> names = {
        {"plain.ewp", false},
        {"caf\xc3\xa9 \xe2\x98\x83.ewp", false},    // UTF-8
        {"smile \xf0\x9f\x98\x80.ewp", false},      // four bytes, in range
        {"the \xef\xbf\xbd itself.ewp", false},     // U+FFFD written by its owner
        {"latin \xe9.ewp", true},                   // not UTF-8
        {"over \xc0\xaf.ewp", true},                // an overlong "/"
        {"half \xed\xa0\x80.ewp", true},            // a surrogate
        {"past \xf4\x90\x80\x80.ewp", true},        // past U+10FFFF
        {"cut \xe2\x98.ewp", true},                 // a sequence cut short
        {"tab\there.ewp", true},                    // C0
        {"del\x7f.ewp", true},
        {"next \xc2\x85 line.ewp", true},           // C1
        {"non \xef\xbf\xbe.ewp", true},             // U+FFFE
    };
    const std::string src = dir / "names";
    fs::create_directories(src);
    for (const auto& [name, raw] : names) fs::copy_file(Example("letter.ewp"), src + "/" + name);
    std::vector<std::pair<std::string, bool>> walked = names;
    std::sort(walked.begin(), walked.end());
    const std::string report = dir / "run.jsonl", premis = dir / "run.xml";
    const Ran r = En4({"text", "-o", dir / "out", "--report", report, "--premis", premis, src});
    ASSERT_EQ(r.status, 0) << r.err;
    RunOptions python;
    python.program = EN4_PYTHON;
    const Ran check = En4({EN4_CHECK_REPORT, report, premis, SourceDir() + "/schema/report.schema.json"}, python);
    EXPECT_EQ(check.status, 0) << check.err;
    std::istringstream lines(ReadFile(report));
    std::string line;
    for (const auto& [name, raw] : walked) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.find("\"sourceBase64\"") != std::string::npos, raw) << testing::PrintToString(name);
        EXPECT_EQ(line.find("\"outputBase64\"") != std::string::npos, raw) << testing::PrintToString(name);
    }
}

// A run killed outright leaves the temporaries of its report and PREMIS
// document beside their final names; the next run that writes there takes
// them away, as it takes an output folder's.
TEST_F(En4Batch, AKilledRunsReportTemporariesAreSweptByTheNextRun) {
    const std::string big = dir / "big";
    fs::create_directories(big);
    WriteFile(big + "/doc0.ewp", BigDocument(40000));
    for (int i = 1; i < 64; ++i) fs::create_hard_link(big + "/doc0.ewp", big + "/doc" + std::to_string(i) + ".ewp");
    const std::string reports = dir / "reports";
    fs::create_directories(reports);
    const std::string report = reports + "/run.jsonl", premis = reports + "/run.premis.xml";
    const std::string program = OutDir() + "/en4";
    const std::string out = dir / "out";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(program.c_str(), "en4", "text", "-o", out.c_str(), "-j", "2", "--report", report.c_str(), "--premis",
              premis.c_str(), big.c_str(), nullptr);
        _exit(127);
    }
    // Killed once both report temporaries are there: the documents come
    // after them, and take seconds.
    bool seen = false;
    for (int wait = 0; wait < 20000 && !seen; ++wait) {
        seen = Names(reports).size() == 2;
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(seen);
    const std::vector<std::string> left = Names(reports);
    ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
    EXPECT_TRUE(left[0].starts_with(".run.jsonl.en4-") && left[1].starts_with(".run.premis.xml.en4-"))
        << testing::PrintToString(left);

    const Ran r = En4({"text", "-o", dir / "out2", "--report", report, "--premis", premis, Example("letter.ewp")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Names(reports), (std::vector<std::string>{"run.jsonl", "run.premis.xml"}));
}

TEST_F(En4Batch, AnOutputFolderThatCannotTakeFilesIsToldOnceBeforeAnyDocument) {
    const std::string mnt = dir / "mnt";
    fs::create_directories(mnt);
    struct Case {
        const char* what;
        std::function<bool()> setUp;
        std::string outDir;
        std::string reason;
    };
    // The cases that need a file system of their own come last: where no
    // mount namespace can be made, they are skipped.
    const std::vector<Case> cases = {
        {"a file", [] { return true; }, in + "/notes.txt", "Not a directory"},
        {"not writable", NotRoot, dir / "locked", "Permission denied"},
        {"read-only", [m = mnt] { return MountTmpfs(m.c_str(), "size=1m", MS_RDONLY); }, mnt, "Read-only file system"},
        {"read-only, to be made", [m = mnt] { return MountTmpfs(m.c_str(), "size=1m", MS_RDONLY); }, mnt + "/a/b",
         "Read-only file system"},
        {"full", [m = mnt] {
             if (!MountTmpfs(m.c_str(), "size=64k", 0)) return false;
             const std::string fill = m + "/fill";
             const int fd = open(fill.c_str(), O_WRONLY | O_CREAT, 0600);
             char block[4096] = {};
             while (write(fd, block, sizeof block) > 0) {}
             close(fd);
             return true;
         }, mnt, "No space left on device"},
    };
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.inChild = c.setUp;
        options.program = En4ForAnyUser();  // one case runs as another user
        const Ran r = En4({"text", "-o", c.outDir, in}, options);
        if (r.status == 125) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "en4: " + c.outDir + ": " + c.reason + "\n");
    }
}

TEST_F(En4Batch, ADiskThatFillsStopsTheRun) {
    const std::string big = dir / "big";
    fs::create_directories(big);
    const std::string document = BigDocument(2000);  // about 160 KB of text each
    for (int i = 0; i < 6; ++i) WriteFile(big + "/doc" + std::to_string(i) + ".ewp", document);
    const std::string out = dir / "out";
    fs::create_directories(out);
    RunOptions small;
    small.inChild = [out] { return MountTmpfs(out.c_str(), "size=256k", 0); };
    const std::string report = dir / "run.jsonl";  // on a disk with room
    const Ran r = En4({"text", "-o", out, "-j", "1", "--report", report, big}, small);
    if (r.status == 125) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "converted 1, skipped 0, failed 5\n");
    EXPECT_EQ(r.err, "en4: " + big + "/doc1.ewp: " + out + "/doc1.txt: No space left on device\n" + "en4: " + out +
                         ": No space left on device: stopped, 4 files not converted\n");
    // The report has every job, in order, those the stop left among them.
    std::istringstream lines(ReadFile(report));
    std::string line;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << i;
        EXPECT_NE(line.find("\"source\": \"" + big + "/doc" + std::to_string(i) + ".ewp\""), std::string::npos) << line;
        EXPECT_EQ(line.find("not converted: the run stopped") != std::string::npos, i >= 2) << line;
    }
    EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
}  // namespace en4test
