// Every call the module makes on the host's file object and memory services
// failing in turn, during whole documents read straight through and resumed
// at every break: each reading ends, with a status a host knows, and leaves
// no host block behind.
#include <gtest/gtest.h>

#include <vector>

#include "harness/driver.h"
#include "harness/memory_file.h"
#include "harness/trace_writer.h"
#include "hostservices/host_control.h"
#include "module_fixture.h"
#include "test_support.h"

namespace frametest {
namespace {

std::vector<std::uint8_t> Example(const char* name) {
    const std::string bytes = testsupport::ReadFile(testsupport::SourceDir() + "/examples/" + name);
    return {bytes.begin(), bytes.end()};
}

// Calls count from 1 and 0 leaves that kind alone, so {0, 3, 0} makes just the third allocation
// fail.
struct Failure {
    int fileCall = 0;         // the host file call that fails
    std::uint32_t alloc = 0;  // the SYSNativeAlloc that fails
    std::uint32_t lock = 0;   // the SYSNativeLock that gives null
};

// The numbers of an undisturbed reading serve twice: as the bounds of the failure loops and as
// what each failing reading is measured against.
struct Reading {
    harness::DriveResult result;
    int fileCalls = 0;
    HostMemCounts memory{};
};

// Starts from reset host memory, arms at most the failures asked for, and takes the counts before
// the closing reset, so they belong to this reading alone.
Reading Read(const std::vector<std::uint8_t>& bytes, const harness::DriveOptions& drive, const Failure& failure) {
    hostmem_reset();
    harness::MemoryFile file(bytes);
    file.failCall = failure.fileCall;
    hostmem_fail_alloc_at(failure.alloc);
    hostmem_fail_lock_at(failure.lock);
    harness::TraceWriter trace;
    Reading r;
    r.result = harness::DriveDocument(Vw(), file.file(), trace, drive);
    r.fileCalls = file.counts.Total();
    hostmem_counts(&r.memory);
    hostmem_reset();
    return r;
}

// A failed call may show as a missing record, a missing stream or a refused file; a status outside
// these four fails the test.
bool EndsCleanly(harness::DriveStatus s) {
    return s == harness::DriveStatus::kDone || s == harness::DriveStatus::kNotThisFormat ||
           s == harness::DriveStatus::kNoRecord || s == harness::DriveStatus::kNoStream;
}

class HostFailures : public ModuleTest {};

TEST_F(HostFailures, EveryFileAndMemoryCallFailingInTurnEndsCleanly) {
    harness::DriveOptions resume;
    resume.resume = true;
    for (const char* name : {"letter.ewp", "report.ewp", "fonts.ewp", "fields.ewp"}) {
        const std::vector<std::uint8_t> bytes = Example(name);
        for (const harness::DriveOptions& drive : {harness::DriveOptions{}, resume}) {
            SCOPED_TRACE(std::string(name) + (drive.resume ? " resumed" : " straight"));
            // The undisturbed reading has to finish and make file calls and allocations, or the
            // loops below would run empty and prove nothing.
            const Reading whole = Read(bytes, drive, {});
            ASSERT_EQ(whole.result.status, harness::DriveStatus::kDone);
            ASSERT_GT(whole.fileCalls, 0);
            ASSERT_GT(whole.memory.allocs, 0u);
            std::vector<Failure> failures;
            // One failure per entry: 40 file calls, 6 allocations and 5 locks would give 51
            // further readings.
            for (int k = 1; k <= whole.fileCalls; ++k) failures.push_back({k, 0, 0});
            for (std::uint32_t k = 1; k <= whole.memory.allocs; ++k) failures.push_back({0, k, 0});
            for (std::uint32_t k = 1; k <= whole.memory.locks; ++k) failures.push_back({0, 0, k});
            for (const Failure& f : failures) {
                SCOPED_TRACE("file call " + std::to_string(f.fileCall) + ", alloc " + std::to_string(f.alloc) +
                             ", lock " + std::to_string(f.lock));
                const Reading r = Read(bytes, drive, f);
                EXPECT_TRUE(EndsCleanly(r.result.status)) << harness::DescribeStatus(r.result.status);
                // Compared with the undisturbed reading, not with zero, so just blocks left by the
                // failure count.
                EXPECT_EQ(r.memory.liveBlocks, whole.memory.liveBlocks);
                // If the whole document took 4 reads, 5 pass and 6 fail.
                EXPECT_LE(r.result.reads, whole.result.reads + 1);
            }
        }
    }
}

}  // namespace
}  // namespace frametest
