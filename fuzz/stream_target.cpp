// The buffered input stream alone. The input gives the stream's set-up, the
// file content and a sequence of operations (ReadByte, PutBack, ReadWord,
// SeekStream from the start, the current position and the end, the position,
// host failures and the host moving its file object). An independent model
// of the file position is kept beside the stream; after every operation the
// stream must agree with it: its position is bufferStart + bytesValid -
// bytesLeft, every byte it gives is the file's byte at the position, and a
// seek inside the buffer makes no host call.
#include <climits>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "hostcore/memory_file.h"
#include "stream/en4_stream.h"

namespace {

using hostcore::MemoryFile;

enum Setup : std::uint8_t {
    kOwnSmallBuffer = 0x01, // a stream of 1 to 64 bytes built here, not by VwLocalUp
    kSmallOption = 0x02,    // VwLocalUp with option 112 at 1 KB
    kShortReads = 0x04,
    kNo64Ops = 0x08,
    kNo64Query = 0x10,
    kHostElsewhere = 0x20,
};

enum Op : std::uint8_t {
    kRead1, kRead2, kRead3, kPutBack, kReadWord, kSeekStart, kSeekCurrent, kSeekEnd,
    kSeekOddMode, kPosition, kToggleFailure, kHostMoves, kToggle64, kReadRun, kOpCount
};

struct Harness {
    MemoryFile& file;
    En4Stream* stream;
    std::uint32_t pos = 0;   // the model: where the next byte comes from
    int lastRead = -2;       // result of the previous operation when it was a ReadByte, else -2
    std::uint32_t lastReadFrom = 0;  // the position before that ReadByte

    std::uint32_t Size() const { return static_cast<std::uint32_t>(file.bytes.size()); }
    // 64-bit, so that the byte after position 0xFFFFFFFF is not position 0.
    bool Has(std::uint64_t at) const { return at < Size(); }
    // Only a failing Read or Seek can make a byte that exists unavailable.
    bool MayFail() const { return file.readFails || file.seekFails; }

    void CheckInvariant() const {
        const En4Stream& s = *stream;
        const std::uint32_t fromFields =
            static_cast<std::uint32_t>(s.bufferStart) + s.bytesValid - static_cast<std::uint32_t>(s.bytesLeft);
        FUZZ_CHECK(enable4::CurrentPosition(stream) == fromFields);
        FUZZ_CHECK(fromFields == pos);
        FUZZ_CHECK(s.bytesValid <= s.capacity);
        FUZZ_CHECK(s.bytesLeft >= 0 && static_cast<std::uint32_t>(s.bytesLeft) <= s.bytesValid);
        if (s.bytesValid != 0) FUZZ_CHECK(s.cursor == s.buffer + s.bytesValid - s.bytesLeft);
    }

    void ReadOne() {
        lastReadFrom = pos;
        const int b = enable4::ReadByte(stream);
        if (b >= 0) {
            FUZZ_CHECK(Has(pos));
            FUZZ_CHECK(b == file.bytes[pos]);
            ++pos;
        } else {
            FUZZ_CHECK(b == -1);
            FUZZ_CHECK(!Has(pos) || MayFail());
        }
        lastRead = b;
    }

    void ReadWord() {
        const std::uint32_t before = pos;
        bool whole = false;
        const std::uint16_t word = enable4::ReadWord(stream, &whole);
        const std::uint32_t taken = enable4::CurrentPosition(stream) - before;
        FUZZ_CHECK(whole == (taken == 2));
        if (!MayFail()) FUZZ_CHECK(taken == (Has(std::uint64_t{before} + 1) ? 2u : Has(before) ? 1u : 0u));
        if (taken == 2) {
            FUZZ_CHECK(word == (file.bytes[before] | file.bytes[before + 1] << 8));
        } else if (taken == 1) {
            FUZZ_CHECK(word == static_cast<std::uint16_t>(file.bytes[before] - 256));
        } else {
            FUZZ_CHECK(taken == 0);
            FUZZ_CHECK(word == 0xFEFF);
        }
        pos = before + taken;
    }

    // A seek to a target the model already knows (modes 0, 1 and any other).
    void SeekTo(std::uint32_t argument, std::uint16_t mode, std::uint32_t target) {
        const En4Stream s = *stream;
        const bool inBuffer = s.bufferStart <= std::int64_t{target} && std::int64_t{target} < s.bufferStart + s.bytesValid;
        const hostcore::FileCallCounts before = file.counts;
        const int result = enable4::SeekStream(stream, argument, mode);
        if (inBuffer) {
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(file.counts.Total() == before.Total());
        } else {
            FUZZ_CHECK(file.counts.seeks == before.seeks + 1);
            FUZZ_CHECK(file.counts.Total() == before.Total() + 1);
            const bool hostCanSeek = !file.seekFails && static_cast<std::int32_t>(target) >= 0;
            FUZZ_CHECK(result == (hostCanSeek ? 0 : -1));
        }
        pos = target;  // a failed seek moves the stream all the same
    }

    // tellFails holds for this seek only: a Tell that fails during a refill
    // leaves the host wherever it stands when bufferStart is 0, and the bytes
    // that follow are then the host's fault, not the stream's.
    void SeekFromEnd(std::int32_t offset, bool tellFails) {
        const std::int64_t target = std::int64_t{Size()} + offset;
        const bool hostAnswers = !file.seekFails && !tellFails && target >= 0;
        const En4Stream before = *stream;
        file.tellFails = tellFails;
        const int result = enable4::SeekStream(stream, static_cast<std::uint32_t>(offset), enable4::kFromEnd);
        file.tellFails = false;
        if (!hostAnswers) {
            FUZZ_CHECK(result == -1);
            FUZZ_CHECK(stream->bufferStart == before.bufferStart && stream->bytesValid == before.bytesValid &&
                       stream->bytesLeft == before.bytesLeft && stream->cursor == before.cursor);
            return;
        }
        // The host stands at the target now; leaving the buffer seeks it there
        // again, which fails for a target past 2^31 - 1.
        FUZZ_CHECK(result == (target <= INT32_MAX ? 0 : -1));
        pos = static_cast<std::uint32_t>(target);
    }

    void ToggleFailure(std::uint8_t which) {
        switch (which % 3) {
        case 0: file.readFails = !file.readFails; break;
        case 1: file.seekFails = !file.seekFails; break;
        default: file.queryFails = !file.queryFails; break;
        }
    }

    void Toggle64(std::uint8_t which) {
        if (which & 1)
            file.SetHas64(!file.options.has64);
        else
            file.options.allows64 = !file.options.allows64;
    }

    void Step(fuzz::InputReader& in) {
        const std::uint8_t code = in.Byte();
        const bool wide = code & 0x80;  // a 32-bit operand rather than a small one
        const int previous = lastRead;
        lastRead = -2;
        switch ((code & 0x7F) % kOpCount) {
        case kRead1:
        case kRead2:
        case kRead3: ReadOne(); break;
        case kReadRun:
            for (int n = in.Byte(); n > 0; --n) ReadOne();
            break;
        case kPutBack: {
            if (previous == -2) break;  // only right after a ReadByte
            // One byte back stays inside the buffer, and after a -1 there
            // is nothing to give back: neither asks the host.
            const hostcore::FileCallCounts before = file.counts;
            enable4::PutBack(stream, lastReadFrom);
            FUZZ_CHECK(file.counts.Total() == before.Total());
            pos = lastReadFrom;
            break;
        }
        case kReadWord: ReadWord(); break;
        case kSeekStart: {
            const std::uint32_t at = wide ? in.U32() : in.U16() % (Size() + 8);
            SeekTo(at, enable4::kFromStart, at);
            break;
        }
        case kSeekCurrent: {
            const std::uint32_t offset =
                wide ? in.U32() : static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(in.Byte())));
            SeekTo(offset, enable4::kFromCurrent, pos + offset);
            break;
        }
        case kSeekEnd: {
            const std::int32_t offset = wide ? static_cast<std::int32_t>(in.U32()) : static_cast<std::int16_t>(in.U16()) % 64;
            SeekFromEnd(offset, in.Byte() & 1);
            break;
        }
        case kSeekOddMode: {
            const std::uint16_t mode = static_cast<std::uint16_t>(3 + in.Byte());
            const std::uint32_t at = in.U16() % (Size() + 8);
            SeekTo(at, mode, at);
            break;
        }
        case kPosition: FUZZ_CHECK(enable4::CurrentPosition(stream) == pos); break;
        case kToggleFailure: ToggleFailure(in.Byte()); break;
        case kHostMoves: file.MoveTo(in.U16()); break;
        case kToggle64: Toggle64(in.Byte()); break;
        }
        CheckInvariant();
    }
};

constexpr int kMaxSteps = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in(data, size);
    const std::uint8_t setup = in.Byte();
    const std::uint8_t parameter = in.Byte();
    const std::uint16_t contentSize = in.U16() % 4096;

    hostcore::MemoryFileOptions options;
    options.maxPerRead = (setup & kShortReads) ? 1u + (parameter & 0x0F) : 0u;
    options.has64 = !(setup & kNo64Ops);
    options.allows64 = !(setup & kNo64Query);
    options.startPosition = (setup & kHostElsewhere) ? parameter : 0;
    MemoryFile file(in.Bytes(contentSize), options);

    En4Stream* stream = nullptr;
    std::uint8_t* ownBuffer = nullptr;
    if (setup & kOwnSmallBuffer) {
        // A capacity of a few bytes puts the buffer's edges everywhere.
        const std::uint32_t capacity = 1u + (parameter >> 2) % 64u;
        ownBuffer = static_cast<std::uint8_t*>(std::malloc(capacity));
        stream = static_cast<En4Stream*>(std::malloc(sizeof(En4Stream)));
        *stream = En4Stream{0, 0, 0, ownBuffer, file.file(), ownBuffer, capacity};
    } else {
        fuzz::ChooseBuffer((setup & kSmallOption) ? 1 : 0);
        En4Proc proc{};
        VwLocalUp(file.file(), &stream, &proc);
        FUZZ_CHECK(stream != nullptr);
    }

    Harness harness{file, stream};
    harness.CheckInvariant();
    for (int step = 0; step < kMaxSteps && !in.AtEnd(); ++step) harness.Step(in);

    if (ownBuffer != nullptr) {
        std::free(ownBuffer);
        std::free(stream);
    } else {
        HostFile* back = nullptr;
        VwLocalDown(stream, &back);
        FUZZ_CHECK(back == file.file());
    }
    return 0;
}
