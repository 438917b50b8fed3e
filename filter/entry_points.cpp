// The module's C boundary: every exported entry point, each a thin shim over
// the C++ code of the frame (filter/), the stream (stream/) and the decoder
// (decoder/). Nothing of C++ crosses it: the module is built without
// exceptions and RTTI, and only C types appear in the signatures.
#include <cstring>

#include "decoder/document.h"
#include "record/en4_proc.h"
#include "filter/frame.h"
#include "record/routine_table.h"
#include "stream/en4_stream.h"

extern "C" {

// ------------------------------------------------------------------ frame

EN4_API void VwGetRtns(VwEntry* table, uint16_t count) { enable4::FillEntryTable(table, count); }

EN4_API int32_t VwGetInfo(void* answer, uint16_t code) { return enable4::AnswerInfo(answer, code); }

EN4_API En4Proc* VwAllocProc(void) { return enable4::AllocateRecord(); }

EN4_API void VwFreeProc(En4Proc* proc) { enable4::FreeRecord(proc); }

EN4_API void VwGetData(void* buffer, En4Proc* proc) { std::memcpy(buffer, &proc->save, EN4_SAVE_SIZE); }

EN4_API void VwSetData(const void* buffer, En4Proc* proc) { std::memcpy(&proc->save, buffer, EN4_SAVE_SIZE); }

EN4_API void VwSetUser(SOUser user1, SOUser user2, En4Proc* proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

EN4_API void VwSetSoRtn(uint16_t id, SORoutine routine, En4Proc* proc) { enable4::StoreRoutine(proc, id, routine); }

// The do-nothing output routine that fills every slot no routine was given.
EN4_API int32_t SODummy(void) { return 0; }

// ----------------------------------------------------------------- stream

EN4_API void VwLocalUp(HostFile* file, En4Stream** place, En4Proc* proc) {
    *place = enable4::CreateStream(file);
    enable4::StoreDefaultRoutines(proc);
}

EN4_API void VwLocalDown(En4Stream* stream, HostFile** place) { *place = enable4::DestroyStream(stream); }

// --------------------------------------------------------------- document

EN4_API int32_t VwStreamOpen(En4Stream* stream, intptr_t, intptr_t, FileIdentity* identity, En4Proc* proc) {
    return enable4::OpenDocument(stream, identity, proc);
}

EN4_API int32_t VwStreamSection(En4Stream* stream, En4Proc* proc) {
    enable4::ReadSection(stream, proc);
    return 0;
}

EN4_API int32_t VwStreamRead(En4Stream* stream, En4Proc* proc) { return enable4::ReadText(stream, proc); }

EN4_API int32_t VwStreamTell(En4Stream* stream, En4Proc* proc) {
    enable4::TellPosition(stream, proc);
    return 0;
}

EN4_API int32_t VwStreamSeek(En4Stream* stream, En4Proc* proc) {
    enable4::SeekSavedPosition(stream, proc);
    return 0;
}

// ------------------------------------------------ entries that do nothing

EN4_API void VwStreamClose(void) {}
EN4_API void VwStreamReadRecord(void) {}
EN4_API void VwGetSectionDataFunc(void) {}
EN4_API void VwSetSectionDataFunc(void) {}
EN4_API int32_t VwDoSpecial(void) { return 0; }

}  // extern "C"
