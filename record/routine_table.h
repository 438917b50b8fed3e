// The output routine table: where each routine ID lives in En4Proc::routines,
// and one typed call per routine the decoder uses.
//
// Every accepted ID always holds a callable routine (VwLocalUp fills the table
// with SODummy and VwSetSoRtn replaces a null routine by it), so the calls
// below never test for null. SODummy answers 0, which is what an unregistered
// SOBreakOut must count as.
#pragma once

#include <array>
#include <cstdint>

#include "record/en4_proc.h"

namespace enable4 {

inline constexpr int kNoPosition = -1;

// Table positions in order, listed by the ID that takes each one; 0 marks the
// two positions that no ID reaches.
inline constexpr std::array<std::uint16_t, kRoutinePositions> kIdAtPosition = [] {
    std::array<std::uint16_t, kRoutinePositions> order{};
    int at = 0;
    auto run = [&](int first, int last) {
        for (int id = first; id <= last; ++id) order[at++] = static_cast<std::uint16_t>(id);
    };
    run(1, 1); run(138, 139); run(129, 129); run(146, 146); run(131, 132);
    run(2, 26); run(135, 136); run(27, 30); run(113, 113); run(109, 112);
    run(31, 35); run(104, 104); run(36, 69); run(122, 122); run(70, 75);
    run(114, 114); run(76, 103); run(105, 108); run(115, 118);
    at += 2;
    run(121, 121); run(123, 128); run(130, 130); run(133, 134); run(137, 137);
    run(140, 140); run(143, 143); run(141, 142); run(144, 145); run(147, 148);
    return order;
}();

inline constexpr std::array<std::int16_t, SO_ID_LAST + 1> kPositionOfId = [] {
    std::array<std::int16_t, SO_ID_LAST + 1> position{};
    for (auto& p : position) p = kNoPosition;
    for (int at = 0; at < kRoutinePositions; ++at)
        if (kIdAtPosition[at] != 0) position[kIdAtPosition[at]] = static_cast<std::int16_t>(at);
    return position;
}();

inline constexpr bool IsAcceptedId(unsigned id) {
    return id >= 1 && id <= SO_ID_LAST && id != 119 && id != 120;
}

// Every accepted ID has a position of its own; the rest have none.
static_assert([] {
    int accepted = 0;
    for (unsigned id = 0; id <= SO_ID_LAST; ++id) {
        if (IsAcceptedId(id) != (kPositionOfId[id] != kNoPosition)) return false;
        accepted += IsAcceptedId(id);
    }
    return accepted == 146;
}());

void StoreDefaultRoutines(En4Proc* proc);
void StoreRoutine(En4Proc* proc, std::uint16_t id, SORoutine routine);

template <typename Fn>
inline Fn RoutineOf(const En4Proc* proc, int id) {
    return reinterpret_cast<Fn>(proc->routines[kPositionOfId[id]]);
}

inline void CallCharOut(const En4Proc* p, int32_t ch) {
    RoutineOf<SOCharOutFn>(p, SO_ID_CHAROUT)(ch, p->user1, p->user2);
}
inline void CallSpecialOut(const En4Proc* p, int32_t code) {
    RoutineOf<SOSpecialOutFn>(p, SO_ID_SPECIALOUT)(code, p->user1, p->user2);
}
inline void CallFontSizeOut(const En4Proc* p, int32_t size) {
    RoutineOf<SOFontSizeOutFn>(p, SO_ID_FONTSIZEOUT)(size, p->user1, p->user2);
}
inline void CallTabStopOut(const En4Proc* p, SOTabStop* stop) {
    RoutineOf<SOTabStopOutFn>(p, SO_ID_TABSTOPOUT)(stop, p->user1, p->user2);
}
// True when the host asks the read to stop here.
inline bool CallBreakOut(const En4Proc* p, int32_t kind) {
    return RoutineOf<SOBreakOutFn>(p, SO_ID_BREAKOUT)(kind, 0, p->user1, p->user2) == SO_BREAK_STOP;
}
inline void CallSectionOut(const En4Proc* p) {
    RoutineOf<SOSectionOutFn>(p, SO_ID_SECTIONOUT)(0, 0, 0, p->user1, p->user2);
}
inline void CallFontNumberOut(const En4Proc* p, int32_t number) {
    RoutineOf<SOFontNumberOutFn>(p, SO_ID_FONTNUMBEROUT)(number, p->user1, p->user2);
}
inline void CallSpacingOut(const En4Proc* p, int32_t twips) {
    RoutineOf<SOSpacingOutFn>(p, SO_ID_SPACINGOUT)(SO_SPACING_TWIPS, twips, 0, 0, p->user1, p->user2);
}
inline void CallPropOut(const En4Proc* p, int32_t selector, int32_t v1, int32_t v2, int32_t v3) {
    RoutineOf<SOPropOutFn>(p, SO_ID_PROPOUT)(selector, v1, v2, v3, p->user1, p->user2);
}

}  // namespace enable4
