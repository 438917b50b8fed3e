// The buffered stream over the host's file object, linked in directly: its
// creation from option 112, the bytes and positions it gives, and exactly
// which host calls each operation makes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/en4_proc.h"
#include "heap_watch.h"
#include "hostcore/memory_file.h"
#include "enable4/hostservices/host_control.h"
#include "stream/en4_stream.h"

namespace {

using hostcore::FileCallCounts;
using hostcore::MemoryFile;
using hostcore::MemoryFileOptions;

// In bytes. Files of 5000 bytes therefore fill the buffer three times by default: 2048, 2048 and
// 904 bytes.
constexpr std::uint32_t kDefaultCapacity = 2048;

// Bytes that differ from one buffer to the next and include 0xFF.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // i * 7 alone repeats every 256 bytes, so each buffer of 2048 would look like the last one.
    // The second term shifts it: byte 0 is 1, byte 2048 is 105. Byte 146 is 0xFF, which a read
    // must give as 255 and not as -1.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) * 13 + 1);
    return bytes;
}

// kb: the answer of option 112; kUnanswered leaves it unset.
constexpr std::int64_t kUnanswered = -1;
constexpr std::int64_t kOptionFails = -2;

// Clears both the answer and the failure first, so nothing set by an earlier call or test
// survives. It has to run before Open, because the stream takes its capacity when it is created.
void SetOption(std::int64_t kb) {
    hostopt_clear_buffer_kb();
    hostopt_fail(0);
    if (kb == kOptionFails) hostopt_fail(1);
    else if (kb >= 0) hostopt_set_buffer_kb(static_cast<std::uint32_t>(kb));
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        hostmem_reset();
        SetOption(kUnanswered);
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
    }
    // The stream goes before the proc, and the MemoryFile, a member of the fixture, outlives both.
    // A test that has already given the stream back must set it to null, or it would be released
    // twice here.
    void TearDown() override {
        if (stream != nullptr) {
            HostFile* back = nullptr;
            VwLocalDown(stream, &back);
        }
        VwFreeProc(proc);
        SetOption(kUnanswered);
    }

    void Open(std::vector<std::uint8_t> bytes, MemoryFileOptions options = {}) {
        // The copy must be taken before the bytes are moved into the MemoryFile on the next line;
        // it is what the reads are compared with later.
        content = bytes;
        file = std::make_unique<MemoryFile>(std::move(bytes), options);
        VwLocalUp(file->file(), &stream, proc);
        // A fatal assertion leaves only this helper and not the test that called it.
        ASSERT_NE(stream, nullptr);
        proc->stream = stream;
    }
    int Read() { return enable4::ReadByte(stream); }
    std::uint32_t Position() const { return enable4::CurrentPosition(stream); }
    // Reads n bytes and checks them against the file, from where the stream is.
    void ReadAndCheck(std::size_t n) {
        // The index comes from the stream's own position and not from i, so the same helper works
        // after a seek or a PutBack. The bound is checked first to keep content[at] inside the
        // vector at the end of the file.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t at = Position();
            ASSERT_LT(at, content.size());
            ASSERT_EQ(Read(), content[at]) << "at " << at;
            ASSERT_EQ(Position(), at + 1);
        }
    }
    // Returns a copy, so a result kept as "before" stays fixed while the file goes on counting.
    FileCallCounts Calls() const { return file->counts; }

    En4Proc* proc = nullptr;
    En4Stream* stream = nullptr;
    std::unique_ptr<MemoryFile> file;
    std::vector<std::uint8_t> content;
};

// Compares each kind of call by itself; a sum would hide a Seek made in place of a Seek64. A
// counter added to FileCallCounts needs a place here and in Describe.
bool Same(const FileCallCounts& a, const FileCallCounts& b) {
    return a.reads == b.reads && a.seeks == b.seeks && a.tells == b.tells && a.queries == b.queries &&
           a.seek64s == b.seek64s && a.tell64s == b.tell64s;
}

std::string Describe(const FileCallCounts& c) {
    return "reads " + std::to_string(c.reads) + ", seeks " + std::to_string(c.seeks) + ", tells " +
           std::to_string(c.tells) + ", queries " + std::to_string(c.queries) + ", seek64s " +
           std::to_string(c.seek64s) + ", tell64s " + std::to_string(c.tell64s);
}

// A macro and not a function, so a failure is reported at the line of the test. The argument is
// evaluated a second time for the message, so it must have no side effects.
#define EXPECT_CALLS(actual, expected) EXPECT_TRUE(Same(actual, expected)) << Describe(actual)

// ------------------------------------------------------------- creation

struct CapacityCase {
    const char* name;
    // Wider than the 32-bit answer, so the two negative markers cannot collide with a real one,
    // not even with 0xFFFFFFFF.
    std::int64_t kb;
    std::uint32_t capacity;
};

class Capacity : public Stream, public ::testing::WithParamInterface<CapacityCase> {};

// The answer counts units of 1024 bytes. 0x200000 gives 2^31, one more than a signed 32-bit count
// can hold; 0x400000 gives 2^32, which wraps to 0; 0x400001 would wrap to 1024 and look valid. So
// the range has to be checked without the 32-bit wrap.
TEST_P(Capacity, ComesFromOption112) {
    SetOption(GetParam().kb);
    // The counter is compared with its value just before Open, so that exactly one question is
    // seen per created stream.
    const std::uint64_t optionCalls = hostopt_calls();
    Open(Pattern(10));
    EXPECT_EQ(hostopt_calls(), optionCalls + 1);
    EXPECT_EQ(stream->capacity, GetParam().capacity);
    // Created empty, over the host's file, with no host call yet.
    EXPECT_EQ(stream->bytesLeft, 0);
    EXPECT_EQ(stream->bytesValid, 0u);
    EXPECT_EQ(stream->bufferStart, 0);
    EXPECT_EQ(stream->file, file->file());
    EXPECT_EQ(Calls().Total(), 0);
}

// A byte count that does not fit the signed count of bytes left, or that
// wraps to 0 or to a small number in 32 bits, falls back to the default.
INSTANTIATE_TEST_SUITE_P(
    Answers, Capacity,
    ::testing::Values(CapacityCase{"Unanswered", kUnanswered, kDefaultCapacity},
                      CapacityCase{"ServiceFails", kOptionFails, kDefaultCapacity},
                      CapacityCase{"OneKb", 1, 1024}, CapacityCase{"FourKb", 4, 4096},
                      CapacityCase{"OneMb", 1024, 1u << 20}, CapacityCase{"Zero", 0, kDefaultCapacity},
                      CapacityCase{"TwoGb", 0x200000, kDefaultCapacity},
                      CapacityCase{"JustUnderFourGb", 0x3FFFFF, kDefaultCapacity},
                      CapacityCase{"WrapsToZero", 0x400000, kDefaultCapacity},
                      CapacityCase{"WrapsToOneKb", 0x400001, kDefaultCapacity},
                      CapacityCase{"AllOnes", 0xFFFFFFFF, kDefaultCapacity}),
    [](const auto& info) { return std::string(info.param.name); });

int DummyPositions(En4Proc* proc) {
    int n = 0;
    // A routine slot may hold functions of different types, so SODummy is cast to the slot type
    // before the addresses are compared.
    for (SORoutine r : proc->routines) n += r == reinterpret_cast<SORoutine>(&SODummy);
    return n;
}

// Does nothing; it only has an address different from SODummy, so that a slot left unreplaced can
// be noticed.
void Marker() {}

TEST_F(Stream, LocalUpAndDownTakeAndGiveBackExactlyTheirTwoBlocks) {
    // Built before Watch and without Open, because the MemoryFile and its vector allocate too and
    // would spoil the count of two.
    MemoryFile host(Pattern(10));
    heapwatch::Watch();
    VwLocalUp(host.file(), &stream, proc);
    heapwatch::Counts up = heapwatch::Stop();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(up.mallocs, 2);
    EXPECT_EQ(up.frees, 0);

    HostFile* back = nullptr;
    heapwatch::Watch();
    VwLocalDown(stream, &back);
    heapwatch::Counts down = heapwatch::Stop();
    // Already released above; TearDown must not do it again.
    stream = nullptr;
    EXPECT_EQ(back, host.file());
    EXPECT_EQ(down.mallocs, 0);
    EXPECT_EQ(down.frees, 2);
    EXPECT_EQ(host.counts.Total(), 0);
}

class LocalUpAllocationFails : public Stream, public ::testing::WithParamInterface<int> {};

TEST_P(LocalUpAllocationFails, StoresNullReleasesWhatItTookAndStillSetsTheRoutines) {
    MemoryFile host(Pattern(10));
    VwSetSoRtn(SO_ID_CHAROUT, &Marker, proc);  // must be replaced all the same
    // Any non-null value serves here, as it is never dereferenced. Starting from it, a null
    // afterwards proves that VwLocalUp stored the null itself.
    auto* sentinel = reinterpret_cast<En4Stream*>(proc);
    En4Stream* place = sentinel;

    heapwatch::Watch(GetParam());
    VwLocalUp(host.file(), &place, proc);
    const heapwatch::Counts c = heapwatch::Stop();

    EXPECT_EQ(place, nullptr);
    EXPECT_EQ(c.failed, 1);
    // With the first allocation failing, both counts are 0. With the second failing, the stream
    // record was obtained and must be freed again, so both are 1.
    EXPECT_EQ(c.mallocs, c.frees);  // nothing kept
    // A slot that still held Marker would be missing from this count.
    EXPECT_EQ(DummyPositions(proc), 146);
    EXPECT_EQ(host.counts.Total(), 0);

    // VwLocalDown of the null stream only clears the place.
    HostFile* back = host.file();
    heapwatch::Watch();
    VwLocalDown(place, &back);
    const heapwatch::Counts down = heapwatch::Stop();
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(down.frees, 0);
}

// 1: the stream record; 2: its buffer.
INSTANTIATE_TEST_SUITE_P(Allocation, LocalUpAllocationFails, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "StreamRecord" : "Buffer"; });

// ------------------------------------------------------------- sequential reads

struct ReadCase {
    const char* name;
    std::size_t size;
    std::int64_t kb;
    MemoryFileOptions options;
    // These two flags are applied after Open, since the file does not exist earlier. That is soon
    // enough because creating the stream makes no host call.
    bool queryFails;
    bool noTell64;
    FileCallCounts expected;  // for reading every byte and then one -1
};

class SequentialRead : public Stream, public ::testing::WithParamInterface<ReadCase> {};

// Each refill costs one query, one tell and one read, and a seek only if the host stands
// elsewhere. For 5000 bytes that is three fills and the empty read at the end, 4 in all; at 300
// bytes per read it is 16 full reads, one of 200 and the empty one, 18 in all.
TEST_P(SequentialRead, GivesEveryByteThenEndOfInputWithTheExpectedHostCalls) {
    const ReadCase& c = GetParam();
    SetOption(c.kb);
    Open(Pattern(c.size), c.options);
    file->queryFails = c.queryFails;
    if (c.noTell64) file->file()->tell64 = nullptr;
    // The expected counts themselves say which path the case takes: with any tell64 expected, the
    // extra read below must add a tell64 as well.
    const bool path64 = c.expected.tell64s > 0;

    if (c.size > 0) {
        ASSERT_EQ(Read(), content[0]);
        // The smallest of file size, capacity and the host's limit per read, where a limit of 0
        // means none. For 5000 bytes this is 2048, or 300 with ShortReads(300).
        std::uint32_t firstFill = std::min<std::uint32_t>(static_cast<std::uint32_t>(c.size), stream->capacity);
        if (c.options.maxPerRead != 0) firstFill = std::min(firstFill, c.options.maxPerRead);
        EXPECT_EQ(stream->bytesValid, firstFill);  // the whole buffer was asked for
        ReadAndCheck(c.size - 1);
    }
    EXPECT_EQ(Read(), -1);
    EXPECT_EQ(Position(), c.size);
    EXPECT_CALLS(Calls(), c.expected);

    // Nothing marks the end: every further read asks the host again.
    FileCallCounts again = c.expected;
    ++again.queries;
    ++again.reads;
    ++(path64 ? again.tell64s : again.tells);
    EXPECT_EQ(Read(), -1);
    EXPECT_EQ(Position(), c.size);
    EXPECT_CALLS(Calls(), again);
}

MemoryFileOptions ShortReads(std::uint32_t n) {
    MemoryFileOptions o;
    o.maxPerRead = n;
    return o;
}
MemoryFileOptions StartAt(std::int64_t at, bool has64 = true) {
    MemoryFileOptions o;
    o.startPosition = at;
    o.has64 = has64;
    return o;
}
MemoryFileOptions No64() { return StartAt(0, false); }
// Unlike No64, this leaves has64 at its default, so it is only the query's answer that keeps the
// refill on the 32-bit calls.
MemoryFileOptions Refuses64() {
    MemoryFileOptions o;
    o.allows64 = false;
    return o;
}

// Counts: reads, seeks, tells, queries, seek64s, tell64s.
INSTANTIATE_TEST_SUITE_P(
    Files, SequentialRead,
    ::testing::Values(
        ReadCase{"Path64", 5000, kUnanswered, {}, false, false, {4, 0, 0, 4, 0, 4}},
        ReadCase{"NoSeek64Tell64", 5000, kUnanswered, No64(), false, false, {4, 0, 4, 4, 0, 0}},
        ReadCase{"QueryRefuses64", 5000, kUnanswered, Refuses64(), false, false, {4, 0, 4, 4, 0, 0}},
        ReadCase{"QueryFails", 5000, kUnanswered, {}, true, false, {4, 0, 4, 4, 0, 0}},
        ReadCase{"OnlyTell64Missing", 5000, kUnanswered, {}, false, true, {4, 0, 4, 4, 0, 0}},
        ReadCase{"ShortReads", 5000, kUnanswered, ShortReads(300), false, false, {18, 0, 0, 18, 0, 18}},
        ReadCase{"StartsElsewhere64", 5000, kUnanswered, StartAt(1234), false, false, {4, 0, 0, 4, 1, 4}},
        ReadCase{"StartsElsewhere32", 5000, kUnanswered, StartAt(1234, false), false, false, {4, 1, 4, 4, 0, 0}},
        ReadCase{"Empty", 0, kUnanswered, {}, false, false, {1, 0, 0, 1, 0, 1}},
        ReadCase{"ExactlyTheCapacity", 2048, kUnanswered, {}, false, false, {2, 0, 0, 2, 0, 2}},
        ReadCase{"ExactlyOneKbCapacity", 1024, 1, No64(), false, false, {2, 0, 2, 2, 0, 0}},
        ReadCase{"FourKbCapacity", 5000, 4, {}, false, false, {3, 0, 0, 3, 0, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Stream, RefillSeeksBackWhenTheHostMovedItsFileBetweenCalls) {
    Open(Pattern(5000));
    ReadAndCheck(kDefaultCapacity);
    // The buffer is used up at this point, so the next read refills. Without the seek it would
    // deliver byte 17, which is 120, where byte 2048, which is 105, is due.
    file->MoveTo(17);  // the host used its file object in the meantime
    ReadAndCheck(1);
    EXPECT_EQ(Calls().seek64s, 1);

    // The refill chooses between the 32-bit and 64-bit calls each time, so a change in the middle
    // of the stream takes effect at the next one.
    file->SetHas64(false);
    ReadAndCheck(kDefaultCapacity - 1);
    file->MoveTo(4999);
    ReadAndCheck(1);
    EXPECT_EQ(Calls().seeks, 1);
}

// ------------------------------------------------------------- host failures

enum class Fault { kRead, kReadAfterPlacingBytes, kSeek };

struct FailureCase {
    const char* name;
    bool path64;
    Fault fault;
};

// A Read that places the bytes and still reports a failure.
HostReadFn realRead = nullptr;
// The real count reaches *got although the result is 1, so a refill that looked only at the count
// would accept the bytes. The real function sits in a global because a plain function pointer
// carries no state.
int ReadThenFail(HostFile* file, void* dest, std::uint32_t count, std::uint32_t* got) {
    realRead(file, dest, count, got);
    return 1;
}

class RefillFailure : public Stream, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RefillFailure, GivesMinusOneKeepsThePositionAndRetriesLater) {
    const FailureCase& c = GetParam();
    Open(Pattern(5000), StartAt(0, c.path64));
    // Uses up the first buffer exactly, so the next Read has to refill and meets the fault.
    ReadAndCheck(kDefaultCapacity);
    const HostReadFn read = file->file()->read;
    const bool failRead = c.fault != Fault::kSeek;
    if (c.fault == Fault::kRead) {
        file->readFails = true;
    } else if (c.fault == Fault::kReadAfterPlacingBytes) {
        realRead = read;
        file->file()->read = &ReadThenFail;
    } else {
        // The first fill left the host at 2048, just where the refill wants it. Only after this
        // move is there a seek that can fail.
        file->MoveTo(0);  // the refill has to seek, and the seek fails
        file->seekFails = true;
    }
    const FileCallCounts before = Calls();

    EXPECT_EQ(Read(), -1);
    // A failed refill leaves the buffer empty, even where the host did place bytes in it, so no
    // later read can hand those out.
    EXPECT_EQ(stream->bytesValid, 0u);
    EXPECT_EQ(stream->bytesLeft, 0);
    EXPECT_EQ(Position(), kDefaultCapacity);
    EXPECT_EQ(Calls().reads - before.reads, failRead ? 1 : 0);  // no Read after a failed seek

    EXPECT_EQ(Read(), -1);  // still failing: asked again
    EXPECT_EQ(Calls().queries - before.queries, 2);

    // Taking the fault away is enough to go on: the failure is not remembered, and the same refill
    // at 2048 now succeeds.
    file->readFails = file->seekFails = false;
    file->file()->read = read;
    ReadAndCheck(5000 - kDefaultCapacity);
    EXPECT_EQ(Read(), -1);
}

INSTANTIATE_TEST_SUITE_P(Failures, RefillFailure,
                         ::testing::Values(FailureCase{"Read64", true, Fault::kRead},
                                           FailureCase{"Read32", false, Fault::kRead},
                                           FailureCase{"ReadPlacesBytes", true, Fault::kReadAfterPlacingBytes},
                                           FailureCase{"Seek64", true, Fault::kSeek},
                                           FailureCase{"Seek32", false, Fault::kSeek}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Stream, FailingFirstReadGivesMinusOneAtPositionZero) {
    Open(Pattern(100));
    file->readFails = true;
    EXPECT_EQ(Read(), -1);
    EXPECT_EQ(Position(), 0u);
    file->readFails = false;
    ReadAndCheck(100);
}

class FailingTell : public Stream, public ::testing::WithParamInterface<bool> {};

// An unexamined tell leaves its preset 0, so every refill past position 0
// seeks, and the bytes still come right.
TEST_P(FailingTell, StandsForPositionZero) {
    const bool path64 = GetParam();
    Open(Pattern(5000), StartAt(0, path64));
    file->tellFails = true;
    ReadAndCheck(5000);
    EXPECT_EQ(Read(), -1);
    const FileCallCounts c = Calls();
    // The first refill wants position 0, which the preset happens to match, so it does not seek.
    // That leaves three of the four refills.
    EXPECT_EQ(path64 ? c.seek64s : c.seeks, 3);  // before the refills at 2048, 4096 and 5000
    EXPECT_EQ(path64 ? c.seeks : c.seek64s, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, FailingTell, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tell64" : "Tell32"; });

// ------------------------------------------------------------- PutBack

TEST_F(Stream, PutBackGivesTheSameBytesAgainWithoutAHostCall) {
    Open(Pattern(5000));
    ReadAndCheck(3);
    FileCallCounts before = Calls();
    // The second argument is the position to return to, not a number of bytes: after three reads,
    // PutBack to 1 gives bytes 1 and 2 again.
    enable4::PutBack(stream, 1);
    EXPECT_EQ(Position(), 1u);
    ReadAndCheck(2);

    // The first byte of a fresh buffer content: the cursor returns to the buffer's start.
    ReadAndCheck(kDefaultCapacity - 3);
    ReadAndCheck(1);
    before = Calls();
    enable4::PutBack(stream, kDefaultCapacity);
    EXPECT_EQ(Position(), kDefaultCapacity);
    ReadAndCheck(2);
    EXPECT_CALLS(Calls(), before);
}

// Bytes taken across a refill: the noted position lies before the buffer, so
// the host is asked to seek back, and the bytes come again.
TEST_F(Stream, PutBackAcrossTheBufferStartSeeksTheHost) {
    Open(Pattern(5000));
    ReadAndCheck(kDefaultCapacity - 1);
    // The first of these two reads takes the last byte of the old buffer, the second refills from
    // 2048. Position 2047 is then no longer held.
    ReadAndCheck(2);
    const FileCallCounts before = Calls();
    enable4::PutBack(stream, kDefaultCapacity - 1);
    EXPECT_EQ(Position(), kDefaultCapacity - 1);
    // Adds both kinds of seek, so the test does not fix which of the two PutBack uses.
    EXPECT_EQ(Calls().seek64s - before.seek64s + Calls().seeks - before.seeks, 1);
    ReadAndCheck(3);
}

struct PutBackAtEndCase {
    const char* name;
    std::size_t size;
    bool failRead;  // the -1 comes from a failed Read, not from the end of the file
};

class PutBackAfterMinusOne : public Stream, public ::testing::WithParamInterface<PutBackAtEndCase> {};

// No byte was taken, so nothing may come back: in particular not a stale byte
// of the buffer, and the host is not asked.
TEST_P(PutBackAfterMinusOne, LeavesTheStreamWhereTheReadWasTried) {
    const PutBackAtEndCase& c = GetParam();
    Open(Pattern(c.size));
    // The position at which the next Read needs a refill: the end of a short file, or 2048 for the
    // file of 5000 bytes, whose refill is made to fail.
    const std::size_t at = std::min<std::size_t>(c.size, kDefaultCapacity);
    ReadAndCheck(at);
    file->readFails = c.failRead;
    ASSERT_EQ(Read(), -1);
    const FileCallCounts before = Calls();
    // The buffer is empty after the -1, so the position cannot be found in it, and still no seek
    // may follow: the stream already stands there.
    enable4::PutBack(stream, static_cast<std::uint32_t>(at));
    EXPECT_CALLS(Calls(), before);
    EXPECT_EQ(Position(), at);
    EXPECT_EQ(Read(), -1);
    file->readFails = false;
    // True only for the failed read, where byte 2048 was never lost and comes once the host works
    // again. The other two cases are at the real end of the file.
    if (c.size > at) {
        ReadAndCheck(1);
    } else {
        EXPECT_EQ(Read(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PutBackAfterMinusOne,
                         ::testing::Values(PutBackAtEndCase{"EndOfFile", 10, false},
                                           PutBackAtEndCase{"EmptyFile", 0, false},
                                           PutBackAtEndCase{"FailedRead", 5000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- ReadWord

struct WordCase {
    std::vector<std::uint8_t> bytes;
    std::uint16_t word;
};

class ReadWord : public Stream, public ::testing::WithParamInterface<WordCase> {};

// The word is low + 256 * high, cut to 16 bits, with -1 for a missing byte. A lone 0x41 gives 65 -
// 256 = -191, which is 0xFF41; no byte at all gives -1 - 256 = -257, which is 0xFEFF.
TEST_P(ReadWord, IsLittleEndianWithMissingBytesCountingMinusOne) {
    Open(GetParam().bytes);
    bool whole = false;
    EXPECT_EQ(enable4::ReadWord(stream, &whole), GetParam().word);
    // The word alone cannot tell a short read: the single byte 0xFF and the pair 0xFF 0xFF both
    // give 0xFFFF.
    EXPECT_EQ(whole, GetParam().bytes.size() == 2);
}

INSTANTIATE_TEST_SUITE_P(Words, ReadWord,
                         ::testing::Values(WordCase{{0x34, 0x12}, 0x1234}, WordCase{{0x00, 0x80}, 0x8000},
                                           WordCase{{0xFF, 0xFF}, 0xFFFF}, WordCase{{0xFF}, 0xFFFF},
                                           WordCase{{0x41}, 0xFF41}, WordCase{{}, 0xFEFF}),
                         [](const auto& info) {
                             std::string name = "Bytes";
                             // The bytes appear in decimal, so 0x34 0x12 becomes Bytes_52_18. The
                             // names must differ from case to case, as gtest refuses duplicates.
                             for (auto b : info.param.bytes) name += "_" + std::to_string(b);
                             return name;
                         });

TEST_F(Stream, ReadWordAcrossTheBufferEnd) {
    SetOption(1);
    Open(Pattern(1025));
    ASSERT_EQ(enable4::SeekStream(stream, 1023, enable4::kFromStart), 0);
    // Byte 1023 is 33 and byte 1024 is 53, so the word is 33 + 256 * 53 = 13601.
    EXPECT_EQ(enable4::ReadWord(stream), content[1023] + 256 * content[1024]);
    EXPECT_EQ(Position(), 1025u);
}

// ------------------------------------------------------------- SeekStream

struct InBufferCase {
    const char* name;
    // Unsigned, but it carries signed distances as well: 0xFFFFFFFF in mode 1 is one step back,
    // from 1 to 0.
    std::uint32_t position;
    std::uint16_t mode;
    std::uint32_t target;
};

class SeekInBuffer : public Stream, public ::testing::WithParamInterface<InBufferCase> {};

TEST_P(SeekInBuffer, MovesOnlyTheCursorWithoutAHostCall) {
    const InBufferCase& c = GetParam();
    Open(Pattern(5000));
    // Fills the buffer with bytes 0 to 2047 and leaves the stream at 1, from which the relative
    // cases count.
    ReadAndCheck(1);
    const FileCallCounts before = Calls();
    EXPECT_EQ(enable4::SeekStream(stream, c.position, c.mode), 0);
    EXPECT_EQ(Position(), c.target);
    ReadAndCheck(kDefaultCapacity - c.target);  // the rest of the buffer
    EXPECT_CALLS(Calls(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SeekInBuffer,
    ::testing::Values(InBufferCase{"StartOfBuffer", 0, 0, 0}, InBufferCase{"Middle", 1000, 0, 1000},
                      InBufferCase{"LastByte", kDefaultCapacity - 1, 0, kDefaultCapacity - 1},
                      InBufferCase{"StepBackOne", 0xFFFFFFFF, 1, 0},
                      InBufferCase{"ForwardFromCurrent", 100, 1, 101},
                      InBufferCase{"OtherModeCountsFromStart", 1000, 7, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Stream, SeekJustPastTheBufferEmptiesItAndAsksTheHost) {
    Open(Pattern(5000));
    ReadAndCheck(1);
    const FileCallCounts before = Calls();
    // 2048 is the first position the buffer does not hold. The seek goes through the 32-bit Seek
    // even though this file offers the 64-bit one, hence seeks and not seek64s below.
    EXPECT_EQ(enable4::SeekStream(stream, kDefaultCapacity, enable4::kFromStart), 0);
    EXPECT_EQ(stream->bytesValid, 0u);
    EXPECT_EQ(stream->bytesLeft, 0);
    EXPECT_EQ(Position(), kDefaultCapacity);
    FileCallCounts expected = before;
    ++expected.seeks;
    EXPECT_CALLS(Calls(), expected);

    // The host already stands there: the refill needs no further seek.
    ReadAndCheck(1);
    EXPECT_EQ(Calls().seeks + Calls().seek64s, expected.seeks);
}

TEST_F(Stream, InBufferTestUsesTheWholeBufferStart) {
    Open(Pattern(5000));
    ReadAndCheck(kDefaultCapacity + 1);  // the second buffer content, from 2048
    FileCallCounts before = Calls();
    EXPECT_EQ(enable4::SeekStream(stream, kDefaultCapacity, enable4::kFromStart), 0);
    ReadAndCheck(1);
    EXPECT_CALLS(Calls(), before);

    // One byte before the buffer: the host must seek, whatever the mode.
    EXPECT_EQ(enable4::SeekStream(stream, 0xFFFFFFFE, enable4::kFromCurrent), 0);
    EXPECT_EQ(Position(), kDefaultCapacity - 1);
    EXPECT_EQ(Calls().seeks, before.seeks + 1);
    ReadAndCheck(2);
}

// A buffer past 4 GiB cannot be built from a file in memory, so the state of
// one is set up directly: a target with the same low 32 bits as the buffer's
// start is not inside it.
TEST_F(Stream, InBufferTestComparesAll64BitsOfTheBufferStart) {
    Open(Pattern(100));
    ReadAndCheck(1);
    // With only the low 32 bits compared, the start would look like 0 and target 5 would seem to
    // lie among the 100 buffered bytes, so no seek would be made.
    stream->bufferStart = std::int64_t{1} << 32;
    const FileCallCounts before = Calls();
    EXPECT_EQ(enable4::SeekStream(stream, 5, enable4::kFromStart), 0);
    EXPECT_EQ(Calls().seeks, before.seeks + 1);
    EXPECT_EQ(stream->bufferStart, 5);
    ReadAndCheck(95);
}

TEST_F(Stream, SeekFromTheEndAsksTheHostForThePosition) {
    Open(Pattern(5000));
    ReadAndCheck(1);
    FileCallCounts expected = Calls();

    // Inside the buffer: Seek from the end and Tell, then only the cursor moves.
    EXPECT_EQ(enable4::SeekStream(stream, static_cast<std::uint32_t>(-4000), enable4::kFromEnd), 0);
    ++expected.seeks;
    ++expected.tells;
    EXPECT_CALLS(Calls(), expected);
    EXPECT_EQ(Position(), 1000u);
    ReadAndCheck(kDefaultCapacity - 1000);
    EXPECT_CALLS(Calls(), expected);
    // The host was left at 1000, so the next refill seeks it to 2048.
    ReadAndCheck(1);
    EXPECT_EQ(Calls().seek64s, 1);

    // Outside the buffer: then a Seek from the start as well.
    expected = Calls();
    EXPECT_EQ(enable4::SeekStream(stream, static_cast<std::uint32_t>(-10), enable4::kFromEnd), 0);
    // One Seek from the end to learn the target, and one from the start to go there, because 4990
    // lies outside the buffer that now covers 2048 to 4095.
    expected.seeks += 2;
    ++expected.tells;
    EXPECT_CALLS(Calls(), expected);
    EXPECT_EQ(Position(), 4990u);
    ReadAndCheck(10);
    EXPECT_EQ(Read(), -1);
}

class SeekFromEndFails : public Stream, public ::testing::WithParamInterface<bool> {};

TEST_P(SeekFromEndFails, GivesMinusOneAndLeavesTheStreamAlone) {
    Open(Pattern(5000));
    ReadAndCheck(5);
    (GetParam() ? file->seekFails : file->tellFails) = true;
    // A copy of the record itself, so the comparison below covers the cursor, the counts and the
    // buffer's start. When only the Tell fails, the host's file has already moved, but the stream
    // must not show it.
    const En4Stream before = *stream;
    EXPECT_EQ(enable4::SeekStream(stream, static_cast<std::uint32_t>(-10), enable4::kFromEnd), -1);
    EXPECT_EQ(0, std::memcmp(&before, stream, sizeof before));
    file->seekFails = file->tellFails = false;
    // Byte 5 still comes from the untouched buffer.
    ReadAndCheck(1);
}

INSTANTIATE_TEST_SUITE_P(SeekOrTell, SeekFromEndFails, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SeekFails" : "TellFails"; });

TEST_F(Stream, FailedSeekOutsideTheBufferStillMovesTheStream) {
    Open(Pattern(5000));
    ReadAndCheck(1);
    file->seekFails = true;
    // Unlike a failed seek from the end, this one gives -1 and moves the stream all the same, so
    // the result does not mean that the position was kept.
    EXPECT_EQ(enable4::SeekStream(stream, 3000, enable4::kFromStart), -1);
    EXPECT_EQ(Position(), 3000u);
    EXPECT_EQ(stream->bytesValid, 0u);
    // The refill finds the host elsewhere and seeks again.
    EXPECT_EQ(Read(), -1);
    EXPECT_EQ(Position(), 3000u);
    file->seekFails = false;
    ReadAndCheck(2000);
    EXPECT_EQ(Read(), -1);
}

TEST_F(Stream, SeekTargetIsSignExtendedFrom32Bits) {
    Open(Pattern(100));
    // As a signed value this is -2147483648. The stream takes the target over even though the host
    // refuses it, and the position shows its low 32 bits.
    EXPECT_EQ(enable4::SeekStream(stream, 0x80000000u, enable4::kFromStart), -1);  // the host refuses
    EXPECT_EQ(stream->bufferStart, INT32_MIN);
    EXPECT_EQ(Position(), 0x80000000u);
    EXPECT_EQ(enable4::SeekStream(stream, 5, enable4::kFromStart), 0);
    ReadAndCheck(95);
}

// ------------------------------------------------------------- no allocation

TEST_F(Stream, ReadingAndSeekingAllocateNothing) {
    Open(Pattern(5000));
    // The host's own allocator is counted apart from the heap calls, so both are watched. Open has
    // to come before both, since creating the stream does allocate.
    hostmem_reset();
    heapwatch::Watch();
    int sum = 0;
    // 3000 reads go past 2048, so a refill is included.
    for (int i = 0; i < 3000; ++i) sum += Read();
    enable4::PutBack(stream, 2999);
    sum += enable4::SeekStream(stream, 10, enable4::kFromStart);
    sum += enable4::SeekStream(stream, 0xFFFFFFFF, enable4::kFromCurrent);
    sum += enable4::SeekStream(stream, static_cast<std::uint32_t>(-3), enable4::kFromEnd);
    // The seek above went to 4997, so the second word finds only byte 4999 and meets the end of
    // the file.
    sum += enable4::ReadWord(stream) + enable4::ReadWord(stream) + enable4::CurrentPosition(stream);
    file->readFails = true;
    sum += Read();
    const heapwatch::Counts c = heapwatch::Stop();
    // Using the sum keeps every result in use; the checks come after Stop so that nothing gtest
    // allocates is counted.
    EXPECT_NE(sum, 0);
    EXPECT_EQ(c.mallocs + c.failed, 0);
    EXPECT_EQ(c.frees, 0);
    HostMemCounts mem;
    hostmem_counts(&mem);
    EXPECT_EQ(mem.allocs, 0u);
}

}  // namespace
