// A multi-page document checked against its whole trace, worked out from
// the format's rules line by line (golden/multipage.trace), through the
// linked entry points and through the shared module as a host loads it.
#include <gtest/gtest.h>

#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "hostcore/trace_writer.h"
#include "test_support.h"
#include "trace_support.h"
#include "varied_documents.h"

namespace dectest {
namespace {

std::string Golden() { return testsupport::ReadFile(EN4_DECODER_GOLDEN_DIR "/multipage.trace"); }

TEST(MultiPage, LinkedEntriesGiveTheWorkedOutTrace) {
    const std::string golden = Golden();
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(Trace(MultiPageDocument()), golden);
}

TEST(MultiPage, LoadedModuleGivesTheWorkedOutTrace) {
    hostcore::LoadedModule module;
    ASSERT_TRUE(module.Load(testsupport::OutDir() + "/libenable4.so.1")) << module.error();
    const Bytes doc = MultiPageDocument();
    hostcore::MemoryFile file(std::vector<std::uint8_t>(doc.begin(), doc.end()));
    hostcore::TraceWriter trace;
    EXPECT_EQ(hostcore::DriveDocument(module.entries(), file.file(), trace).status, hostcore::DriveStatus::kDone);
    EXPECT_EQ(trace.text(), Golden());
}

}  // namespace
}  // namespace dectest
