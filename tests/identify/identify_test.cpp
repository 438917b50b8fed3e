// The identification in-process, over documents built byte by byte: each
// verdict and each finding, the samples cut at every byte, zero-filled and
// random files, what is read, and a sweep over this machine's own files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docbuilder/document_builder.h"
#include "enable4/filter/en4_filter.h"
#include "hostcore/memory_file.h"
#include "identify/identify.h"
#include "identify/judged.h"
#include "identify/sha256.h"
#include "test_support.h"

namespace {

using docbuilder::Bytes;
using docbuilder::Document;
using docbuilder::Raw;
using identify::Verdict;

// Checks the identification from inside the process, where file reads can be counted, shortened or
// made to fail. Test bytes go through Identify, which puts them into a hostcore::MemoryFile and
// hands that to IdentifyStream; Findings turns the result into text for comparisons and failure
// messages. Ctx is the state the tests share: its statics are built once, at the first call, and
// handed out const, and the context points to the entries, which therefore come first. Later tests
// use files on disk, for digests by descriptor and for the judged conversion.
const convert::Context& Ctx() {
    static const hostcore::Entries entries = hostcore::EntriesFromTable(&VwGetRtns);
    static const convert::Context ctx = [] {
        convert::Context c;
        c.entries = &entries;
        return c;
    }();
    return ctx;
}

// Runs one identification over a copy of the bytes. The file object ends with the call, so its
// read counts are copied out to a caller who passes counts; null means they are not wanted.
identify::Identification Identify(const Bytes& bytes, bool hash = true, hostcore::FileCallCounts* counts = nullptr) {
    hostcore::MemoryFile file(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    identify::IdentifyOptions how;
    how.hash = hash;
    identify::Identification id = identify::IdentifyStream(Ctx(), file.file(), how);
    if (counts != nullptr) *counts = file.counts;
    return id;
}

// One line per finding, with the offset first; no findings give an empty string. Two equal strings
// therefore mean the same offsets and texts in the same order.
std::string Findings(const identify::Identification& id) {
    std::string all;
    for (const identify::Finding& f : id.findings) all += std::to_string(f.offset) + ": " + f.text + "\n";
    return all;
}

// A header with this text start (bytes 6 to 10 zero) and nothing else.
Bytes Header(std::uint16_t textStart, std::size_t size = 16) {
    Bytes b(size, '\0');
    // Low byte first: 12902 is 0x3266, so byte 3 gets 0x66 and byte 4 gets 0x32. The size must be
    // at least 5.
    b[3] = static_cast<char>(textStart & 0xFF);
    b[4] = static_cast<char>(textStart >> 8);
    return b;
}

Bytes Letter() { return Document().Ruler("L-R").Text("Dear Sir,").Text("Thanks.").End().bytes(); }

struct Case {
    const char* name;
    Bytes bytes;
    Verdict verdict;
    std::string finding;   // a part of the decisive finding; "" for none
    std::int64_t offset;   // of that finding
};

TEST(Identify, EachVerdictAndFinding) {
    const Bytes letter = Letter();
    // The end-of-text record is a bare 4-byte record header, so cutting here removes exactly that
    // record, and cutting 2 bytes later leaves half of its header.
    const std::int64_t end = static_cast<std::int64_t>(letter.size()) - 4;  // the end-of-text record
    // Hex escapes are split from the text behind them, as in "\xF0" "ab", because C++ would
    // otherwise read the letters a to f as more hex digits. The text start counts as a signed
    // 16-bit number: 0x8010 is 32784, and 32784 - 65536 gives -32752. The record at byte 22
    // follows the 16-byte header and the 6 bytes of Text("x").
    const std::vector<Case> cases = {
        {"whole", letter, Verdict::kDocument, "", 0},
        {"only the end record", Document().End().bytes(), Verdict::kDocument, "", 0},
        {"a font table that fits", Document().Fonts({{1, 120}, {2, 100}}).Text("x").End().bytes(),
         Verdict::kDocument, "", 0},
        {"a command first", Document().PageBreak().Text("x").End().bytes(), Verdict::kDocument, "", 0},
        {"empty records first", Document().Empty().Empty().Text("x").End().bytes(), Verdict::kDocument, "", 0},
        {"cut in a body", letter.substr(0, 30), Verdict::kDamaged, "cut at byte 30, before its end-of-text record", 30},
        {"cut in a header", letter.substr(0, static_cast<std::size_t>(end + 2)), Verdict::kDamaged,
         "before its end-of-text record", end + 2},
        {"no end record", letter.substr(0, static_cast<std::size_t>(end)), Verdict::kDamaged,
         "cut at byte " + std::to_string(end), end},
        {"cut before its text start", Header(16, 12), Verdict::kDamaged, "cut at byte 12, before its text start (byte 16)",
         12},
        {"bytes after the end", letter + "tail", Verdict::kDamaged, "4 bytes after the end-of-text record",
         static_cast<std::int64_t>(letter.size())},
        {"a font table larger than its record",
         Document().FontTable(3, {{1, 120}}).Append(Bytes(24, '\x00')).End().bytes(), Verdict::kDamaged,
         "the font table at byte 16 holds 3 entries, 46 bytes, more than its record's 20", 16},
        {"zero-filled", Bytes(100 * 1024, '\0'), Verdict::kImplausible, "lies inside the header", 3},
        {"a text start in the header", Header(5) + Document().End().bytes().substr(16), Verdict::kImplausible,
         "the text start, byte 5, lies inside the header", 3},
        {"a negative text start", Header(0x8010, 64), Verdict::kImplausible,
         "the text start, 0x8010, lies before the start of the file (the module takes it as -32752)", 3},
        {"a text start far past the end", Header(12902, 372), Verdict::kImplausible,
         "the text start, byte 12902, lies past the end of the file (372 bytes)", 3},
        {"a first record passed over, then the end", Document().Record(4, 0x40, 0x00, "abcd").End().bytes(),
         Verdict::kDocument, "", 0},
        {"a first record passed over, then no end", Document().Record(4, 0x40, 0x00, "abcd").Text("x").bytes(),
         Verdict::kImplausible,
         "the record at the text start (byte 16) is none the module reads (flags 0x40, kind 0x00, 4 bytes)", 16},
        {"a length no record has", Document().Text("x").Record(0x9000, 0x40, 0x00, "abc").bytes(),
         Verdict::kImplausible, "the record at byte 22 claims 36864 bytes", 22},
        {"a text record of 0x8000 bytes or more ends after its sub-code",
         Document().Text("x").Record(0x9000, 0x00, 0x00, std::string("\xF0" "ab")).End().bytes(), Verdict::kDocument, "", 0},
        {"another format", Bytes("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16),
         Verdict::kNotThisFormat, "", 0},
        {"ten bytes", Bytes(10, '\0'), Verdict::kNotThisFormat, "", 0},
        // Told apart from another format's header, which a 0-byte file lacks.
        {"empty", Bytes(), Verdict::kNotThisFormat, "empty file", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const identify::Identification id = Identify(c.bytes);
        EXPECT_STREQ(identify::VerdictName(id.verdict), identify::VerdictName(c.verdict)) << Findings(id);
        EXPECT_EQ(id.size, static_cast<std::int64_t>(c.bytes.size()));
        // An empty expectation asks for no findings at all. The verdict alone does not settle
        // that: another format has none, while the empty file has one.
        if (c.finding.empty()) {
            EXPECT_TRUE(id.findings.empty()) << Findings(id);
            continue;
        }
        EXPECT_NE(id.cause.find(c.finding), std::string::npos) << id.cause;
        // The cause must be the text of one of the findings, word for word; the offset is then
        // read from that finding.
        const auto at = std::find_if(id.findings.begin(), id.findings.end(),
                                     [&](const identify::Finding& f) { return f.text == id.cause; });
        ASSERT_NE(at, id.findings.end());
        EXPECT_EQ(at->offset, c.offset);
    }
}

// The oversized font table alone would be damage; the 0x9000 record behind it makes the file
// implausible. The refusal has to quote that second finding, so the cause cannot simply be the
// first in the list.
TEST(Identify, FindingsComeInFileOrderAndTheRefusalNamesItsCause) {
    // An oversized font table first, then a record no file could hold.
    const Bytes b = Document().FontTable(3, {{1, 120}}).Append(Bytes(24, '\0')).Record(0x9000, 0x40, 0, "x").bytes();
    const identify::Identification id = Identify(b);
    ASSERT_EQ(id.verdict, Verdict::kImplausible) << Findings(id);
    ASSERT_EQ(id.findings.size(), 2u);
    EXPECT_LT(id.findings[0].offset, id.findings[1].offset);
    EXPECT_NE(id.findings[0].text.find("font table"), std::string::npos);
    EXPECT_EQ(identify::Refusal(id),
              "not an Enable Word Processor 4.x document (the header passes, but " + id.findings[1].text + ")");
}

TEST(Identify, TheModulesAnswersComeWithTheVerdict) {
    // Document(32) moves the text start from 16 to 32. Font sizes are built in tenths: 125 comes
    // back as 12 and -125 as -12, cut toward zero, where rounding down would give -13.
    const identify::Identification id = Identify(Document(32).Fonts({{3, 125}, {7, -125}}).Text("x").End().bytes());
    ASSERT_EQ(id.verdict, Verdict::kDocument) << Findings(id);
    EXPECT_TRUE(id.accepted);
    EXPECT_EQ(id.start.formatName, "Enable Word Processor 4.x");
    EXPECT_EQ(id.start.fileType, 120u);
    EXPECT_EQ(id.start.textStart, 32);
    ASSERT_EQ(id.start.fonts.size(), 2u);
    EXPECT_EQ(id.start.fonts[0].number, 3);
    EXPECT_EQ(id.start.fonts[0].size, 12);
    EXPECT_EQ(id.start.fonts[1].size, -12);
}

// A file object that fails: unreadable, never a verdict made of the bytes
// that came before the failure.
TEST(Identify, AReadThatFailsMakesTheFileUnreadable) {
    const Bytes letter = Letter();
    // Each of the first eight file calls fails in turn. Reads of at most 8 bytes spread the small
    // letter over many calls, so failures also fall after bytes that were read well.
    for (int call = 1; call <= 8; ++call) {
        SCOPED_TRACE(call);
        hostcore::MemoryFile file(std::vector<std::uint8_t>(letter.begin(), letter.end()), {.maxPerRead = 8});
        file.failCall = call;
        const identify::Identification id = identify::IdentifyStream(Ctx(), file.file());
        EXPECT_EQ(id.verdict, Verdict::kUnreadable) << Findings(id);
        EXPECT_TRUE(id.findings.empty());
        EXPECT_FALSE(id.reason.empty());
    }
}

std::vector<std::string> Samples() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(testsupport::SourceDir() + "/examples")) {
        if (e.path().extension() == ".ewp") names.push_back(e.path().string());
    }
    // directory_iterator gives no set order. Sorting keeps the random stream of the mutation test
    // paired with the same samples from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Cut anywhere, a document is damaged (or, shorter than the header the
// module reads, another format): never implausible.
TEST(Identify, TheSamplesCutAtEveryByteAreDamagedNeverImplausible) {
    const std::vector<std::string> samples = Samples();
    ASSERT_EQ(samples.size(), 4u);
    for (const std::string& path : samples) {
        SCOPED_TRACE(path);
        const Bytes whole = testsupport::ReadFile(path);
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(Identify(whole).verdict, Verdict::kDocument);
        for (std::size_t n = 0; n < whole.size(); ++n) {
            // Hashing on even n and not on odd n sends the cuts through both ways of reading.
            const identify::Identification id = Identify(whole.substr(0, n), n % 2 == 0);
            // The header check needs bytes 0 to 10, so 10 bytes are another format and 11 are
            // already a damaged document.
            const Verdict want = n < 11 ? Verdict::kNotThisFormat : Verdict::kDamaged;
            ASSERT_EQ(id.verdict, want) << "cut at " << n << "\n" << Findings(id);
            if (want == Verdict::kDamaged) {
                EXPECT_EQ(id.cause.rfind("cut at byte " + std::to_string(n) + ", before its ", 0), 0u) << id.cause;
            }
        }
    }
}

TEST(Identify, RandomBytesBehindAPassingHeaderAreNeverADocument) {
    // With a fixed seed mt19937 gives the same 2000 files on each run, so the i in a failure
    // message finds its file again.
    std::mt19937 random(20261224);
    for (int i = 0; i < 2000; ++i) {
        Bytes b(16 + random() % 3000, '\0');
        for (char& c : b) c = static_cast<char>(random());
        for (int k = 6; k <= 10; ++k) b[k] = '\0';
        if (i % 2 == 0) {  // a text start inside the file, so the records are walked
            // 11 to 15, behind the header bytes and inside even the smallest file of 16 bytes. Odd
            // rounds keep a random text start.
            b[3] = static_cast<char>(11 + random() % 5);
            b[4] = '\0';
        }
        const identify::Identification id = Identify(b, i % 3 != 0);
        ASSERT_NE(id.verdict, Verdict::kDocument) << i << "\n" << Findings(id);
        EXPECT_NE(id.verdict, Verdict::kUnreadable);
    }
}

// Damage of every kind to the samples: whatever the bytes, both ways of
// reading give the same verdict and findings, in file order, inside the file.
TEST(Identify, MutatedSamplesGetOneVerdictWhicheverWayTheyAreRead) {
    std::mt19937 random(4);
    for (const std::string& path : Samples()) {
        const Bytes whole = testsupport::ReadFile(path);
        for (int i = 0; i < 400; ++i) {
            Bytes b = whole;
            // One to four edits: a byte overwritten, up to 8 bytes erased, or up to 8 equal bytes
            // inserted. They pile up on b, while whole stays as it was for the next round.
            for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
                const std::size_t at = random() % b.size();
                switch (random() % 3) {
                case 0: b[at] = static_cast<char>(random()); break;
                case 1: b.erase(at, 1 + random() % 8); break;
                default: b.insert(at, Bytes(1 + random() % 8, static_cast<char>(random()))); break;
                }
                // The next edit takes random() % b.size(), which would divide by zero on an empty
                // string.
                if (b.empty()) b = whole;
            }
            const identify::Identification a = Identify(b, true);
            const identify::Identification h = Identify(b, false);
            ASSERT_EQ(a.verdict, h.verdict) << path << " " << i << "\n" << Findings(a) << Findings(h);
            ASSERT_EQ(Findings(a), Findings(h));
            for (std::size_t k = 0; k < a.findings.size(); ++k) {
                // Equal is allowed: a cut is told at the file's size, one past its last byte.
                EXPECT_LE(a.findings[k].offset, a.size);
                if (k != 0) {
                    EXPECT_LE(a.findings[k - 1].offset, a.findings[k].offset);
                }
            }
            // Holds in both directions. Having no findings is not enough for a document, since
            // another format can have none too; accepted tells the two apart.
            EXPECT_EQ(a.verdict == Verdict::kDocument, a.findings.empty() && a.accepted);
        }
    }
}

// One pass: hashing reads every byte once; without the hash only the
// headers' neighbourhood is read and long bodies are passed over.
TEST(Identify, ReadsEachByteAtMostOnce) {
    Document d;
    for (int i = 0; i < 200; ++i) d.Record(8000, 0x40, 0x00, Bytes(8000, 'x'));
    d.End();
    // A first record the module reads, so the walk goes on.
    const Bytes b = Document().Text("x").bytes() + d.bytes().substr(16);
    hostcore::FileCallCounts hashed, headers;
    const identify::Identification a = Identify(b, true, &hashed);
    const identify::Identification h = Identify(b, false, &headers);
    ASSERT_EQ(a.verdict, Verdict::kDocument) << Findings(a);
    EXPECT_EQ(h.verdict, Verdict::kDocument);
    EXPECT_EQ(hashed.bytesRead, b.size());
    // A quarter is some 400,000 bytes, about 2,000 for each of the 200 long records, which leaves
    // room for buffered reads around the headers.
    EXPECT_LT(headers.bytesRead, b.size() / 4);
    // One text record, the 200 long ones and the end-of-text record.
    EXPECT_EQ(a.records, 202u);
    identify::Sha256 sha;
    sha.Update(b.data(), b.size());
    EXPECT_EQ(a.sha256, sha.HexDigest());
    EXPECT_EQ(h.sha256, "");
}

TEST(Identify, Sha256OfKnownMessages) {
    const struct {
        std::string text;
        const char* digest;
    } known[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The third message has 56 bytes, so its padding no longer fits into the same 64-byte block
    // and takes a second one.
    for (const auto& k : known) {
        identify::Sha256 whole;
        whole.Update(nullptr, 0);  // an empty piece, as an empty vector's data() gives it
        whole.Update(k.text.data(), k.text.size());
        EXPECT_EQ(whole.HexDigest(), k.digest);
        identify::Sha256 pieces;  // fed in odd pieces
        // 7 does not divide 64, so pieces straddle the block ends: the tenth covers bytes 63 to
        // 69. The empty message gets no Update call at all.
        for (std::size_t at = 0; at < k.text.size(); at += 7) pieces.Update(k.text.data() + at, std::min<std::size_t>(7, k.text.size() - at));
        EXPECT_EQ(pieces.HexDigest(), k.digest);
    }
}

// A descriptor's digest is of the whole file, from its start, wherever its
// offset stands, and the offset is left where it was; the digest by name
// agrees.
TEST(Identify, Sha256OfADescriptorIsTheWholeFiles) {
    std::string folder = (std::filesystem::temp_directory_path() / "en4sha.XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/abc";
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened below.
    std::ofstream(path, std::ios::binary) << "abc";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Reading on from here would see only "c", and its digest would differ.
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
    std::string reason;
    EXPECT_EQ(identify::Sha256OfDescriptor(fd, reason), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
        << reason;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
    EXPECT_EQ(identify::Sha256OfFile(AT_FDCWD, path.c_str(), reason), identify::Sha256OfDescriptor(fd, reason));
    close(fd);
    // A folder's descriptor cannot be read: the reason says so.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    // Opening a folder read-only succeeds and only the read fails, with EISDIR. An empty digest
    // stands for failure, and the reason is the system's own text.
    EXPECT_EQ(identify::Sha256OfDescriptor(folderFd, reason), "");
    EXPECT_EQ(reason, std::strerror(EISDIR));
    close(folderFd);
    std::filesystem::remove_all(folder);
}

// No file of this machine is an Enable document: a few hundred of them,
// whatever their content, get a verdict other than document.
TEST(Identify, NoneOfThisMachinesFilesIsADocument) {
    std::vector<std::string> files;
    // A root that does not exist sets ec and adds no files. Each root gives at most 100, so a
    // large folder does not crowd out the rest.
    for (const char* root : {"/usr/share/zoneinfo", "/usr/lib/x86_64-linux-gnu", "/usr/bin", "/etc", "/usr/share/locale"}) {
        std::error_code ec;
        std::size_t taken = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator() && taken < 100; it.increment(ec)) {
            // is_regular_file follows links, so links are ruled out separately.
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                files.push_back(it->path().string());
                ++taken;
            }
        }
    }
    // Keeps the test from passing on next to nothing where the roots are missing or nearly empty.
    ASSERT_GE(files.size(), 100u);
    int accepted = 0;
    for (const std::string& path : files) {
        const identify::Identification id = identify::IdentifyFile(Ctx(), path, identify::IdentifyOptions{});
        EXPECT_NE(id.verdict, Verdict::kDocument) << path << "\n" << Findings(id);
        // A foreign file's header may pass, which is no failure here; the count is only recorded
        // with the test's results.
        if (id.accepted) ++accepted;
    }
    RecordProperty("files", static_cast<int>(files.size()));
    RecordProperty("headerPasses", accepted);
}

// A file on disk is opened once for the judgement and the conversion, and a
// small one read whole at its first read: one cut after it is opened is a
// read error, never a document that ends early.
TEST(JudgedFile, OneOpenForBothAndACutFileIsUnreadable) {
    std::string folder = (std::filesystem::temp_directory_path() / "en4judged.XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/short.ewp";
    Document d;
    for (int i = 0; i < 20; ++i) d.Text("line " + std::to_string(i));
    const Bytes bytes = d.End().bytes();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A copy, because loading the code page changes the context and the one from Ctx is shared and
    // const.
    convert::Context ctx = Ctx();
    std::string error;
    ASSERT_TRUE(ctx.codePage.Load("CP437", error)) << error;

    // The whole pass must come first: truncate shortens the file on disk for good, and both passes
    // open the same path.
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut after the open" : "whole");
        hostcore::FdFile file(ctx.file);
        ASSERT_TRUE(file.Open(path, error)) << error;
        if (cut) {
            // Behind the open but ahead of the first read. The 20 lines make the file longer than
            // 100 bytes, so this does shorten it.
            ASSERT_EQ(truncate(path.c_str(), 100), 0);
        }
        std::string text;
        convert::Output out(text);
        const identify::JudgedConversion j = identify::ConvertJudgedFile(ctx, file, "short.ewp", convert::kTextMode, out);
        out.Flush();
        if (!cut) {
            EXPECT_EQ(j.id.verdict, Verdict::kDocument);
            EXPECT_EQ(j.result.outcome, convert::Outcome::kConverted) << j.result.reason;
            EXPECT_NE(text.find("line 19"), std::string::npos);
        } else {
            // Refused and with no text at all: the 100 bytes still there must be neither judged as
            // a damaged document nor converted.
            EXPECT_EQ(j.id.verdict, Verdict::kUnreadable);
            EXPECT_TRUE(j.refused);
            EXPECT_EQ(j.result.outcome, convert::Outcome::kUnreadable);
            EXPECT_EQ(j.result.reason, "the file became shorter while it was read");
            EXPECT_EQ(text, "");
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
