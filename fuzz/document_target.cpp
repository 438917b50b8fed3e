// Whole documents: the input is a settings byte, a parameter byte and a file
// image. The image is driven through the entry points in the host's order,
// straight through, stopping at every paragraph break, or reopened and
// resumed at every break, over a file object that may give short reads, lack
// the 64-bit operations or stand elsewhere at the start, with a buffer of 1
// to 4 KB or the default one. The module must not crash, hang, touch memory
// it does not own, leak, or send malformed output.
//
// With kCompare the document is read a second time over a plain file object
// (whole reads, 64-bit operations, host at 0, default buffer) and the two
// call traces must be the same: how the host's file object delivers the
// bytes must never change what is decoded. When the fuzzed reading resumes
// in a fresh record at every break, the plain one stops at every break in
// one record instead; the save area carries everything but the tab table, so
// the traces must agree in all but what the tab table decides.
#include "fuzz/fuzz_support.h"
#include "hostcore/driver.h"
#include "hostcore/memory_file.h"

namespace {

enum Setting : std::uint8_t {
    kStopAtBreaks = 0x01,
    kResume = 0x02,
    kOtherBuffer = 0x04,    // a buffer of 1 to 4 KB (the parameter's bits 4 and 5), not the default 2 KB
    kShortReads = 0x08,     // each Read gives 1 to 16 bytes (the parameter's low bits)
    kNo64Ops = 0x10,        // Seek64 and Tell64 absent
    kNo64Query = 0x20,      // Query code 24 says no
    kHostElsewhere = 0x40,  // the host stands at the parameter before the first refill
    kCompare = 0x80,
};

struct Reading {
    hostcore::DriveStatus status;
    std::uint64_t digest;
};

Reading Drive(const std::vector<std::uint8_t>& image, const hostcore::MemoryFileOptions& fileOptions, std::uint32_t bufferKb,
              const hostcore::DriveOptions& driveOptions, bool trace, bool blindToTabTable) {
    hostcore::MemoryFile file(image, fileOptions);
    fuzz::ChooseBuffer(bufferKb);
    fuzz::CheckingListener listener(trace, blindToTabTable);

    const std::int64_t liveBefore = fuzz::LiveHostBlocks();
    const hostcore::DriveResult result =
        hostcore::DriveDocument(fuzz::ModuleEntries(), file.file(), listener, driveOptions);
    FUZZ_CHECK(result.status == hostcore::DriveStatus::kDone ||
               result.status == hostcore::DriveStatus::kNotThisFormat);
    FUZZ_CHECK(fuzz::LiveHostBlocks() == liveBefore);
    fuzz::CheckExpansion(image.size(), listener.calls(), file.counts.bytesRead, result.reads, 1);
    return {result.status, trace ? listener.digest() : 0};
}

void DriveOnce(std::uint8_t settings, std::uint8_t parameter, const std::vector<std::uint8_t>& image) {
    hostcore::MemoryFileOptions fileOptions;
    fileOptions.maxPerRead = (settings & kShortReads) ? 1u + (parameter & 0x0F) : 0u;
    fileOptions.has64 = !(settings & kNo64Ops);
    fileOptions.allows64 = !(settings & kNo64Query);
    fileOptions.startPosition = (settings & kHostElsewhere) ? parameter : 0;

    hostcore::DriveOptions driveOptions;
    driveOptions.stopAtBreaks = settings & kStopAtBreaks;
    driveOptions.resume = settings & kResume;

    const bool compare = settings & kCompare;
    const bool blind = driveOptions.resume;
    const std::uint32_t bufferKb = (settings & kOtherBuffer) ? 1u + ((parameter >> 4) & 3u) : 0u;
    const Reading fuzzed = Drive(image, fileOptions, bufferKb, driveOptions, compare, blind);
    if (!compare) return;
    hostcore::DriveOptions plainOptions;
    plainOptions.stopAtBreaks = driveOptions.stopAtBreaks || driveOptions.resume;
    const Reading plain = Drive(image, hostcore::MemoryFileOptions{}, 0, plainOptions, true, blind);
    FUZZ_CHECK(fuzzed.status == plain.status);
    FUZZ_CHECK(fuzzed.digest == plain.digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t settings = input.Byte();
    const std::uint8_t parameter = input.Byte();
    DriveOnce(settings, parameter, input.Rest());
    return 0;
}
