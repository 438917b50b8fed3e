// Every call the module makes on the host's file object and memory services
// failing in turn, during whole documents read straight through and resumed
// at every break: each reading ends, with a status a host knows, and leaves
// no host block behind.
#include <gtest/gtest.h>

#include <vector>

#include "docbuilder/document_builder.h"
#include "hostcore/driver.h"
#include "hostcore/memory_file.h"
#include "hostcore/trace_writer.h"
#include "enable4/hostservices/host_control.h"
#include "module_fixture.h"
#include "test_support.h"

namespace frametest {
namespace {

std::vector<std::uint8_t> Example(const char* name) {
    const std::string bytes = testsupport::ReadFile(testsupport::SourceDir() + "/examples/" + name);
    return {bytes.begin(), bytes.end()};
}

struct Failure {
    int fileCall = 0;         // the host file call that fails
    std::uint32_t alloc = 0;  // the SYSNativeAlloc that fails
    std::uint32_t lock = 0;   // the SYSNativeLock that gives null
};

struct Reading {
    hostcore::DriveResult result;
    int fileCalls = 0;
    HostMemCounts memory{};
};

Reading Read(const std::vector<std::uint8_t>& bytes, const hostcore::DriveOptions& drive, const Failure& failure) {
    hostmem_reset();
    hostcore::MemoryFile file(bytes);
    file.failCall = failure.fileCall;
    hostmem_fail_alloc_at(failure.alloc);
    hostmem_fail_lock_at(failure.lock);
    hostcore::TraceWriter trace;
    Reading r;
    r.result = hostcore::DriveDocument(Vw(), file.file(), trace, drive);
    r.fileCalls = file.counts.Total();
    hostmem_counts(&r.memory);
    hostmem_reset();
    return r;
}

bool EndsCleanly(hostcore::DriveStatus s) {
    return s == hostcore::DriveStatus::kDone || s == hostcore::DriveStatus::kNotThisFormat ||
           s == hostcore::DriveStatus::kNoRecord || s == hostcore::DriveStatus::kNoStream;
}

class HostFailures : public ModuleTest {};

TEST_F(HostFailures, EveryFileAndMemoryCallFailingInTurnEndsCleanly) {
    hostcore::DriveOptions resume;
    resume.resume = true;
    for (const char* name : {"letter.ewp", "report.ewp", "fonts.ewp", "fields.ewp"}) {
        const std::vector<std::uint8_t> bytes = Example(name);
        for (const hostcore::DriveOptions& drive : {hostcore::DriveOptions{}, resume}) {
            SCOPED_TRACE(std::string(name) + (drive.resume ? " resumed" : " straight"));
            const Reading whole = Read(bytes, drive, {});
            ASSERT_EQ(whole.result.status, hostcore::DriveStatus::kDone);
            ASSERT_GT(whole.fileCalls, 0);
            ASSERT_GT(whole.memory.allocs, 0u);
            std::vector<Failure> failures;
            for (int k = 1; k <= whole.fileCalls; ++k) failures.push_back({k, 0, 0});
            for (std::uint32_t k = 1; k <= whole.memory.allocs; ++k) failures.push_back({0, k, 0});
            for (std::uint32_t k = 1; k <= whole.memory.locks; ++k) failures.push_back({0, 0, k});
            for (const Failure& f : failures) {
                SCOPED_TRACE("file call " + std::to_string(f.fileCall) + ", alloc " + std::to_string(f.alloc) +
                             ", lock " + std::to_string(f.lock));
                const Reading r = Read(bytes, drive, f);
                EXPECT_TRUE(EndsCleanly(r.result.status)) << hostcore::DescribeStatus(r.result.status);
                EXPECT_EQ(r.memory.liveBlocks, whole.memory.liveBlocks);
                EXPECT_LE(r.result.reads, whole.result.reads + 1);
            }
        }
    }
}

// Found by fuzzing: ruler records whose code counts run past the end of the
// file. Each one looks at the byte after its codes, which is not there, and
// comes back: two refills a record, the second of the rest of the file. The
// refills stay within one per byte of the document.
TEST_F(HostFailures, RulersWhoseCodesRunPastTheEndCostAtMostARefillPerByte) {
    const std::vector<std::uint8_t> bytes = {
        0x45, 0x57, 0x35, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x1a, 0x00, 0x08, 0x00, 0x15, 0x00, 0x54, 0x2e, 0x54, 0xf4, 0x05, 0x58, 0x01, 0xf4, 0x04, 0x5e,
        0xf4, 0x05, 0x4e, 0x2a, 0x58, 0x2c, 0x5e, 0x69, 0x61, 0x49, 0x4a, 0x00, 0x00, 0x00, 0x04, 0x00,
        0x00, 0x00, 0x00, 0x15, 0x04, 0x00, 0x04, 0x00, 0xff, 0x74, 0x77, 0x6f, 0x43, 0x00, 0x08, 0x00,
        0x3e, 0x00, 0x54, 0x54, 0x54, 0xd0, 0x54, 0x54, 0x43, 0x00, 0x08, 0x00, 0x3e, 0x00, 0x6e, 0x6f,
        0x6c, 0xff, 0xff, 0x00, 0x00, 0x00, 0x1a, 0x00, 0x08, 0x00, 0x15, 0x00, 0x54, 0x2e, 0x54, 0xf4,
        0x05, 0x58, 0x01, 0xf4, 0x04, 0x5e, 0xf4, 0x05, 0x4e, 0x2a, 0x58, 0x2c, 0x5e, 0x69, 0x61, 0x49,
        0x4a, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x15, 0x04, 0x00, 0x04, 0x00, 0xff, 0x74,
        0x77, 0x6f, 0x43, 0x00, 0x08, 0x00, 0x3e, 0x00, 0x54, 0x54, 0x54, 0xd0, 0x54, 0x54, 0x43, 0x00,
        0x08, 0x00, 0x3e, 0x00, 0x6e, 0xff, 0xff, 0xff, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54,
        0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54,
        0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54,
        0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x52, 0x00, 0x41,
        0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0xff, 0x66, 0x6f, 0x75, 0x72, 0xff, 0xff, 0x00, 0x00,
    };
    hostcore::MemoryFile file(bytes);
    hostcore::TraceWriter trace;
    EXPECT_EQ(hostcore::DriveDocument(Vw(), file.file(), trace).status, hostcore::DriveStatus::kDone);
    EXPECT_GT(file.counts.reads, 20);
    EXPECT_LE(static_cast<std::size_t>(file.counts.reads), bytes.size() + 8);
    EXPECT_GT(file.counts.bytesRead, 4 * bytes.size());
    EXPECT_LE(file.counts.bytesRead, 4096u * static_cast<std::uint64_t>(file.counts.reads));
}

// Found by fuzzing: the space run (0xF5 and a count) is the largest
// expansion of the format, 255 spaces from 2 bytes, more than the repeat
// run's 255 cells from 3. A document made of them stays within 128 output
// calls per byte, the bound the fuzz targets hold every reading to.
TEST_F(HostFailures, SpaceRunsAreTheLargestExpansion) {
    docbuilder::Bytes runs;
    for (int i = 0; i < 100; ++i) runs += "\xF5\xFF";
    docbuilder::Document d;
    const std::string text = d.Text(runs).End().bytes();
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    hostcore::MemoryFile file(bytes);
    hostcore::TraceWriter trace;
    ASSERT_EQ(hostcore::DriveDocument(Vw(), file.file(), trace).status, hostcore::DriveStatus::kDone);
    const std::size_t spaces = testsupport::Count(trace.text(), "SOCharOut 32\n");
    EXPECT_EQ(spaces, 100u * 255);
    EXPECT_GT(spaces, 85 * bytes.size());
    EXPECT_LE(spaces, 128 * bytes.size());
}

}  // namespace
}  // namespace frametest
