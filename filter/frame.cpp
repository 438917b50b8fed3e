// The frame: the entry-point table, information queries and the state
// record's life.
#include "filter/frame.h"

#include <cstring>

namespace enable4 {

namespace {

// Writes the low byte first whatever the machine's own byte order, and memcpy lets the destination
// be unaligned. The value 400 (0x0190) is stored as 90 01.
void PutU16(void* at, std::uint16_t v) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::memcpy(at, bytes, 2);
}

void PutU32(void* at, std::uint32_t v) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::memcpy(at, bytes, 4);
}

// Functions of different signatures share one slot type here, so a caller must cast a slot back to
// the function's real signature before calling it.
template <typename Fn>
VwEntry Entry(Fn fn) {
    return reinterpret_cast<VwEntry>(fn);
}

// Both ends are included; when first is greater than last nothing is written.
void NullSlots(VwEntry* table, int first, int last) {
    for (int slot = first; slot <= last; ++slot) table[slot] = nullptr;
}

// The answers of codes 4 and 5 are the record's own sizes.
static_assert(sizeof(En4Save::fonts) == 400);
#if UINTPTR_MAX > 0xFFFFFFFFu  // the 64-bit layout (record/en4_proc.h)
// AnswerInfo gives this offset as a literal, so a change to the record that moves the tab table
// stops the build here until both numbers agree.
static_assert(offsetof(En4Proc, tabs) == 440);
#endif

}  // namespace

// Fills the table in stages, and each early return leaves the later slots as the caller had them.
// The always-null range is written before count is looked at, so the table must have room for it
// even when count is 0.
void FillEntryTable(VwEntry* table, std::uint16_t count) {
    NullSlots(table, VW_SLOTS_ALWAYS_NULL_FIRST, VW_SLOTS_ALWAYS_NULL_LAST);
    if (count < VW_SLOTS_CORE_MIN_COUNT) return;
    table[VW_SLOT_STREAMOPEN] = Entry(&VwStreamOpen);
    table[VW_SLOT_STREAMSECTION] = Entry(&VwStreamSection);
    table[VW_SLOT_STREAMREAD] = Entry(&VwStreamRead);
    table[VW_SLOT_STREAMTELL] = Entry(&VwStreamTell);
    table[VW_SLOT_STREAMSEEK] = Entry(&VwStreamSeek);
    table[VW_SLOT_GETINFO] = Entry(&VwGetInfo);
    table[VW_SLOT_GETDATA] = Entry(&VwGetData);
    table[VW_SLOT_SETDATA] = Entry(&VwSetData);
    table[VW_SLOT_LOCALUP] = Entry(&VwLocalUp);
    table[VW_SLOT_LOCALDOWN] = Entry(&VwLocalDown);
    table[VW_SLOT_ALLOCPROC] = Entry(&VwAllocProc);
    table[VW_SLOT_FREEPROC] = Entry(&VwFreeProc);
    table[VW_SLOT_SETUSER] = Entry(&VwSetUser);
    table[VW_SLOT_SETSORTN] = Entry(&VwSetSoRtn);
    table[VW_SLOT_STREAMCLOSE] = Entry(&VwStreamClose);
    NullSlots(table, VW_SLOT_STREAMCLOSE + 1, VW_SLOT_STREAMREADRECORD - 1);
    table[VW_SLOT_STREAMREADRECORD] = Entry(&VwStreamReadRecord);
    if (count < VW_SLOTS_DOSPECIAL_MIN_COUNT) return;
    table[VW_SLOT_DOSPECIAL] = Entry(&VwDoSpecial);
    if (count < VW_SLOTS_NULL_A_MIN_COUNT) return;
    NullSlots(table, VW_SLOTS_NULL_A_FIRST, VW_SLOTS_NULL_A_LAST);
    if (count < VW_SLOTS_NULL_B_MIN_COUNT) return;
    NullSlots(table, VW_SLOTS_NULL_B_FIRST, VW_SLOTS_NULL_B_LAST);
}

// The code decides how much is written: 2 or 4 bytes for numbers, 12 and 9 for the two texts. The
// caller's buffer must fit the code it asks for.
std::int32_t AnswerInfo(void* answer, std::uint16_t code) {
    switch (code) {
    case VW_INFO_SAVE_SIZE: PutU16(answer, EN4_SAVE_SIZE); return 1;
    case VW_INFO_CLEARED_SIZE: PutU16(answer, EN4_CLEARED_SIZE); return 1;
    case VW_INFO_KEYWORD_TABLE_SIZE: PutU16(answer, sizeof(VwKeywordTable)); return 1;
    case VW_INFO_FONT_TABLE_SIZE: PutU16(answer, 400); return 1;
    case VW_INFO_TAB_TABLE_OFFSET: PutU16(answer, 440); return 1;
    case VW_INFO_SECTION_COUNT: PutU16(answer, 1); return 1;
    case VW_INFO_FILTER_IDENTITY: PutU16(answer, VwEn4OverlayId.identity); return 1;
    // The build stamp is fixed text, not the compiler's date: hosts compare it.
    case VW_INFO_BUILD_DATE: std::memcpy(answer, "Jan  2 2019", 12); return 1;
    // Eight characters and the terminating zero.
    case VW_INFO_BUILD_TIME: std::memcpy(answer, "10:18:30", 9); return 1;
    case VW_INFO_RESERVED_10: PutU16(answer, 0); return 1;
    case VW_INFO_RESERVED_11: PutU16(answer, 0); return 1;
    // Stored through PutU32, so the bytes are 78 56 34 12 on every machine.
    case VW_INFO_BYTE_ORDER_MARK: PutU32(answer, 0x12345678u); return 1;
    case VW_INFO_RESERVED_13: PutU32(answer, 0); return 1;
    default: return 0;  // VW_INFO_NONE and every code past VW_INFO_LAST
    }
}

En4Proc* AllocateRecord() {
    SYSHandle handle = SYSNativeAlloc(EN4_PROC_SIZE);
    if (handle == nullptr) return nullptr;
    void* block = SYSNativeLock(handle);
    if (block == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    // Clearing must come before the handle is stored, or it would wipe the handle FreeRecord
    // needs.
    std::memset(block, 0, EN4_PROC_SIZE);
    auto* proc = static_cast<En4Proc*>(block);
    // The block stays locked until FreeRecord, which keeps the returned pointer usable.
    proc->nativeHandle = handle;
    return proc;
}

void FreeRecord(En4Proc* proc) {
    if (proc == nullptr || proc->nativeHandle == nullptr) return;
    // The handle lives inside the block it frees, so it is copied out before the unlock; proc must
    // not be read after that.
    SYSHandle handle = proc->nativeHandle;
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

}  // namespace enable4
