/*
 * Fills the routine table with a dummy, then replaces entries by ID; running the defaults later
 * would wipe stored routines.
 */
#include "record/routine_table.h"

namespace enable4 {

static SORoutine DummyRoutine() { return reinterpret_cast<SORoutine>(&SODummy); }

void StoreDefaultRoutines(En4Proc* proc) {
    for (int id = 0; id <= SO_ID_LAST; ++id)
        if (kPositionOfId[id] != kNoPosition) proc->routines[kPositionOfId[id]] = DummyRoutine();
}

void StoreRoutine(En4Proc* proc, std::uint16_t id, SORoutine routine) {
    if (routine == nullptr) routine = DummyRoutine();
    // ID 119 maps to -1, which would write before the table.
    if (!IsAcceptedId(id)) return;
    proc->routines[kPositionOfId[id]] = routine;
}

}  // namespace enable4
