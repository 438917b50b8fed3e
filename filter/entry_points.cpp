// Entry points that belong to the frame: the entry-point table, information
// queries, the state record's life and its save area, the user values and the
// entries that do nothing.
#include <cstring>

#include "filter/en4_proc.h"

namespace {

void PutU16(void* at, std::uint16_t v) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::memcpy(at, bytes, 2);
}

void PutU32(void* at, std::uint32_t v) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::memcpy(at, bytes, 4);
}

template <typename Fn>
VwEntry Entry(Fn fn) {
    return reinterpret_cast<VwEntry>(fn);
}

}  // namespace

extern "C" {

EN4_API void VwGetRtns(VwEntry* table, uint16_t count) {
    table[34] = nullptr;
    table[35] = nullptr;
    if (count == 0) return;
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
    table[15] = nullptr;
    table[16] = nullptr;
    table[VW_SLOT_STREAMREADRECORD] = Entry(&VwStreamReadRecord);
    if (count <= 18) return;
    table[VW_SLOT_DOSPECIAL] = Entry(&VwDoSpecial);
    if (count <= 22) return;
    for (int slot = 19; slot <= 22; ++slot) table[slot] = nullptr;
    if (count <= 29) return;
    for (int slot = 23; slot <= 33; ++slot) table[slot] = nullptr;
}

EN4_API int32_t VwGetInfo(void* answer, uint16_t code) {
    switch (code) {
    case 1: PutU16(answer, EN4_SAVE_SIZE); return 1;
    case 2: PutU16(answer, EN4_CLEARED_SIZE); return 1;
    case 3: PutU16(answer, sizeof(VwKeywordTable)); return 1;
    case 4: PutU16(answer, 400); return 1;
    case 5: PutU16(answer, 440); return 1;
    case 6: PutU16(answer, 1); return 1;
    case 7: PutU16(answer, VwEn4OverlayId.identity); return 1;
    // The build stamp is fixed text, not the compiler's date: hosts compare it.
    case 8: std::memcpy(answer, "Jan  2 2019", 12); return 1;
    case 9: std::memcpy(answer, "10:18:30", 9); return 1;
    case 10: PutU16(answer, 0); return 1;
    case 11: PutU16(answer, 0); return 1;
    case 12: PutU32(answer, 0x12345678u); return 1;
    case 13: PutU32(answer, 0); return 1;
    default: return 0;
    }
}

EN4_API En4Proc* VwAllocProc(void) {
    SYSHandle handle = SYSNativeAlloc(EN4_PROC_SIZE);
    if (handle == nullptr) return nullptr;
    void* block = SYSNativeLock(handle);
    if (block == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    std::memset(block, 0, EN4_PROC_SIZE);
    auto* proc = static_cast<En4Proc*>(block);
    proc->nativeHandle = handle;
    return proc;
}

EN4_API void VwFreeProc(En4Proc* proc) {
    if (proc == nullptr || proc->nativeHandle == nullptr) return;
    SYSHandle handle = proc->nativeHandle;
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

EN4_API void VwGetData(void* buffer, En4Proc* proc) { std::memcpy(buffer, &proc->save, EN4_SAVE_SIZE); }

EN4_API void VwSetData(const void* buffer, En4Proc* proc) { std::memcpy(&proc->save, buffer, EN4_SAVE_SIZE); }

EN4_API void VwSetUser(SOUser user1, SOUser user2, En4Proc* proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

EN4_API void VwStreamClose(void) {}
EN4_API void VwStreamReadRecord(void) {}
EN4_API void VwGetSectionDataFunc(void) {}
EN4_API void VwSetSectionDataFunc(void) {}
EN4_API int32_t VwDoSpecial(void) { return 0; }

}  // extern "C"
