// A stand-in module that breaks the host's rules on purpose: its section
// call carries user values other than the registered ones. The host must
// report that as its own error rather than print it as a trace line.
#include <cstdint>
#include <cstring>

#include "enable4/filter/en4_filter.h"

namespace {

// The state behind the opaque En4Proc pointer. AllocProc makes one, SetUser and SetSoRtn fill it,
// StreamSection and StreamRead call the host through it, and FreeProc deletes it. The stream calls
// use the routines as they are, so the host must register them first.
struct Record {
    SOUser user1 = nullptr;
    SOUser user2 = nullptr;
    SOSectionOutFn section = nullptr;
    SOBreakOutFn breakOut = nullptr;
    SOCharOutFn charOut = nullptr;
};

// Only the address counts: LocalUp hands it out as a non-null stream, and no routine reads the
// value.
int streamToken;

En4Proc* AllocProc() { return reinterpret_cast<En4Proc*>(new Record); }
void FreeProc(En4Proc* p) { delete reinterpret_cast<Record*>(p); }
void LocalUp(HostFile*, En4Stream** place, En4Proc*) { *place = reinterpret_cast<En4Stream*>(&streamToken); }
void LocalDown(En4Stream*, HostFile** place) { *place = nullptr; }
void SetUser(SOUser u1, SOUser u2, En4Proc* p) {
    reinterpret_cast<Record*>(p)->user1 = u1;
    reinterpret_cast<Record*>(p)->user2 = u2;
}
void SetSoRtn(std::uint16_t id, SORoutine fn, En4Proc* p) {
    Record* r = reinterpret_cast<Record*>(p);
    // Any other id matches none of the three tests and is ignored.
    if (id == SO_ID_SECTIONOUT) r->section = reinterpret_cast<SOSectionOutFn>(fn);
    if (id == SO_ID_BREAKOUT) r->breakOut = reinterpret_cast<SOBreakOutFn>(fn);
    if (id == SO_ID_CHAROUT) r->charOut = reinterpret_cast<SOCharOutFn>(fn);
}
std::int32_t StreamOpen(En4Stream*, intptr_t, intptr_t, FileIdentity*, En4Proc*) { return 0; }
std::int32_t StreamSection(En4Stream*, En4Proc* p) {
    Record* r = reinterpret_cast<Record*>(p);
    // After SetUser(A, B) the host's routine receives (B, A), which it can tell apart only when A
    // and B differ. The call still returns 0, so the values are the one sign of the mismatch.
    r->section(0, 0, 0, r->user2, r->user1);  // the two values swapped
    return 0;
}
std::int32_t StreamRead(En4Stream*, En4Proc* p) {
    Record* r = reinterpret_cast<Record*>(p);
    // These two calls pass the values in registered order, which leaves the section call as the
    // single one out of line.
    r->charOut('x', r->user1, r->user2);
    r->breakOut(SO_BREAK_END, 0, r->user1, r->user2);
    return EN4_END_OF_TEXT;
}
std::int32_t StreamTellSeek(En4Stream*, En4Proc*) { return 0; }
std::int32_t GetInfo(void*, std::uint16_t) { return 0; }
// The buffer must hold at least EN4_SAVE_SIZE bytes. Nothing of the Record is saved, and SetData
// restores nothing.
void GetData(void* buffer, En4Proc*) { std::memset(buffer, 0, EN4_SAVE_SIZE); }
void SetData(const void*, En4Proc*) {}

// The slots share one type while the routines differ in signature, so a caller must cast each
// entry back to its real type before the call.
template <typename Fn>
VwEntry E(Fn fn) {
    return reinterpret_cast<VwEntry>(fn);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void VwGetRtns(VwEntry* table, std::uint16_t count) {
    // A table that is too short is left untouched, because the stores below index it by slot.
    if (count < VW_SLOT_COUNT) return;
    table[VW_SLOT_STREAMOPEN] = E(&StreamOpen);
    table[VW_SLOT_STREAMSECTION] = E(&StreamSection);
    table[VW_SLOT_STREAMREAD] = E(&StreamRead);
    table[VW_SLOT_STREAMTELL] = E(&StreamTellSeek);
    table[VW_SLOT_STREAMSEEK] = E(&StreamTellSeek);
    table[VW_SLOT_GETINFO] = E(&GetInfo);
    table[VW_SLOT_GETDATA] = E(&GetData);
    table[VW_SLOT_SETDATA] = E(&SetData);
    table[VW_SLOT_LOCALUP] = E(&LocalUp);
    table[VW_SLOT_LOCALDOWN] = E(&LocalDown);
    table[VW_SLOT_ALLOCPROC] = E(&AllocProc);
    table[VW_SLOT_FREEPROC] = E(&FreeProc);
    table[VW_SLOT_SETUSER] = E(&SetUser);
    table[VW_SLOT_SETSORTN] = E(&SetSoRtn);
}
