// The output routine table as the host can reach it: VwSetSoRtn by ID and the
// defaults that VwLocalUp stores, seen in the record's 148 routine positions.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hostcore/memory_file.h"
#include "module_fixture.h"

namespace {

using namespace frametest;

constexpr int kNone = -1;

// The ID at each position of the table, in order; 0 for the two positions
// that no ID reaches.
std::vector<int> IdsByPosition() {
    const std::vector<std::pair<int, int>> runs = {
        {1, 1},     {138, 139}, {129, 129}, {146, 146}, {131, 132}, {2, 26},    {135, 136},
        {27, 30},   {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 69},   {122, 122},
        {70, 75},   {114, 114}, {76, 103},  {105, 108}, {115, 118}, {0, 0},     {0, 0},
        {121, 121}, {123, 128}, {130, 130}, {133, 134}, {137, 137}, {140, 140}, {143, 143},
        {141, 142}, {144, 145}, {147, 148}};
    std::vector<int> ids;
    for (auto [first, last] : runs)
        for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Position of every 16-bit ID, kNone for the refused ones.
std::vector<int> PositionsById() {
    std::vector<int> position(0x10000, kNone);
    const std::vector<int> ids = IdsByPosition();
    for (std::size_t at = 0; at < ids.size(); ++at)
        if (ids[at] != 0) position[ids[at]] = static_cast<int>(at);
    return position;
}

void Marker() {}
void OtherMarker() {}

class RoutineTable : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        proc = Vw().allocProc();
        ASSERT_NE(proc, nullptr);
        dummy = Module().Symbol("SODummy");
        ASSERT_NE(dummy, nullptr);
    }
    void TearDown() override {
        if (proc != nullptr) Vw().freeProc(proc);
        ModuleTest::TearDown();
    }
    // VwLocalUp over an empty file, the stream given back at once.
    void LocalUp() {
        hostcore::MemoryFile file({});
        En4Stream* stream = nullptr;
        Vw().localUp(file.file(), &stream, proc);
        ASSERT_NE(stream, nullptr);
        HostFile* back = nullptr;
        Vw().localDown(stream, &back);
        EXPECT_EQ(back, file.file());
    }
    std::vector<unsigned char> Snapshot() const {
        return std::vector<unsigned char>(Bytes(proc), Bytes(proc) + kProcSize);
    }

    En4Proc* proc = nullptr;
    void* dummy = nullptr;
};

// The first and last ID of every run of the table, at the positions the
// host's table has them: VwSetSoRtn of the ID writes exactly that slot.
TEST_F(RoutineTable, EveryRunStartsAndEndsAtItsPosition) {
    struct Landmark {
        int id;
        int position;
    };
    const Landmark landmarks[] = {
        {1, 0},     {138, 1},   {139, 2},   {129, 3},   {146, 4},   {131, 5},   {132, 6},   {2, 7},
        {26, 31},   {135, 32},  {136, 33},  {27, 34},   {30, 37},   {113, 38},  {109, 39},  {112, 42},
        {31, 43},   {35, 47},   {104, 48},  {36, 49},   {69, 82},   {122, 83},  {70, 84},   {75, 89},
        {114, 90},  {76, 91},   {103, 118}, {105, 119}, {108, 122}, {115, 123}, {118, 126}, {121, 129},
        {123, 130}, {128, 135}, {130, 136}, {133, 137}, {134, 138}, {137, 139}, {140, 140}, {143, 141},
        {141, 142}, {142, 143}, {144, 144}, {145, 145}, {147, 146}, {148, 147}};
    for (const Landmark& l : landmarks) {
        std::vector<unsigned char> expected = Snapshot();
        void* address = reinterpret_cast<void*>(&Marker);
        std::memcpy(&expected[kRoutinesAt + 8 * l.position], &address, sizeof address);
        Vw().setSoRtn(static_cast<std::uint16_t>(l.id), &Marker, proc);
        ASSERT_EQ(Snapshot(), expected) << "ID " << l.id;
    }
}

TEST_F(RoutineTable, EachAcceptedIdWritesItsOwnPositionAndRefusedIdsNothing) {
    const std::vector<int> position = PositionsById();
    for (int id = 0; id < 0x10000; ++id) {
        std::vector<unsigned char> expected = Snapshot();
        const auto routine = (id & 1) ? &Marker : &OtherMarker;
        if (position[id] != kNone) {
            void* address = reinterpret_cast<void*>(routine);
            std::memcpy(&expected[kRoutinesAt + 8 * position[id]], &address, sizeof address);
        }
        Vw().setSoRtn(static_cast<std::uint16_t>(id), routine, proc);
        ASSERT_EQ(Snapshot(), expected) << "ID " << id;
    }
}

TEST_F(RoutineTable, LocalUpPutsTheDummyInEveryAcceptedPosition) {
    // Registered before VwLocalUp, so it must be replaced.
    Vw().setSoRtn(SO_ID_BREAKOUT, &Marker, proc);
    const std::vector<unsigned char> before = Snapshot();
    LocalUp();
    const std::vector<int> ids = IdsByPosition();
    for (std::size_t at = 0; at < kRoutinePositions; ++at)
        EXPECT_EQ(RoutineAt(proc, at), ids[at] != 0 ? dummy : nullptr) << "position " << at;
    // Nothing outside the table is touched.
    const std::vector<unsigned char> after = Snapshot();
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kRoutinesAt, before.begin()));
    EXPECT_TRUE(std::equal(after.begin() + kUser1At, after.end(), before.begin() + kUser1At));
}

TEST_F(RoutineTable, LaterRegistrationReplacesAndNullPutsTheDummyBack) {
    LocalUp();
    const std::vector<int> position = PositionsById();
    const int tabStops = position[SO_ID_TABSTOPOUT];

    Vw().setSoRtn(SO_ID_TABSTOPOUT, &Marker, proc);
    Vw().setSoRtn(SO_ID_TABSTOPOUT, &OtherMarker, proc);
    EXPECT_EQ(RoutineAt(proc, tabStops), reinterpret_cast<void*>(&OtherMarker));

    Vw().setSoRtn(SO_ID_TABSTOPOUT, nullptr, proc);
    EXPECT_EQ(RoutineAt(proc, tabStops), dummy);

    // A null routine under a refused ID changes nothing either.
    const std::vector<unsigned char> before = Snapshot();
    for (unsigned id : {0u, 119u, 120u, 149u, 0xFFFFu}) Vw().setSoRtn(static_cast<std::uint16_t>(id), nullptr, proc);
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace
