// The per-document state record as the module sees it.
//
// The host owns the block (taken through its memory services by VwAllocProc)
// and passes it to every entry point; the module keeps nothing anywhere else.
// The first 428 bytes are the save area; VwStreamOpen clears the first 920
// (save area, stream and tab table) and leaves the routine table, the user
// values and the handle alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enable4/filter/en4_filter.h"
#include "enable4/host/host_memory.h"

// Positions of the routine table; 146 accepted IDs and two positions that no
// ID reaches.
inline constexpr int kRoutinePositions = 148;

struct En4Proc {
    En4Save save;
    En4Stream* stream;                      // stream of the latest stream call
    TabStop tabs[EN4_TAB_SLOTS];            // tab table of the ruler parsed last
    SORoutine routines[kRoutinePositions];  // host output routines by position
    SOUser user1;
    SOUser user2;
    SYSHandle nativeHandle;                 // the host block holding this record
    // The block is 2136 bytes: eight bytes after the handle that nothing uses.
    // They are cleared with the rest by VwAllocProc and never read.
    std::uint8_t reserved[8];
};

// What VwStreamOpen clears: the save area, the stream and the tab table.
inline constexpr std::size_t kClearedBytes = offsetof(En4Proc, routines);

// The layout hosts rely on is the 64-bit one. The page's build (32-bit
// WebAssembly, linked into the page and never loaded by another host) has
// 4-byte pointers: its record is smaller and fits in the same block.
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(En4Proc) == EN4_PROC_SIZE, "En4Proc is 2136 bytes");
static_assert(offsetof(En4Proc, save) == 0);
static_assert(offsetof(En4Proc, stream) == 432);
static_assert(offsetof(En4Proc, tabs) == 440);
static_assert(offsetof(En4Proc, tabs) + sizeof(En4Proc::tabs) == EN4_CLEARED_SIZE);
static_assert(offsetof(En4Proc, routines) == 920);
static_assert(offsetof(En4Proc, user1) == 2104);
static_assert(offsetof(En4Proc, user2) == 2112);
static_assert(offsetof(En4Proc, nativeHandle) == 2120);
static_assert(offsetof(En4Proc, reserved) == 2128);
static_assert(kClearedBytes == EN4_CLEARED_SIZE);
#else
static_assert(sizeof(En4Proc) <= EN4_PROC_SIZE);
#endif
