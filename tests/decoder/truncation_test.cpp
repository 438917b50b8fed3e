// Documents that end early, or whose file object fails: the text read so far
// comes out, nothing is sent for the missing bytes, and the document ends as
// at the end-of-text record.
#include <gtest/gtest.h>

#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "hostcore/trace_writer.h"
#include "test_support.h"
#include "trace_support.h"
#include "varied_documents.h"

namespace dectest {
namespace {

std::string WithoutEnd(const std::string& trace) { return trace.substr(0, trace.size() - EndOfText().size()); }

// Cut anywhere, a document of text lines, escapes and commands gives a
// prefix of its whole trace and then the end of the document.
TEST(Truncation, EveryCutOfTextGivesAPrefixThenTheEnd) {
    const Bytes doc = TextOnlyDocument();
    const std::string whole = WithoutEnd(Trace(doc));
    for (std::size_t cut = 11; cut < doc.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string trace = Trace(doc.substr(0, cut));
        ASSERT_TRUE(trace.ends_with(EndOfText())) << trace;
        EXPECT_TRUE(whole.starts_with(WithoutEnd(trace)));
    }
}

// Rulers and dot commands cut short send what their own rules give for the
// bytes that are there; every cut still ends the document once, cleanly.
TEST(Truncation, EveryCutEndsTheDocumentOnce) {
    for (const Bytes& doc : {MixedDocument(), OddRecordsDocument(), MultiPageDocument()}) {
        for (std::size_t cut = 11; cut < doc.size(); ++cut) {
            SCOPED_TRACE(cut);
            hostcore::TraceWriter trace;
            ASSERT_EQ(Drive(doc.substr(0, cut), trace).status, hostcore::DriveStatus::kDone);
            ASSERT_TRUE(trace.text().ends_with(EndOfText()));
            ASSERT_EQ(testsupport::Count(trace.text(), "SOBreakOut 2 0"), 1u);
            // A host that stops at every break gets to the same end.
            ASSERT_TRUE(Trace(doc.substr(0, cut), [] {
                            RunOptions o;
                            o.drive.resume = true;
                            return o;
                        }()).ends_with(EndOfText()));
        }
    }
}

TEST(Truncation, CutsInsideRecords) {
    struct Case {
        const char* name;
        Bytes records;  // the file ends after them
        std::string calls;
    };
    const Bytes abc = TextRecord(0x04, 0, Raw({0xFF, 'a', 'b', 'c', 'd', 'e'}));
    const std::vector<Case> cases = {
        {"inside a header", TextRecord(0x04, 0, Raw({0xFF, 'o', 'k'})) + Raw({0x05, 0x00, 0x04}), Chars("ok") + Break()},
        {"inside a text body", abc.substr(0, 7), Chars("ab")},
        {"before the opening sub-code", abc.substr(0, 4), ""},
        {"inside the repeat operands", TextRecord(0x04, 0, Raw({0xFF, 'a', 0xF4, 3, 'q', 'z'})).substr(0, 7),
         Chars("a")},
        {"inside the toggle's look", TextRecord(0x04, 0, Raw({0xFF, 0xF8, 0xFD, 0x04, 'O', 'z'})).substr(0, 8), ""},
        {"inside the font operand", TextRecord(0x04, 0, Raw({0xFF, 0xF8, 0xE6, 1, 'z'})).substr(0, 7), ""},
        {"a dot command cut short", TextRecord(0x04, 0, Raw({0xFF, '%', 'd', 'a', 't', 'e', 'z'})).substr(0, 8),
         Chars("%da")},
        {"an empty record then nothing", Raw({0, 0, 4, 0}), Break()},
        {"a ruler whose X has no byte after it", TextRecord(0x08, 0, Raw({0x02, 0x00, 'T', 'X', 0, 0, 0})).substr(0, 8),
         Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}, {SO_TAB_CHAR, 0, 144}})},
        {"a ruler whose run has no code", TextRecord(0x08, 0, Raw({0x04, 0x00, 'T', 0xF4, 3, 'T', 0, 0, 0})).substr(0, 9),
         Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}})},
        {"a ruler whose N run has no last byte",
         TextRecord(0x08, 0, Raw({0x05, 0x00, 'T', 0xF4, 3, 'N', '*', 0, 0, 0})).substr(0, 10), Format(0, 0, SO_ALIGN_LEFT, {{SO_TAB_LEFT, 0, 0}})},
        {"a command cut in its text", RecordsOf(Document(0).LineSpacing("1.5")).substr(0, 10), ""},
        {"a spacing command whose scan meets the end", CommandRecord(Raw({0x00, 0x00, 'a', 6, 0x0D})), ""},
        {"a passed-over record cut short", TextRecord(0x40, 0x48, Bytes(20, 'x')).substr(0, 10), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trace(Document().Append(c.records)), Opened() + FreshRead() + c.calls + EndOfText());
    }
}

// A listener that makes the file object's reads fail once the line's first
// character has gone out.
class FailAfterFirstChar : public hostcore::TraceWriter {
public:
    explicit FailAfterFirstChar(hostcore::MemoryFile& file) : file_(file) {}
    void CharOut(std::int32_t ch) override {
        TraceWriter::CharOut(ch);
        file_.readFails = true;
    }

private:
    hostcore::MemoryFile& file_;
};

TEST(Truncation, FailingReadsEndTheDocument) {
    const Bytes doc = Document().Text("abcdef").Text("more").End().bytes();
    hostcore::MemoryFileOptions options;
    options.maxPerRead = 1;  // every byte takes a host read
    hostcore::MemoryFile file(std::vector<std::uint8_t>(doc.begin(), doc.end()), options);
    FailAfterFirstChar trace(file);
    const hostcore::Entries entries = hostcore::EntriesFromTable(&VwGetRtns);
    EXPECT_EQ(hostcore::DriveDocument(entries, file.file(), trace).status, hostcore::DriveStatus::kDone);
    EXPECT_EQ(trace.text(), Opened() + FreshRead() + Chars("a") + EndOfText());
}

}  // namespace
}  // namespace dectest
