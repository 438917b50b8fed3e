// The command line: usage errors, unreadable files and files of another
// format with their messages and exit statuses; --help and --version in
// every mode; standard input as a document; the code page and the date and
// time fields.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "docbuilder/document_builder.h"
#include "stdin_support.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Document;

struct UsageCase {
    std::vector<std::string> args;
    const char* message;  // part of the first line on standard error
};

// Run at a terminal, where no FILE is not standard input. The reason and
// where the help is, two lines as coreutils' programs print them, never
// the whole help after the reason.
TEST(En4Cli, UsageErrorsSayWhyAndWhereTheHelpIsAndExit2) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.ok());
    const std::string letter = Example("letter.ewp");
    const std::vector<UsageCase> cases = {
        {{}, "no MODE"},
        {{"convert", letter}, "unknown mode"},
        {{"text", "--frobnicate", letter}, "unknown option --frobnicate"},
        {{"text", letter, "--frobnicate=3"}, "unknown option --frobnicate=3"},
        {{"text", "-z", letter}, "unknown option -z"},
        {{"trace"}, "exactly one FILE"},
        {{"trace", letter, letter}, "exactly one FILE"},
        {{"html", letter, letter}, "-o OUTDIR"},
        {{"text", letter, letter}, "-o OUTDIR"},
        {{"info"}, "at least one FILE"},
        {{"text", "--stop-at-breaks", letter}, "trace mode only"},
        {{"html", "--no-64", letter}, "trace mode only"},
        {{"trace", "--short-reads", "0", letter}, "--short-reads"},
        {{"trace", "--buffer-kb", "12k", letter}, "--buffer-kb"},
        {{"trace", "--buffer-kb"}, "needs an argument"},
        {{"trace", "-o", "out", letter}, "for the modes that convert documents"},
        {{"text", "-j", "4", letter}, "-j needs -o"},
        {{"text", "-o", "out", "-j", "0", letter}, "-j needs a number"},
        {{"text", "--json", letter}, "info mode only"},
        {{"text", "-e", "NO-SUCH-CODE-PAGE", letter}, "unknown encoding NO-SUCH-CODE-PAGE"},
        // A character set of several bytes a character would give U+FFFD for every byte.
        {{"text", "-e", "UTF-16", letter}, "UTF-16 is not a code page of one byte a character"},
        // iconv would take an empty name for the locale's character set.
        {{"text", "-e", "", letter}, "-e needs the name of a code page"},
        {{"md", "--encoding=", letter}, "-e needs the name of a code page"},
        {{"text", "-o", "", letter}, "-o needs the name of a folder"},
        {{"html", "--output=", letter}, "-o needs the name of a folder"},
        // What was typed is shown escaped too.
        {{"text", "--no\033[2J", letter}, "unknown option --no\\033[2J"},
        // Standard input is one document, with no name to write a batch's output under.
        {{"text", "-o", "out", "-"}, "not standard input (-)"},
        {{"html", "-o", "out", letter, "-"}, "not standard input (-)"},
        {{"info", "-", letter, "-"}, "can be read only once"},
        {{"md"}, "exactly one FILE"},
        // A title is written by some modes only, and names one document.
        {{"text", "--title", "T", letter}, "--title is for the modes that write a title"},
        {{"html", "--title"}, "needs an argument"},
        {{"html", "--title", "T", "-o", "out", letter}, "--title names one document"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Ran r = En4(c.args, terminal.Options());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const auto eol = r.err.find('\n');
        ASSERT_NE(eol, std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("en4: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.substr(0, eol).find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(eol + 1), "Try 'en4 --help' for more information.\n");
    }
    // serve's own options answer the same way, naming its own help.
    const Ran serve = En4({"serve", "--workers", "0"});
    EXPECT_EQ(serve.status, 2);
    EXPECT_EQ(serve.err, "en4: --workers needs a number from 1 to 1024\nTry 'en4 serve --help' for more information.\n");
}

TEST(En4Cli, HelpAndVersionWorkInEveryMode) {
    for (const char* mode : {"trace", "text", "html", "info"}) {
        SCOPED_TRACE(mode);
        const Ran help = En4({mode, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: en4 MODE", 0), 0u);
        const Ran version = En4({mode, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out.rfind("en4 1.0.0\nmodule: ", 0), 0u) << version.out;
        EXPECT_NE(version.out.find("libenable4.so.1 (filter identity 1074"), std::string::npos) << version.out;
    }
    EXPECT_EQ(En4({"--help"}).status, 0);
    EXPECT_EQ(En4({"-h"}).status, 0);
    EXPECT_EQ(En4({"--version"}).out.rfind("en4 1.0.0\n", 0), 0u);
}

TEST(En4Cli, HelpAndVersionThatCannotBeWrittenOrANamedModuleMissingExit1) {
    RunOptions full;
    full.stdoutPath = "/dev/full";
    RunOptions closed;
    closed.closeStdout = true;
    const std::vector<std::pair<std::vector<std::string>, const RunOptions*>> cases = {
        {{"--help"}, &full}, {{"text", "--help"}, &full}, {{"--version"}, &full},
        {{"html", "-V"}, &full}, {{"-h"}, &closed}, {{"info", "--version"}, &closed},
    };
    for (const auto& [args, options] : cases) {
        SCOPED_TRACE(testing::PrintToString(args) + (options == &full ? " to /dev/full" : " closed"));
        const Ran r = En4(args, *options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("en4: standard output: ", 0), 0u) << r.err;
    }
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-V", "--module", dir / "libnone.so.1"},
          std::vector<std::string>{"text", "--version", "--module=" + dir / "libnone.so.1"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Ran r = En4(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "en4 1.0.0\n");
        EXPECT_EQ(r.err.rfind("en4: cannot load the module: " + dir / "libnone.so.1", 0), 0u) << r.err;
    }
}

class En4Files : public testing::Test {
protected:
    TempDir dir;
    std::string Put(const std::string& name, const std::string& bytes) {
        WriteFile(dir / name, bytes);
        return dir / name;
    }
};

TEST_F(En4Files, UnreadableFilesExit3WithTheReason) {
    const std::string folder = dir / "folder.ewp";
    mkdir(folder.c_str(), 0755);
    const std::string dangling = dir / "gone.ewp";
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), dangling.c_str()), 0);
    const std::string fifo = dir / "pipe.ewp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // opening must not wait for a writer
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir / "missing.ewp", "No such file or directory"},
        {folder, "Is a directory"},
        {dangling, "No such file or directory"},
        {fifo, "not a regular file"},
    };
    for (const char* mode : {"trace", "text", "html"}) {
        for (const auto& [path, reason] : cases) {
            SCOPED_TRACE(std::string(mode) + " " + path);
            const Ran r = En4({mode, path});
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "en4: " + path + ": " + reason + "\n");
        }
    }
}

TEST_F(En4Files, OtherFormatsExit4WithTheMessage) {
    Document header;  // a valid header, but byte 8 is not 0
    std::string bad = header.bytes();
    bad[8] = 1;
    const std::vector<std::string> files = {
        Put("notes.txt", "Just some notes, not a document.\n"),
        Put("short.ewp", std::string(10, '\0')),  // ends before byte 10
        Put("byte8.ewp", bad),
    };
    for (const std::string& f : files) {
        for (const char* mode : {"text", "html", "md", "json"}) {
            SCOPED_TRACE(std::string(mode) + " " + f);
            const Ran r = En4({mode, f});
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "en4: " + f + ": not an Enable Word Processor 4.x document\n");
        }
        // The trace shows the open that refused the file.
        const Ran t = En4({"trace", f});
        EXPECT_EQ(t.status, 4);
        EXPECT_EQ(t.out, "> VwStreamOpen 11\n");
    }
    // A file of no bytes says so, in every mode, with the status of any
    // file that is not a document (identify's verdict for it).
    const std::string empty = Put("empty.ewp", "");
    RunOptions toFile;
    toFile.stdoutPath = dir / "out";
    for (const char* mode : {"text", "html", "odt", "trace", "identify"}) {
        SCOPED_TRACE(mode);
        const Ran r = En4({mode, empty}, toFile);
        EXPECT_EQ(r.status, 4);
        if (std::string(mode) == "identify") {
            EXPECT_EQ(ReadFile(dir / "out"), empty + ": not-this-format\n  byte 0: empty file\n");
        } else {
            EXPECT_EQ(r.err, "en4: " + empty + ": empty file\n");
        }
    }
}

TEST_F(En4Files, InfoReportsEveryFileAndExitsWithTheWorstOutcome) {
    const std::string notes = Put("notes.txt", "plain text\n");
    const std::string letter = Example("letter.ewp");
    Ran r = En4({"info", letter, notes});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find(notes + ":\n  document: no"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(letter + ":\n  document: yes"), std::string::npos);
    r = En4({"info", "--json", dir / "missing", notes});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "en4: " + dir / "missing" + ": No such file or directory\n");
    EXPECT_NE(r.out.find("\"error\": \"No such file or directory\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"document\": false"), std::string::npos);
    EXPECT_EQ(En4({"info", letter}).status, 0);
}

TEST_F(En4Files, AModuleThatCannotBeLoadedExits1) {
    const Ran r = En4({"text", "--module", dir / "libnothing.so", Example("letter.ewp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("en4: cannot load the module: ", 0), 0u) << r.err;
    const std::string notModule = Put("libfake.so.1", "not a shared object");
    EXPECT_EQ(En4({"trace", "--module", notModule, Example("letter.ewp")}).status, 1);
    // The module found beside the program, named explicitly, works the same.
    const Ran named = En4({"text", "--module", OutDir() + "/libenable4.so.1", Example("letter.ewp")});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, En4({"text", Example("letter.ewp")}).out);
}

TEST_F(En4Files, AnOutputCallWithoutItsUserValuesIsAHostError) {
    const Ran r = En4({"trace", "--module", EN4_FAKE_MODULE, Example("letter.ewp")});
    EXPECT_EQ(r.status, 3);
    // The call with the wrong values is never a trace line; the trace goes
    // out as it is made, so the lines of the calls that were right stay.
    EXPECT_EQ(r.out.find("SOSectionOut"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "en4: " + Example("letter.ewp") + ": an output call did not carry the registered user values\n");
}

TEST_F(En4Files, CodePageAndControlBytes) {
    Document d;
    // 0xD5: CP437 U+2552, CP850 U+0131; 0x1B and 0x01: the PC's screen
    // glyphs, never the control codes; 0x81 0x84: u and a with diaeresis.
    d.Text("x\xD5 \x81\x84\x1B\x01yz").End();
    const std::string f = Put("cp.ewp", d.bytes());
    const Ran cp437 = En4({"text", f});
    ASSERT_EQ(cp437.status, 0) << cp437.err;
    EXPECT_EQ(cp437.out, "x\u2552 \u00FC\u00E4\u2190\u263Ayz\n");
    const Ran cp850 = En4({"text", "-e", "CP850", f});
    EXPECT_EQ(cp850.out, "x\u0131 \u00FC\u00E4\u2190\u263Ayz\n");
    EXPECT_EQ(En4({"text", "--encoding=IBM850", f}).out, cp850.out);
}

TEST_F(En4Files, DateAndTimeFieldsFollowSourceDateEpoch) {
    Document d;
    d.Text("On " + docbuilder::Dot("date") + " at " + docbuilder::Dot("time") + " ok").End();
    const std::string f = Put("fields.ewp", d.bytes());
    EXPECT_EQ(En4({"text", f}).out, "On 1989-03-06 at 14:30 ok\n");
    RunOptions later;
    later.env = {"SOURCE_DATE_EPOCH=1700000000"};
    EXPECT_EQ(En4({"text", f}, later).out, "On 2023-11-14 at 22:13 ok\n");
    RunOptions last;
    last.env = {"SOURCE_DATE_EPOCH=253402300799"};
    EXPECT_EQ(En4({"text", f}, last).out, "On 9999-12-31 at 23:59 ok\n");
    // Not a number, or a moment no YYYY-MM-DD can show (the largest once
    // gave the day 00).
    for (const char* value : {"yesterday", "253402300800", "4611686018427387903", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        RunOptions bad;
        bad.env = {std::string("SOURCE_DATE_EPOCH=") + value};
        const Ran r = En4({"text", f}, bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("SOURCE_DATE_EPOCH"), std::string::npos);
    }
}

TEST_F(En4Files, NamesAreShownEscapedInTextAndMessages) {
    // A name with a newline could forge an info record; one with an escape
    // sequence would reach the terminal; a backslash is doubled so that the
    // escapes cannot be mistaken.
    const std::string letter = ReadFile(Example("letter.ewp"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"forged\n  document: yes\nx.ewp", "forged\\n  document: yes\\nx.ewp"},
        {"red\033[31m.ewp", "red\\033[31m.ewp"},
        {"tab\tbell\a\x7f.ewp", "tab\\tbell\\a\\177.ewp"},
        {"back\\slash.ewp", "back\\\\slash.ewp"},
        {"latin1-caf\xe9.ewp", "latin1-caf\\351.ewp"},
        {"c1-\xc2\x9b.ewp", "c1-\\302\\233.ewp"},
        {"caf\xc3\xa9.ewp", "caf\xc3\xa9.ewp"},  // UTF-8 as it is
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        const std::string path = Put(name, letter);
        const std::string shownPath = dir.path() + "/" + shown;
        const Ran info = En4({"info", path});
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.out.rfind(shownPath + ":\n  document: yes\n", 0), 0u) << info.out;
        const Ran missing = En4({"text", path + ".gone"});
        EXPECT_EQ(missing.err, "en4: " + shownPath + ".gone: No such file or directory\n");
        const Ran other = En4({"html", Put(name + ".txt", "plain")});
        EXPECT_EQ(other.err, "en4: " + shownPath + ".txt: not an Enable Word Processor 4.x document\n");
        const Ran batch = En4({"text", "-o", dir / "out", path + ".gone"});
        EXPECT_NE(batch.err.find("en4: " + shownPath + ".gone: No such file or directory\n"), std::string::npos)
            << batch.err;
    }
    // JSON keeps its own escapes; the HTML title gets U+FFFD for each byte
    // that is not UTF-8.
    const std::string latin1 = dir / "latin1-caf\xe9.ewp";
    EXPECT_NE(En4({"info", "--json", latin1}).out.find("latin1-caf\uFFFD.ewp"), std::string::npos);
    EXPECT_NE(En4({"info", "--json", dir / "forged\n  document: yes\nx.ewp"}).out.find("forged\\u000a"),
              std::string::npos);
    const Ran html = En4({"html", latin1});
    EXPECT_NE(html.out.find("<title>latin1-caf\uFFFD.ewp</title>"), std::string::npos) << html.out.substr(0, 400);
    EXPECT_NE(En4({"html", dir / "caf\xc3\xa9.ewp"}).out.find("<title>caf\u00e9.ewp</title>"), std::string::npos);
}

TEST_F(En4Files, TruncatedAndDamagedDocumentsEndCleanly) {
    // A document cut off in the middle of a record, and one whose end-of-text
    // record is missing: both end, with what was read.
    Document d;
    d.Text("first line").Text("second line");
    const std::string whole = d.bytes();
    const std::string noEnd = Put("noend.ewp", whole);
    const std::string cut = Put("cut.ewp", whole.substr(0, whole.size() - 4));
    for (const char* mode : {"trace", "text", "html", "info"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(En4({mode, noEnd}).status, 0);
        EXPECT_EQ(En4({mode, cut}).status, 0);
    }
    EXPECT_EQ(En4({"text", noEnd}).out, "first line\nsecond line\n");
}

// `cat FILE | en4 MODE`, `en4 MODE - < FILE` and `en4 MODE ./stdin` (the
// same bytes in a file called "stdin", the title standard input is given)
// write the same, in every mode that reads one document, the trace options
// included.
TEST_F(En4Files, StandardInputIsTheDocumentAsAFileIs) {
    const std::string report = ReadFile(Example("report.ewp"));
    Put("stdin", report);
    RunOptions here;
    here.cwd = dir.path();
    const std::vector<std::vector<std::string>> modes = {
        {"trace"}, {"trace", "--short-reads", "3", "--no-64", "--resume"}, {"text"}, {"layout"},
        {"text", "--layout"}, {"html", "--lang", "de"}, {"md"}, {"json"}, {"odt"}, {"fodt"}, {"raw"},
        {"text", "-e", "CP850"}, {"info", "--json"},
    };
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(testing::PrintToString(mode));
        std::vector<std::string> named = mode;
        named.push_back("./stdin");
        const Ran file = En4(named, here);
        ASSERT_EQ(file.status, 0) << file.err;
        std::string want = file.out;
        if (mode.front() == "info") want.replace(want.find("\"./stdin\""), 9, "\"-\"");  // info names the file as given

        std::vector<std::string> dash = mode;
        dash.push_back("-");
        const Ran redirected = En4(dash, StdinFile(Example("report.ewp")));
        EXPECT_EQ(redirected.status, 0) << redirected.err;
        EXPECT_EQ(redirected.err, "");
        EXPECT_EQ(redirected.out, want);

        const StdinPipe pipe(report);
        ASSERT_TRUE(pipe.ok());
        const Ran piped = En4(mode, pipe.Options());
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, want);
    }
    // The title of standard input is none of its name "-"; --title gives
    // one to it and to a file, in each mode that writes one.
    EXPECT_NE(En4({"html", "-"}, StdinFile(Example("report.ewp"))).out.find("<title>stdin</title>"), std::string::npos);
    struct TitleCase {
        std::vector<std::string> args;
        std::string want;
    };
    const std::vector<TitleCase> titled = {
        {{"html", "--title", "Q3 <draft>", "-"}, "<title>Q3 &lt;draft&gt;</title>"},
        {{"json", "--title=Q3", Example("report.ewp")}, "{\"file\": \"Q3\""},
        {{"fodt", "--title", "Q3 & co", "-"}, "<dc:title>Q3 &amp; co</dc:title>"},
        {{"fodt", "-"}, "<dc:title>stdin</dc:title>"},
        {{"fodt", Example("report.ewp")}, "<dc:title>report.ewp</dc:title>"},
    };
    for (const TitleCase& c : titled) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Ran r = En4(c.args, StdinFile(Example("report.ewp")));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out.substr(0, 600);
    }
    // info reads standard input beside files, once.
    const Ran info = En4({"info", Example("letter.ewp"), "-"}, StdinFile(Example("report.ewp")));
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\n-:\n  document: yes\n"), std::string::npos) << info.out;
}

TEST_F(En4Files, StandardInputThatIsNoDocumentOrCannotBeReadFailsAsAFileDoes) {
    const std::string notes = Put("notes.txt", "Just some notes, not a document.\n");
    // One byte over the cap; sparse, so that it takes no room on the disk.
    const std::string over = Put("over.ewp", "");
    ASSERT_EQ(truncate(over.c_str(), (256 << 20) + 1), 0);
    const std::string tooLarge =
        "en4: standard input: more than 256 MiB, the most en4 reads from standard input; give the file's name "
        "instead\n";
    struct Case {
        std::string stdinPath;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {notes, 4, "en4: standard input: not an Enable Word Processor 4.x document\n"},
        {"/dev/null", 4, "en4: standard input: empty file\n"},
        {dir.path(), 3, "en4: standard input: Is a directory\n"},
        {over, 3, tooLarge},  // refused before it is read
        {"/dev/zero", 3, tooLarge},  // a stream that never ends: read up to the cap
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"text"}, {"html", "-"}, {"trace", "-"}}) {
            SCOPED_TRACE(c.stdinPath + " " + testing::PrintToString(args));
            const Ran r = En4(args, StdinFile(c.stdinPath));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.message);
            if (args.front() != "trace") {
                EXPECT_EQ(r.out, "");
            }
        }
    }
    // A document exactly at the cap is read: the letter, its end-of-text
    // record and zero bytes after it.
    const std::string capped = Put("capped.ewp", ReadFile(Example("letter.ewp")));
    ASSERT_EQ(truncate(capped.c_str(), 256 << 20), 0);
    const Ran atCap = En4({"text", "-"}, StdinFile(capped));
    EXPECT_EQ(atCap.status, 0) << atCap.err;
    EXPECT_EQ(atCap.out, En4({"text", Example("letter.ewp")}).out);
    // A closed standard input is a read error too, never the bundled letter.
    RunOptions closed;
    closed.inChild = [] { return close(STDIN_FILENO) == 0; };
    const Ran shut = En4({"text"}, closed);
    EXPECT_EQ(shut.status, 3);
    EXPECT_EQ(shut.err, "en4: standard input: Bad file descriptor\n");
}

}  // namespace
}  // namespace en4test
