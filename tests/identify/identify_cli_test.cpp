// en4 identify, over files and over folders walked as the batch walks them,
// and the verdicts as every conversion uses them: a damaged document
// converts and is told, --strict makes it exit 5, an implausible file is
// refused like another format unless --any; the batch skips the implausible
// by name and writes its report and PREMIS document, which a JSON Schema
// validator and lxml read.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docbuilder/document_builder.h"
#include "stdin_support.h"
#include "support.h"

namespace {

using en4test::En4;
using en4test::Ran;
using en4test::TempDir;

// Runs the en4 program on small files in a temporary folder and compares its exit status, standard
// output and standard error with fixed texts. The sources are samples shortened by Cut, zero
// bytes, plain text and records assembled with docbuilder. The tests go from the identify command
// to the conversions that act on its verdicts, then to whole batches, which share the five sources
// of Batch. Expected messages repeat between tests, so a changed wording or exit status has to be
// changed in several of them.
std::string Cut(const std::string& sample, std::size_t n) { return en4test::ReadFile(en4test::Example(sample)).substr(0, n); }

// A header whose records are none: the first one is passed over unread, and
// they reach no end-of-text record.
std::string Implausible() {
    // The absent End() matters: the same records closed by End() are the first case of ReadWhole,
    // which identifies as a document.
    return docbuilder::Document().Record(6, 0x40, 0x00, "garbag").Text("xy").bytes();
}

// Over several files the worst verdict sets the status: document and damaged give 0, implausible
// or another format 4, and an unreadable file 3, which outranks 4 although it is the smaller
// number.
TEST(Identify, OneVerdictPerFileAndTheWorstExitStatus) {
    TempDir dir;
    en4test::WriteFile(dir / "cut.ewp", Cut("letter.ewp", 120));
    en4test::WriteFile(dir / "zero.bin", std::string(4096, '\0'));
    en4test::WriteFile(dir / "other.txt", "plain text, no header of ours\n");
    const std::string letter = en4test::Example("letter.ewp");

    Ran r = En4({"identify", letter, dir / "cut.ewp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, letter + ": document\n" + dir / "cut.ewp" + ": damaged\n" +
                         "  byte 120: cut at byte 120, before its end-of-text record\n");
    r = En4({"identify", letter, dir / "zero.bin", dir / "other.txt"});
    EXPECT_EQ(r.status, 4);
    // Zero bytes pass the header check, but they also make the text start 0. The finding is placed
    // at byte 3, where that field begins.
    EXPECT_NE(r.out.find("zero.bin: implausible\n  byte 3: the text start, byte 0, lies inside the header"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("other.txt: not-this-format\n"), std::string::npos);
    r = En4({"identify", dir / "missing", dir / "zero.bin"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("missing: unreadable: No such file or directory\n"), std::string::npos) << r.out;
}

// Splits at newlines and drops what follows the last one: "a\nb" gives only "a". The counts
// checked on the result therefore also need the last line to end in a newline.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    return lines;
}

// Files and lines correspond by position: one JSON line for each path, in command-line order, the
// missing file included. The texts are searched as raw substrings, so key order and spacing count
// too.
TEST(Identify, JsonLinesCarryTheRecordAndTheModulesAnswers) {
    TempDir dir;
    en4test::WriteFile(dir / "cut.ewp", Cut("fonts.ewp", 200));
    en4test::WriteFile(dir / "zero.bin", std::string(4096, '\0'));
    en4test::WriteFile(dir / "other.txt", "plain text, no header of ours\n");
    const Ran r = En4({"identify", "--json", en4test::Example("fonts.ewp"), dir / "cut.ewp", dir / "missing",
                       dir / "zero.bin", dir / "other.txt"});
    EXPECT_EQ(r.status, 3);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // Size and digest belong to examples/fonts.ewp as it stands, and an edit of the sample changes
    // them.
    EXPECT_NE(lines[0].find("\"verdict\": \"document\", \"findings\": [], \"size\": 408, \"sha256\": "
                            "\"bdc724c6a637ee3b25199a3c0d1e558da62aacea174c95839557c326c682b98e\""),
              std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"format\": \"Enable Word Processor 4.x\", \"fileType\": 120"), std::string::npos);
    EXPECT_NE(lines[0].find("\"textStart\": 16, \"fonts\": [{\"index\": 0, \"number\": 1, \"size\": 12}"),
              std::string::npos);
    EXPECT_NE(lines[1].find("\"verdict\": \"damaged\", \"findings\": [{\"offset\": 200, \"finding\": \"cut at byte 200, "
                            "before its end-of-text record\"}], \"size\": 200"),
              std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"verdict\": \"unreadable\", \"findings\": [], \"error\": \"No such file or directory\"}"),
              std::string::npos) << lines[2];
    // "document" is the verdict's: an implausible file, whose header the
    // module takes, is none, and keeps the module's answers beside.
    const struct {
        // Index into lines; 2 is absent, since the unreadable file's line ends after its error.
        std::size_t line;
        const char* keys;
    } answers[] = {
        {0, "\"document\": true, \"moduleAccepts\": true, \"format\""},
        {1, "\"document\": true, \"moduleAccepts\": true, \"format\""},
        {3, "\"document\": false, \"moduleAccepts\": true, \"format\": \"Enable Word Processor 4.x\", \"fileType\": "
            "120, \"filterIdentity\": 1074, \"textStart\": 0, \"fonts\": []}"},
        {4, "\"document\": false, \"moduleAccepts\": false}"},
    };
    for (const auto& a : answers) EXPECT_NE(lines[a.line].find(a.keys), std::string::npos) << lines[a.line];
}

// In the child: as root, become nobody, so that a folder's permissions hold.
bool NotRoot() {
    // Permission bits do not hold root back, so without this step a folder of mode 0 would be
    // read. An ordinary user has nothing to give up.
    if (geteuid() != 0) return true;
    // The user id goes last: once it is given up, the process may no longer change its groups. The
    // && stops at the first refusal, and false tells that root was not fully left.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// The files are created out of order (b before a), yet the expected lines are sorted by path. The
// folder z is locked only after its file is in place.
TEST(Identify, FoldersAreWalkedAsTheBatchWalksThem) {
    TempDir dir;
    // A child that became another user must be able to pass through this folder to reach src.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string src = dir / "src";
    std::filesystem::create_directories(src + "/sub");
    std::filesystem::create_directories(src + "/z");
    std::filesystem::create_directories(dir / "elsewhere");
    en4test::WriteFile(src + "/b-cut.ewp", Cut("letter.ewp", 120));
    en4test::WriteFile(src + "/a-letter.ewp", en4test::ReadFile(en4test::Example("letter.ewp")));
    en4test::WriteFile(src + "/sub/d.txt", "another format\n");
    en4test::WriteFile(src + "/sub/c-zero.ewp", std::string(2048, '\0'));
    // Opening a FIFO for reading blocks while nobody writes to it, so a walk that opened it
    // plainly would hang here. It has to be told as unreadable.
    ASSERT_EQ(mkfifo((src + "/sub/fifo").c_str(), 0666), 0);
    // What the batch never takes: a run's temporary file, a linked folder.
    en4test::WriteFile(src + "/.a-letter.txt.en4-1-0", "half an output");
    en4test::WriteFile(dir / "elsewhere/x.ewp", en4test::ReadFile(en4test::Example("letter.ewp")));
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (src + "/link").c_str()), 0);
    // Its name must not appear in the output: the folder cannot be listed, so the one line is the
    // folder's own.
    en4test::WriteFile(src + "/z/hidden.ewp", en4test::ReadFile(en4test::Example("letter.ewp")));
    std::filesystem::permissions(src + "/z", std::filesystem::perms::none);

    en4test::RunOptions asUser;
    asUser.cwd = dir.path();
    asUser.inChild = NotRoot;
    asUser.program = en4test::En4ForAnyUser();
    const Ran r = En4({"identify", "src"}, asUser);
    // Given back ahead of the checks, so that its owner can list and remove the folder again.
    std::filesystem::permissions(src + "/z", std::filesystem::perms::owner_all);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out,
              "src/a-letter.ewp: document\n"
              "src/b-cut.ewp: damaged\n"
              "  byte 120: cut at byte 120, before its end-of-text record\n"
              "src/sub/c-zero.ewp: implausible\n"
              "  byte 3: the text start, byte 0, lies inside the header (bytes 0 to 10)\n"
              "src/sub/d.txt: not-this-format\n"
              "src/sub/fifo: unreadable: a FIFO\n"
              "src/z: unreadable: Permission denied\n");
    EXPECT_EQ(r.err, "");
}

// Four arguments give three lines. The first spelling of a path is the one kept, and standard
// input takes its place in the order under the name -.
TEST(Identify, SourcesAreTakenAsTheBatchTakesThemAroundStandardInput) {
    TempDir dir;
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "again");
    const std::string letter = en4test::ReadFile(en4test::Example("letter.ewp"));
    en4test::WriteFile(dir / "src/memo.ewp", letter);
    en4test::WriteFile(dir / "again/memo.ewp", Cut("letter.ewp", 300));
    en4test::WriteFile(dir / "piped.ewp", Cut("letter.ewp", 200));
    en4test::RunOptions o = en4test::StdinFile(dir / "piped.ewp");
    o.cwd = dir.path();
    // The folder's file named again is one source; two files of one name
    // (one output name to a batch) are two.
    const Ran r = En4({"identify", "--json", "src", "./src/memo.ewp", "-", "again/memo.ewp"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind("{\"path\": \"src/memo.ewp\", \"verdict\": \"document\"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"path\": \"-\", \"verdict\": \"damaged\"", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("{\"path\": \"again/memo.ewp\", \"verdict\": \"damaged\"", 0), 0u) << lines[2];
    // An empty folder holds nothing to judge.
    std::filesystem::create_directories(dir / "empty");
    const Ran none = En4({"identify", dir / "empty"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

// The finding goes to standard error in the same words with and without --strict; the status tells
// the two runs apart, 5 in place of 0.
TEST(Identify, ADamagedDocumentConvertsAndIsToldStrictMakesItExit5) {
    TempDir dir;
    const std::string cut = dir / "cut.ewp";
    en4test::WriteFile(cut, Cut("letter.ewp", 120));
    for (const char* mode : {"text", "html", "json"}) {
        SCOPED_TRACE(mode);
        Ran r = En4({mode, cut});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "en4: " + cut + ": cut at byte 120, before its end-of-text record\n");
        EXPECT_FALSE(r.out.empty());
        r = En4({mode, "--strict", cut});
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, "en4: " + cut + ": cut at byte 120, before its end-of-text record\n");
    }
    // A whole document is not touched by --strict; the trace stays the module's raw view.
    EXPECT_EQ(En4({"text", "--strict", en4test::Example("letter.ewp")}).status, 0);
    const Ran trace = En4({"trace", cut});
    EXPECT_EQ(trace.status, 0);
    EXPECT_EQ(trace.err, "");
}

TEST(Identify, AnImplausibleFileIsRefusedUnlessAny) {
    TempDir dir;
    const std::string bad = dir / "bad.ewp";
    en4test::WriteFile(bad, Implausible());
    Ran r = En4({"text", bad});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "en4: " + bad +
                         ": not an Enable Word Processor 4.x document (the header passes, but the record at the text "
                         "start (byte 16) is none the module reads (flags 0x40, kind 0x00, 6 bytes))\n");
    r = En4({"text", "--any", bad});
    EXPECT_EQ(r.status, 0) << r.err;
    // The six bytes of garbag are passed over even here; only the text record is written.
    EXPECT_EQ(r.out, "xy\n");
    // info does not take --any, so the run ends as a usage error and not with the refusal's 4.
    const Ran usage = En4({"info", "--any", bad});
    EXPECT_EQ(usage.status, 2);
}

// Documents the module reads from their text start to their end-of-text
// record, whose records a walk by lengths alone would take for none.
struct WholeCase {
    const char* name;
    std::string bytes;
    const char* text;  // what en4 text writes
};
// Builds the cases anew at each call, in a fixed order that the batch check depends on when it
// picks them by index.
std::vector<WholeCase> ReadWhole() {
    using docbuilder::Document;
    // The second case claims 0x8000 bytes and holds one. It gives an empty line, and reading goes
    // on right behind that byte, where a walk by lengths would jump 32768 bytes, past the end of
    // the file. The third declares 3 bytes, but its run of 3 takes the fourth, z, so the next
    // record begins one byte later than the length says.
    return {
        {"a first record the module passes over", Document().Record(6, 0x40, 0x00, "garbag").Text("xy").End().bytes(),
         "xy\n"},
        {"a text record of 0x8000 bytes or more",
         Document().Record(0x8000, 0x04, 0x00, "\x10").Text("xy").End().bytes(), "\nxy\n"},
        {"a repeat run past its record's end",
         Document().Record(3, 0x04, 0x00, std::string("\xFF\xF4\x03" "z")).Text("xy").End().bytes(), "zzz\nxy\n"},
    };
}

// Every front end of en4 converts them whole: a file, standard input and a
// batch; none refuses them or calls them damaged.
TEST(Identify, DocumentsTheModuleReadsWholeAreConvertedByEveryRoad) {
    TempDir dir;
    std::filesystem::create_directories(dir / "src");
    int n = 0;
    for (const WholeCase& c : ReadWhole()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / ("src/" + std::to_string(n++) + ".ewp");
        en4test::WriteFile(path, c.bytes);
        Ran r = En4({"text", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.text);
        r = En4({"text", "-"}, en4test::StdinFile(path));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.text);
        r = En4({"identify", path});
        EXPECT_EQ(r.out, path + ": document\n");
    }
    const Ran batch = En4({"text", "-o", dir / "out", dir / "src"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(en4test::ReadFile(dir / ("out/" + std::to_string(k) + ".txt")), ReadWhole()[k].text);
    }
}

// Building one writes five sources: a whole document, a cut one, two implausible files and another
// format. The letters a to e put them in the order that the report test expects.
struct Batch {
    TempDir dir;
    std::string src() const { return dir / "src"; }
    std::string out() const { return dir / "out"; }
    Batch() {
        mkdir(src().c_str(), 0777);
        en4test::WriteFile(src() + "/a-letter.ewp", en4test::ReadFile(en4test::Example("letter.ewp")));
        en4test::WriteFile(src() + "/b-cut.ewp", Cut("report.ewp", 150));
        en4test::WriteFile(src() + "/c-zero.ewp", std::string(2048, '\0'));
        en4test::WriteFile(src() + "/d-bad.ewp", Implausible());
        en4test::WriteFile(src() + "/e-other.txt", "another format\n");
    }
};

// Skips are no failure to a batch: three of five sources are passed by and the status stays 0,
// where identify gives 4 for such files. The three runs share one output folder, so the later ones
// meet outputs already written.
TEST(Identify, TheBatchSkipsTheImplausibleByNameAndTellsTheDamaged) {
    Batch b;
    Ran r = En4({"text", "-o", b.out(), "-j", "2", b.src()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The damaged are counted within the converted: a-letter and b-cut make 2, of which b-cut is
    // the 1.
    EXPECT_EQ(r.out, "converted 2 (1 damaged), skipped 3, failed 0\n");
    EXPECT_NE(r.err.find("b-cut.ewp: cut at byte 150, before its end-of-text record\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("c-zero.ewp: skipped: not an Enable Word Processor 4.x document (the header passes, but "
                         "the text start, byte 0, lies inside the header (bytes 0 to 10))\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("d-bad.ewp: skipped: not an Enable Word Processor 4.x document (the header passes, but"),
              std::string::npos);
    EXPECT_NE(r.err.find("e-other.txt: skipped: not an Enable Word Processor 4.x document\n"), std::string::npos);
    struct stat st {};
    EXPECT_NE(stat((b.out() + "/c-zero.txt").c_str(), &st), 0);
    EXPECT_EQ(stat((b.out() + "/b-cut.txt").c_str(), &st), 0);

    r = En4({"text", "-o", b.out(), "--strict", b.src()});
    EXPECT_EQ(r.status, 5);
    r = En4({"text", "-o", b.out(), "--any", b.src()});
    EXPECT_EQ(r.status, 0);
    // --any adds c-zero and d-bad to the converted. e-other stays skipped, because its header does
    // not pass at all.
    EXPECT_EQ(r.out, "converted 4 (1 damaged), skipped 1, failed 0\n");
}

TEST(Identify, TheReportAndThePremisDocumentHoldTheRunAndValidate) {
    Batch b;
    const std::string report = b.dir / "run.jsonl";
    const std::string premis = b.dir / "run.premis.xml";
    Ran r = En4({"html", "-o", b.out(), "--report", report, "--premis", premis, b.src()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string lines = en4test::ReadFile(report);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
    // No temporary is left beside them.
    for (const auto& e : std::filesystem::directory_iterator(b.dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".en4-"), std::string::npos) << e.path();
    }
    en4test::RunOptions python;
    // En4 starts whatever program the options name, so with the interpreter in its place the first
    // argument is the script to run.
    python.program = EN4_PYTHON;
    const Ran check = En4({EN4_CHECK_REPORT, report, premis, en4test::SourceDir() + "/schema/report.schema.json"}, python);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out,
              "converted document a-letter.ewp\n"
              "converted damaged b-cut.ewp\n"
              "skipped implausible c-zero.ewp\n"
              "skipped implausible d-bad.ewp\n"
              "skipped not-this-format e-other.txt\n");
    // Without -o there is no run to report.
    EXPECT_EQ(En4({"text", "--report", report, en4test::Example("letter.ewp")}).status, 2);
}

}  // namespace
