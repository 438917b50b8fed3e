// The entry points of the frame, called as a host calls them: through the
// table that VwGetRtns fills in a module loaded with dlopen.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enable4/hostservices/host_control.h"
#include "module_fixture.h"

namespace {

using namespace frametest;

// ---------------------------------------------------------------- VwGetRtns

struct SlotRule {
    // Compared with the count passed to VwGetRtns, not with the slot's own index, so a whole block
    // of slots can become due at one count.
    unsigned fromCount;  // the slot is written when the count is at least this
    const char* entry;   // what it receives; null = a null slot
};

// Slots 0 to 35 of the host's table.
const std::array<SlotRule, 36> kSlotRules = [] {
    std::array<SlotRule, 36> rules{};
    const char* first[18] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell",
                             "VwStreamSeek", "VwGetInfo",       "VwGetData",    "VwSetData",
                             "VwLocalUp",    "VwLocalDown",     "VwAllocProc",  "VwFreeProc",
                             "VwSetUser",    "VwSetSoRtn",      "VwStreamClose", nullptr,
                             nullptr,        "VwStreamReadRecord"};
    // A count of 1 already fills all eighteen slots, and slots 15 and 16 are expected to become
    // null, not to be left alone.
    for (int s = 0; s < 18; ++s) rules[s] = {1, first[s]};
    rules[18] = {19, "VwDoSpecial"};
    // Slots 19 to 22 change together: a count of 22 leaves all four as they were, and 23 sets all
    // four to null.
    for (int s = 19; s <= 22; ++s) rules[s] = {23, nullptr};
    // A count of 30 writes up to slot 33, past the count itself, so a table sized by its count
    // alone would be too short.
    for (int s = 23; s <= 33; ++s) rules[s] = {30, nullptr};
    // Every unsigned count is at least 0, so these two slots are set to null even when the count
    // is 0.
    rules[34] = rules[35] = {0, nullptr};
    return rules;
}();

class GetRtns : public ModuleTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(GetRtns, WritesExactlyTheSlotsItsCountReaches) {
    const unsigned count = GetParam();
    // The host's table with guard slots after the 36 the module may write.
    std::vector<VwEntry> table(40);
    std::vector<VwEntry> before(40);
    // Each slot starts with its own non-null value, so an untouched slot can be told from one set
    // to null or one that received another slot's value.
    for (std::size_t s = 0; s < table.size(); ++s)
        before[s] = table[s] = reinterpret_cast<VwEntry>(static_cast<std::uintptr_t>(0xA5A50000u + s));

    Sym<VwGetRtnsFn>("VwGetRtns")(table.data(), static_cast<std::uint16_t>(count));

    for (std::size_t s = 0; s < kSlotRules.size(); ++s) {
        const SlotRule& rule = kSlotRules[s];
        VwEntry expected = before[s];
        // Without this the filler stays the expected value. For slot 19, count 22 is below 23, so
        // 0xA5A50013 must survive; count 23 expects null.
        if (count >= rule.fromCount)
            expected = rule.entry ? reinterpret_cast<VwEntry>(Module().Symbol(rule.entry)) : nullptr;
        // If the lookup gave null, a null slot would compare equal to it and the check below would
        // pass for the wrong reason.
        ASSERT_TRUE(rule.entry == nullptr || Module().Symbol(rule.entry) != nullptr) << rule.entry;
        EXPECT_EQ(table[s], expected) << "slot " << s << ", count " << count;
    }
    for (std::size_t s = 36; s < table.size(); ++s) EXPECT_EQ(table[s], before[s]) << "slot " << s;
}

// The values sit on both sides of each threshold: 0 and 1, 18 and 19, 22 and 23, 29 and 30. The
// low byte of 256 is zero, so a count cut to eight bits would behave like 0 and fail.
INSTANTIATE_TEST_SUITE_P(Counts, GetRtns,
                         ::testing::Values(0u, 1u, 17u, 18u, 19u, 22u, 23u, 29u, 30u, 35u, 36u, 256u,
                                           0xFFFFu),
                         [](const auto& info) { return "Count" + std::to_string(info.param); });

TEST_F(ModuleTest, SectionDataEntriesAreExportedButPlacedInNoSlot) {
    VwEntry table[36] = {};
    Sym<VwGetRtnsFn>("VwGetRtns")(table, 36);
    for (const char* name : {"VwGetSectionDataFunc", "VwSetSectionDataFunc"}) {
        const auto entry = reinterpret_cast<VwEntry>(Module().Symbol(name));
        // The filled table holds null slots, so a null entry would match one of them and hide the
        // real cause.
        ASSERT_NE(entry, nullptr) << name;
        for (VwEntry slot : table) EXPECT_NE(slot, entry) << name;
    }
}

// ---------------------------------------------------------------- VwGetInfo

struct InfoCase {
    unsigned code;
    int result;
    // Empty means the call must write nothing, so the whole buffer keeps its filler.
    std::vector<unsigned char> written;  // the bytes at the start of the buffer
};

class GetInfo : public ModuleTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(GetInfo, AnswersByteForByte) {
    const InfoCase& c = GetParam();
    std::array<unsigned char, 32> buffer;
    buffer.fill(0xAA);

    EXPECT_EQ(Vw().getInfo(buffer.data(), static_cast<std::uint16_t>(c.code)), c.result);

    for (std::size_t i = 0; i < buffer.size(); ++i) {
        // Bytes past the answer must still be 0xAA, which catches an answer that is too long. For
        // code 8 the text takes 11 characters and a NUL, so bytes 12 to 31 are checked as
        // untouched.
        const unsigned expected = i < c.written.size() ? c.written[i] : 0xAA;
        EXPECT_EQ(buffer[i], expected) << "code " << c.code << ", byte " << i;
    }
}

// The extra one takes in the terminating NUL, which is part of the expected answer: "10:18:30"
// gives nine bytes.
std::vector<unsigned char> Text(const char* s) { return {s, s + std::strlen(s) + 1}; }

INSTANTIATE_TEST_SUITE_P(
    Codes, GetInfo,
    ::testing::Values(InfoCase{0, 0, {}},
                      InfoCase{1, 1, {0xAC, 0x01}},  // 428
                      InfoCase{2, 1, {0x98, 0x03}},  // 920
                      InfoCase{3, 1, {0x84, 0x01}},  // 388
                      InfoCase{4, 1, {0x90, 0x01}},  // 400
                      InfoCase{5, 1, {0xB8, 0x01}},  // 440
                      InfoCase{6, 1, {0x01, 0x00}},
                      InfoCase{7, 1, {0x32, 0x04}},  // 1074
                      InfoCase{8, 1, Text("Jan  2 2019")},
                      InfoCase{9, 1, Text("10:18:30")},
                      InfoCase{10, 1, {0x00, 0x00}},
                      InfoCase{11, 1, {0x00, 0x00}},
                      InfoCase{12, 1, {0x78, 0x56, 0x34, 0x12}},
                      InfoCase{13, 1, {0x00, 0x00, 0x00, 0x00}},
                      InfoCase{14, 0, {}},
                      InfoCase{257, 0, {}},  // not code 1: the whole 16 bits count
                      InfoCase{0xFFFF, 0, {}}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

// ------------------------------------------------------ exported data records

TEST_F(ModuleTest, OverlayIdIsIdentityTypeAndPaddedName) {
    const auto* id = Sym<const unsigned char*>("VwEn4OverlayId");
    ASSERT_NE(id, nullptr);
    // Starts as zeros, which supplies the padding: the 25 characters of the name fill bytes 3 to
    // 27, and bytes 28 to 35 stay NUL.
    std::array<unsigned char, 36> expected{};
    expected[0] = 0x32;  // 1074, little-endian
    expected[1] = 0x04;
    expected[2] = 120;
    const char name[] = "Enable Word Processor 4.x";
    std::memcpy(&expected[3], name, sizeof name - 1);  // the rest stays NUL
    EXPECT_EQ(0, std::memcmp(id, expected.data(), expected.size()));
}

TEST_F(ModuleTest, VersionPointsAtAnEmptyTextFollowedByTheMarker) {
    // The symbol is a pointer variable, so the lookup gives the address of that pointer and one
    // dereference is needed to reach the text.
    const auto* version = Sym<const char* const*>("version");
    ASSERT_NE(version, nullptr);
    const char* text = *version;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], '\0');
    EXPECT_STREQ(text + 1, "QRB_VER=8.5.4.9.1901010828");
}

// ------------------------------------------------ VwAllocProc and VwFreeProc

HostMemCounts Counts() {
    HostMemCounts c;
    hostmem_counts(&c);
    return c;
}

TEST_F(ModuleTest, AllocProcGivesAClearedRecordHoldingItsHandle) {
    // Dirty a block of the same size first, so that a reused block shows
    // whether the record is cleared.
    En4Proc* dirty = Vw().allocProc();
    ASSERT_NE(dirty, nullptr);
    // The two fills go around the eight bytes of the handle, because VwFreeProc still needs it to
    // unlock and free this block.
    std::memset(Bytes(dirty), 0x5C, kHandleAt);
    std::memset(Bytes(dirty) + kHandleAt + 8, 0x5C, kProcSize - kHandleAt - 8);
    Vw().freeProc(dirty);
    // Clears the counts left by the dirtying round, so that the exact numbers below belong to a
    // single VwAllocProc. The live count is read after this and serves as the base.
    hostmem_reset();
    const std::int64_t live = Counts().liveBlocks;

    En4Proc* proc = Vw().allocProc();
    ASSERT_NE(proc, nullptr);
    const HostMemCounts c = Counts();
    EXPECT_EQ(c.allocs, 1u);
    EXPECT_EQ(c.locks, 1u);
    EXPECT_EQ(c.liveBlocks, live + 1);
    EXPECT_NE(PointerAt(proc, kHandleAt), nullptr);
    for (std::size_t i = 0; i < kProcSize; ++i)
        if (i < kHandleAt || i >= kHandleAt + 8) {
            ASSERT_EQ(Bytes(proc)[i], 0) << "byte " << i;
        }

    Vw().freeProc(proc);
    const HostMemCounts after = Counts();
    EXPECT_EQ(after.unlocks, 1u);
    EXPECT_EQ(after.frees, 1u);
    EXPECT_EQ(after.liveBlocks, live);
}

TEST_F(ModuleTest, AllocProcGivesNullWhenTheHostCannotAllocate) {
    const std::int64_t live = Counts().liveBlocks;
    hostmem_fail_alloc_at(1);
    EXPECT_EQ(Vw().allocProc(), nullptr);
    const HostMemCounts c = Counts();
    // The failed attempt still counts as an allocation, but no lock may follow it.
    EXPECT_EQ(c.allocs, 1u);
    EXPECT_EQ(c.locks, 0u);
    EXPECT_EQ(c.liveBlocks, live);

    // Only that one allocation failed.
    En4Proc* proc = Vw().allocProc();
    ASSERT_NE(proc, nullptr);
    Vw().freeProc(proc);
}

TEST_F(ModuleTest, AllocProcWhoseLockGivesNullFreesTheHandle) {
    const std::int64_t live = Counts().liveBlocks;
    // Here the allocation itself succeeds and only the lock gives null, so the module holds a
    // handle it must give back: one alloc, one free, and no change in live blocks.
    hostmem_null_lock(1);
    EXPECT_EQ(Vw().allocProc(), nullptr);
    const HostMemCounts c = Counts();
    EXPECT_EQ(c.allocs, 1u);
    EXPECT_EQ(c.frees, 1u);
    EXPECT_EQ(c.liveBlocks, live);
}

TEST_F(ModuleTest, FreeProcOfARecordWithoutHandleCallsNoHostService) {
    // All zero, so the handle reads as null. The block lies on the stack and never came from the
    // host, so there is nothing to unlock or free.
    alignas(8) unsigned char block[kProcSize] = {};
    Vw().freeProc(reinterpret_cast<En4Proc*>(block));
    const HostMemCounts c = Counts();
    EXPECT_EQ(c.allocs + c.locks + c.unlocks + c.frees, 0u);
}

// ----------------------------------------- save area, user values, no-ops

// A record from VwAllocProc, every byte but the handle set to a pattern.
class FilledRecord : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before the module is used.
        if (HasFatalFailure()) return;
        proc = Vw().allocProc();
        ASSERT_NE(proc, nullptr);
        // The pattern runs 1, 8, 15 and so on, and repeats only after 256 bytes, so data copied
        // from a slightly wrong offset shows up. The handle is skipped because TearDown frees the
        // record through it.
        for (std::size_t i = 0; i < kProcSize; ++i)
            if (i < kHandleAt || i >= kHandleAt + 8) Bytes(proc)[i] = static_cast<unsigned char>(i * 7 + 1);
        std::memcpy(snapshot.data(), proc, kProcSize);
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, when there may be no record to
        // free.
        if (proc != nullptr) Vw().freeProc(proc);
        ModuleTest::TearDown();
    }
    // Compares the half-open range from `from` up to but not including `to` with the snapshot,
    // which was taken after the fill and includes the handle.
    bool Unchanged(std::size_t from, std::size_t to) const {
        return std::memcmp(Bytes(proc) + from, snapshot.data() + from, to - from) == 0;
    }

    En4Proc* proc = nullptr;
    std::array<unsigned char, kProcSize> snapshot{};
};

TEST_F(FilledRecord, GetDataCopiesExactlyTheSaveArea) {
    // The 16 extra bytes are a guard that shows a copy running past the save area.
    std::array<unsigned char, kSaveSize + 16> buffer;
    buffer.fill(0xEE);
    Vw().getData(buffer.data(), proc);
    EXPECT_EQ(0, std::memcmp(buffer.data(), snapshot.data(), kSaveSize));
    for (std::size_t i = kSaveSize; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    EXPECT_TRUE(Unchanged(0, kProcSize));
}

TEST_F(FilledRecord, SetDataOverwritesOnlyTheSaveArea) {
    std::array<unsigned char, kSaveSize> saved;
    // These values differ from the fill pattern at every offset: 255 - i and 7i + 1 never agree
    // modulo 256. A byte that VwSetData skipped would therefore be noticed.
    for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<unsigned char>(0xFF - i);
    Vw().setData(saved.data(), proc);
    EXPECT_EQ(0, std::memcmp(Bytes(proc), saved.data(), kSaveSize));
    EXPECT_TRUE(Unchanged(kSaveSize, kProcSize));  // stream, tabs, routines, users, handle
}

TEST_F(FilledRecord, SaveAreaRoundTripLeavesTheRecordAsItWas) {
    std::array<unsigned char, kSaveSize> saved;
    Vw().getData(saved.data(), proc);
    // Wiping the area first makes the final comparison depend on VwSetData really putting the
    // bytes back.
    std::memset(Bytes(proc), 0, kSaveSize);
    Vw().setData(saved.data(), proc);
    EXPECT_TRUE(Unchanged(0, kProcSize));
}

TEST_F(FilledRecord, SetUserStoresBothValuesInOrderAndNothingElse) {
    // Two separate variables give two different addresses, so values stored in swapped order would
    // fail.
    int a = 0, b = 0;
    Vw().setUser(&a, &b, proc);
    EXPECT_EQ(PointerAt(proc, kUser1At), &a);
    EXPECT_EQ(PointerAt(proc, kUser2At), &b);
    EXPECT_TRUE(Unchanged(0, kUser1At));
    EXPECT_TRUE(Unchanged(kUser2At + 8, kProcSize));
}

TEST_F(ModuleTest, DoNothingEntriesReturnAndDoSpecialGivesZero) {
    for (const char* name : {"VwStreamClose", "VwStreamReadRecord", "VwGetSectionDataFunc",
                             "VwSetSectionDataFunc"}) {
        // All four are called through one two-pointer signature with null arguments, so simply
        // returning is the result being tested.
        auto entry = Sym<void (*)(void*, void*)>(name);
        ASSERT_NE(entry, nullptr) << name;
        entry(nullptr, nullptr);
    }
    auto doSpecial = Sym<std::int32_t (*)(void*, void*, void*)>("VwDoSpecial");
    ASSERT_NE(doSpecial, nullptr);
    EXPECT_EQ(doSpecial(nullptr, nullptr, nullptr), 0);
    // SODummy stands in for any routine, SOBreakOut included, and answers 0.
    auto dummy = Sym<std::uint16_t (*)(std::int32_t, std::int32_t, void*, void*)>("SODummy");
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy(1, 0, nullptr, nullptr), 0);
    // Read after all the calls above, so one sum of zero shows that none of them used the host's
    // memory services.
    const HostMemCounts c = Counts();
    EXPECT_EQ(c.allocs + c.locks + c.unlocks + c.frees, 0u);
}

}  // namespace
