// Resuming from a save area the host hands back. The input is a settings
// byte, a 428-byte save area and a file image. The document is opened (and
// its section read, when the settings say so), then the save area is put in
// with VwSetData, and the host seeks and reads to the end. A host may keep
// the area anywhere and give back an altered copy: a tab count above the
// table's 60 entries, any font table and current font, any saved position,
// any margins and attributes. None of that may make the module crash or
// touch memory outside its record, its stream and its buffer.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "hostcore/driver.h"
#include "hostcore/memory_file.h"

namespace {

enum Setting : std::uint8_t {
    kStopAtBreaks = 0x01,
    kReadSection = 0x02,
    kSmallBuffer = 0x04,
    kRestoreAtStops = 0x08, // at every stop, tell, take the area and put it back
    kShortReads = 0x10,
    kNo64Ops = 0x20,
    kTrace = 0x40,  // also write the trace, over whatever values the area holds
    kSecondRestore = 0x80,  // at the first stop, put the fuzzed area back again
};

// Every read stops at a paragraph break at least four bytes on, so a
// document of a few KB ends long before this.
constexpr int kMaxReads = 100000;

// Reads to the end of the text; the record keeps its host state throughout.
// The number of reads.
int ReadToEnd(std::uint8_t settings, const std::uint8_t* area, En4Stream* stream, En4Proc* proc) {
    bool restoredAgain = false;
    for (int reads = 1;; ++reads) {
        FUZZ_CHECK(reads < kMaxReads);
        const std::int32_t result = VwStreamRead(stream, proc);
        FUZZ_CHECK(result == 0 || result == EN4_END_OF_TEXT);
        if (result != 0) return reads;
        if ((settings & kSecondRestore) && !restoredAgain) {
            // A host that keeps the area it was given and hands it back: the
            // read may go back to where it began, once.
            restoredAgain = true;
            VwSetData(area, proc);
            VwStreamSeek(stream, proc);
        } else if (settings & kRestoreAtStops) {
            unsigned char saved[EN4_SAVE_SIZE];
            VwStreamTell(stream, proc);
            VwGetData(saved, proc);
            VwSetData(saved, proc);
            VwStreamSeek(stream, proc);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t settings = input.Byte();
    std::uint8_t area[EN4_SAVE_SIZE] = {};
    const std::vector<std::uint8_t> areaBytes = input.Bytes(EN4_SAVE_SIZE);
    if (!areaBytes.empty()) std::memcpy(area, areaBytes.data(), areaBytes.size());

    hostcore::MemoryFileOptions fileOptions;
    fileOptions.maxPerRead = (settings & kShortReads) ? 3 : 0;
    fileOptions.has64 = !(settings & kNo64Ops);
    hostcore::MemoryFile file(input.Rest(), fileOptions);
    fuzz::ChooseBuffer((settings & kSmallBuffer) ? 1 : 0);

    const std::int64_t liveBefore = fuzz::LiveHostBlocks();
    fuzz::CheckingListener listener(settings & kTrace, false, true);
    hostcore::OutputRoutes routes(listener, (settings & kStopAtBreaks) != 0);
    En4Proc* proc = VwAllocProc();
    FUZZ_CHECK(proc != nullptr);
    En4Stream* stream = nullptr;
    VwLocalUp(file.file(), &stream, proc);
    FUZZ_CHECK(stream != nullptr);
    routes.Register(fuzz::ModuleEntries(), proc);

    FileIdentity identity{};
    if (VwStreamOpen(stream, 0, 0, &identity, proc) == EN4_OK) {
        if (settings & kReadSection) VwStreamSection(stream, proc);
        VwSetData(area, proc);
        FUZZ_CHECK(std::memcmp(proc, area, EN4_SAVE_SIZE) == 0);
        FUZZ_CHECK(proc->stream == stream);
        VwStreamSeek(stream, proc);
        const int reads = ReadToEnd(settings, area, stream, proc);
        fuzz::CheckExpansion(file.bytes.size(), listener.calls(), file.counts.bytesRead, reads,
                             (settings & kSecondRestore) ? 2 : 1);
    }

    HostFile* back = nullptr;
    VwLocalDown(stream, &back);
    FUZZ_CHECK(back == file.file());
    VwFreeProc(proc);
    FUZZ_CHECK(!routes.mismatch());
    FUZZ_CHECK(fuzz::LiveHostBlocks() == liveBefore);
    return 0;
}
