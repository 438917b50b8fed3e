// What the frame's entry points call: the entry-point table, the information
// answers and the state record's life.
#pragma once

#include <cstdint>

#include "record/en4_proc.h"

namespace enable4 {

void FillEntryTable(VwEntry* table, std::uint16_t count);
// 1 with the answer written, or 0 (nothing written) for a code without one.
std::int32_t AnswerInfo(void* answer, std::uint16_t code);
// A cleared record in a block of the host's memory services, or null.
En4Proc* AllocateRecord();
void FreeRecord(En4Proc* proc);

}  // namespace enable4
