/* The filter module for "Enable Word Processor 4.x" documents: its exported
 * entry points and data, as a host drives them.
 *
 * One document, in order: VwAllocProc; VwLocalUp over the host's file object;
 * VwSetUser and one VwSetSoRtn per output routine; VwStreamOpen (11 = not a
 * document of this format); VwStreamSection; VwStreamRead until it gives
 * 0xFFFF (0 = the host's SOBreakOut stopped it at a paragraph break; call it
 * again to go on); VwLocalDown; VwFreeProc. To resume later at a break:
 * VwStreamTell and VwGetData save the area; VwSetData and VwStreamSeek
 * restore it before the next VwStreamRead.
 */
#ifndef EN4_FILTER_H
#define EN4_FILTER_H

#include <stdint.h>

#include "en4_save.h"
#include "enable4/host/file_identity.h"
#include "enable4/host/host_file.h"
#include "enable4/host/host_output.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(EN4_BUILDING_MODULE)
#define EN4_API __attribute__((visibility("default")))
#else
#define EN4_API
#endif

typedef struct En4Proc En4Proc;     /* the document's state record, 2136 bytes */
typedef struct En4Stream En4Stream; /* the buffered stream over a HostFile */

#define EN4_PROC_SIZE 2136
#define EN4_CLEARED_SIZE 920

/* Results. */
#define EN4_OK 0
#define EN4_NOT_THIS_FORMAT 11
#define EN4_END_OF_TEXT 0xFFFF

/* Slots of the host's entry-point table that VwGetRtns fills.
 *
 * The table must always have VW_SLOT_COUNT entries, whatever count the host
 * passes: VwGetRtns sets slots 34 and 35 to null before it looks at the count.
 * The count only decides which further groups are written; a slot of a group
 * that the count does not reach keeps what the host put there. */
enum {
    VW_SLOT_STREAMOPEN = 0,
    VW_SLOT_STREAMSECTION = 1,
    VW_SLOT_STREAMREAD = 2,
    VW_SLOT_STREAMTELL = 3,
    VW_SLOT_STREAMSEEK = 4,
    VW_SLOT_GETINFO = 5,
    VW_SLOT_GETDATA = 6,
    VW_SLOT_SETDATA = 7,
    VW_SLOT_LOCALUP = 8,
    VW_SLOT_LOCALDOWN = 9,
    VW_SLOT_ALLOCPROC = 10,
    VW_SLOT_FREEPROC = 11,
    VW_SLOT_SETUSER = 12,
    VW_SLOT_SETSORTN = 13,
    VW_SLOT_STREAMCLOSE = 14,
    VW_SLOT_STREAMREADRECORD = 17,
    VW_SLOT_DOSPECIAL = 18,
    VW_SLOT_COUNT = 36
};

/* The slot groups of VwGetRtns and the smallest count that writes each. */
enum {
    VW_SLOTS_ALWAYS_NULL_FIRST = 34, /* 34 and 35: null for every count, 0 included */
    VW_SLOTS_ALWAYS_NULL_LAST = 35,
    VW_SLOTS_CORE_LAST = 17,         /* 0 to 17 (15 and 16 null): a count of 1 or more */
    VW_SLOTS_CORE_MIN_COUNT = 1,
    VW_SLOTS_DOSPECIAL_MIN_COUNT = 19, /* slot 18 */
    VW_SLOTS_NULL_A_FIRST = 19,        /* 19 to 22: null from a count of 23 */
    VW_SLOTS_NULL_A_LAST = 22,
    VW_SLOTS_NULL_A_MIN_COUNT = 23,
    VW_SLOTS_NULL_B_FIRST = 23,        /* 23 to 33: null from a count of 30 */
    VW_SLOTS_NULL_B_LAST = 33,
    VW_SLOTS_NULL_B_MIN_COUNT = 30
};

typedef void (*VwEntry)(void);

/* VwGetInfo codes, 0 to 13, named by what they answer. Codes 1 to 13 write
 * the answer (u16 and u32 little-endian, texts with their NUL) and give 1;
 * code 0 and every code above 13 write nothing and give 0. The answers are
 * fixed values that hosts compare, not properties of one document. */
enum {
    VW_INFO_NONE = 0,               /* no answer */
    VW_INFO_SAVE_SIZE = 1,          /* u16: 428, the save area VwGetData/VwSetData copy */
    VW_INFO_CLEARED_SIZE = 2,       /* u16: 920, the part of En4Proc VwStreamOpen clears */
    VW_INFO_KEYWORD_TABLE_SIZE = 3, /* u16: 388, sizeof(VwKeywordTable) */
    VW_INFO_FONT_TABLE_SIZE = 4,    /* u16: 400, the font entries of the save area */
    VW_INFO_TAB_TABLE_OFFSET = 5,   /* u16: 440, where the tab table starts in En4Proc */
    VW_INFO_SECTION_COUNT = 6,      /* u16: 1, a document is one section */
    VW_INFO_FILTER_IDENTITY = 7,    /* u16: 1074, VwEn4OverlayId.identity */
    VW_INFO_BUILD_DATE = 8,         /* text, 12 bytes: "Jan  2 2019" */
    VW_INFO_BUILD_TIME = 9,         /* text, 9 bytes: "10:18:30" */
    VW_INFO_RESERVED_10 = 10,       /* u16: 0 */
    VW_INFO_RESERVED_11 = 11,       /* u16: 0 */
    VW_INFO_BYTE_ORDER_MARK = 12,   /* u32: 0x12345678, bytes 78 56 34 12 */
    VW_INFO_RESERVED_13 = 13,       /* u32: 0 */
    VW_INFO_LAST = 13
};

/* The filter's identity: 36 bytes. */
typedef struct VwOverlayId {
    uint16_t identity;  /* 1074 */
    uint8_t fileType;   /* 120 */
    char name[33];      /* "Enable Word Processor 4.x", NUL-padded */
} VwOverlayId;

/* The dot-command keyword table: 388 bytes. */
typedef struct VwKeywordTable {
    uint16_t countByLength[12]; /* keywords of 1 to 12 characters */
    char slots[26][14];         /* lower-case keywords, NUL-padded, by length */
} VwKeywordTable;

EN4_STATIC_ASSERT(sizeof(VwOverlayId) == 36, "VwOverlayId is 36 bytes");
EN4_STATIC_ASSERT(offsetof(VwOverlayId, identity) == 0, "VwOverlayId.identity");
EN4_STATIC_ASSERT(offsetof(VwOverlayId, fileType) == 2, "VwOverlayId.fileType");
EN4_STATIC_ASSERT(offsetof(VwOverlayId, name) == 3, "VwOverlayId.name");
EN4_STATIC_ASSERT(sizeof(VwKeywordTable) == 388, "VwKeywordTable is 388 bytes");
EN4_STATIC_ASSERT(offsetof(VwKeywordTable, countByLength) == 0, "VwKeywordTable.countByLength");
EN4_STATIC_ASSERT(offsetof(VwKeywordTable, slots) == 24, "VwKeywordTable.slots");

EN4_API extern const VwOverlayId VwEn4OverlayId;
EN4_API extern const VwKeywordTable VwStreamStaticName;
EN4_API extern const char* const version;

/* table must hold VW_SLOT_COUNT entries for any count (see the slot groups). */
EN4_API void VwGetRtns(VwEntry* table, uint16_t count);
EN4_API En4Proc* VwAllocProc(void);
EN4_API void VwFreeProc(En4Proc* proc);
EN4_API void VwLocalUp(HostFile* file, En4Stream** place, En4Proc* proc);
EN4_API void VwLocalDown(En4Stream* stream, HostFile** place);
EN4_API void VwSetUser(SOUser user1, SOUser user2, En4Proc* proc);
EN4_API void VwSetSoRtn(uint16_t id, SORoutine routine, En4Proc* proc);
EN4_API int32_t VwStreamOpen(En4Stream* stream, intptr_t unused1, intptr_t unused2,
                             FileIdentity* identity, En4Proc* proc);
EN4_API int32_t VwStreamSection(En4Stream* stream, En4Proc* proc);
EN4_API int32_t VwStreamRead(En4Stream* stream, En4Proc* proc);
EN4_API int32_t VwStreamTell(En4Stream* stream, En4Proc* proc);
EN4_API int32_t VwStreamSeek(En4Stream* stream, En4Proc* proc);
EN4_API int32_t VwGetInfo(void* answer, uint16_t code);
EN4_API void VwGetData(void* buffer, En4Proc* proc);
EN4_API void VwSetData(const void* buffer, En4Proc* proc);
EN4_API void VwStreamClose(void);
EN4_API void VwStreamReadRecord(void);
EN4_API void VwGetSectionDataFunc(void);
EN4_API void VwSetSectionDataFunc(void);
EN4_API int32_t VwDoSpecial(void);
/* The do-nothing output routine; it answers 0 where a result is looked at. */
EN4_API int32_t SODummy(void);

/* Function types of the entry points, for hosts that call through the table. */
typedef void (*VwGetRtnsFn)(VwEntry*, uint16_t);
typedef En4Proc* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(En4Proc*);
typedef void (*VwLocalUpFn)(HostFile*, En4Stream**, En4Proc*);
typedef void (*VwLocalDownFn)(En4Stream*, HostFile**);
typedef void (*VwSetUserFn)(SOUser, SOUser, En4Proc*);
typedef void (*VwSetSoRtnFn)(uint16_t, SORoutine, En4Proc*);
typedef int32_t (*VwStreamOpenFn)(En4Stream*, intptr_t, intptr_t, FileIdentity*, En4Proc*);
typedef int32_t (*VwStreamFn)(En4Stream*, En4Proc*);
typedef int32_t (*VwGetInfoFn)(void*, uint16_t);
typedef void (*VwGetDataFn)(void*, En4Proc*);
typedef void (*VwSetDataFn)(const void*, En4Proc*);

#ifdef __cplusplus
}
#endif

#endif
