// The debug log of why reading ended, in a module built with EN4_DEBUG_LOG:
// a cut file, the end-of-text record and a failed host read end a document
// alike for the host, and the log tells them apart.
#include <gtest/gtest.h>

#include "docbuilder/document_builder.h"
#include "enable4/filter/en4_filter.h"
#include "hostcore/driver.h"
#include "hostcore/memory_file.h"
#include "hostcore/trace_writer.h"

namespace {

using docbuilder::Document;

// Makes the file object's reads fail once the first character has gone out.
class FailAfterFirstChar : public hostcore::Listener {
public:
    explicit FailAfterFirstChar(hostcore::MemoryFile* file) : file_(file) {}
    void CharOut(std::int32_t) override {
        if (file_ != nullptr) file_->readFails = true;
    }

private:
    hostcore::MemoryFile* file_;
};

std::string LogOf(const docbuilder::Bytes& doc, bool failReads) {
    hostcore::MemoryFileOptions options;
    options.maxPerRead = 1;  // every byte is a host read, so a failure lands at once
    hostcore::MemoryFile file(std::vector<std::uint8_t>(doc.begin(), doc.end()), options);
    FailAfterFirstChar listener(failReads ? &file : nullptr);
    testing::internal::CaptureStderr();
    const hostcore::DriveResult result =
        hostcore::DriveDocument(hostcore::EntriesFromTable(&VwGetRtns), file.file(), listener);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, hostcore::DriveStatus::kDone);
    return log;
}

TEST(EndLog, SaysWhyReadingEnded) {
    // Header 16 bytes, then "abc" (4 + 4 bytes) and the end-of-text record.
    const docbuilder::Bytes whole = Document().Text("abc").End().bytes();
    EXPECT_EQ(LogOf(whole, false), "enable4: document: the end-of-text record at 28\n");
    // Cut inside the text record; the section's font-table scan met the end
    // first, at the next header.
    const std::string cut = LogOf(whole.substr(0, 22), false);
    EXPECT_TRUE(cut.starts_with("enable4: stream: the end of the input at 24\n")) << cut;
    EXPECT_TRUE(cut.ends_with("enable4: stream: the end of the input at 22\n"
                              "enable4: document: the input ended in a text record at 22\n"))
        << cut;
    EXPECT_EQ(LogOf(whole, true),
              "enable4: stream: the host's read failed at 22\n"
              "enable4: document: the input ended in a text record at 22\n");
}

}  // namespace
