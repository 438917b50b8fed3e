/* The host's output routines, as the module calls them.
 *
 * The host registers each routine under its numeric ID with VwSetSoRtn. Every
 * routine receives its own arguments followed by the two user values given to
 * VwSetUser. The module calls only the nine IDs below; it stores the routines
 * of the other accepted IDs and never calls them.
 */
#ifndef EN4_HOST_OUTPUT_H
#define EN4_HOST_OUTPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* SOUser;

/* An untyped routine address, as registered. */
typedef void (*SORoutine)(void);

/* Routine IDs that the module calls. Accepted IDs are 1 to 118 and 121 to
 * 148; 0, 119, 120 and everything above 148 are ignored by VwSetSoRtn. */
enum {
    SO_ID_CHAROUT = 1,
    SO_ID_SPECIALOUT = 2,
    SO_ID_FONTSIZEOUT = 3,
    SO_ID_TABSTOPOUT = 4,
    SO_ID_BREAKOUT = 5,
    SO_ID_SECTIONOUT = 18,
    SO_ID_FONTNUMBEROUT = 31,
    SO_ID_SPACINGOUT = 33,
    SO_ID_PROPOUT = 141,
    SO_ID_LAST = 148
};

/* SOSpecialOut codes. */
enum {
    SO_SPECIAL_TAB = 1,
    SO_SPECIAL_COMMAND = 4,
    SO_SPECIAL_BYTE07 = 6,
    SO_SPECIAL_BYTEC4 = 7,
    SO_SPECIAL_DATE = 9,
    SO_SPECIAL_TIME = 10
};

/* SOBreakOut kinds; after a paragraph break a result of 1 stops the read. */
enum {
    SO_BREAK_PARAGRAPH = 1,
    SO_BREAK_END = 2,
    SO_BREAK_STOP = 1
};

/* SOPropOut selectors. */
enum {
    SO_PROP_ATTRIBUTE = 8,   /* code, 1 on / 0 off, 0 */
    SO_PROP_ALIGNMENT = 12,  /* alignment code, 0, 0 */
    SO_PROP_INDENTS = 13,    /* left, right, third indent, twips */
    SO_PROP_TABS_BEGIN = 21, /* 0, 0, 0 */
    SO_PROP_TABS_END = 23    /* 0, 0, 0 */
};

/* SOSpacingOut mode used for line spacing in twips. */
#define SO_SPACING_TWIPS 2

/* One tab stop, valid only during the SOTabStopOut call. */
typedef struct SOTabStop {
    uint32_t type;      /* 1, 2, 3 or 4 */
    uint32_t alignChar; /* type 4 only, else 0 */
    uint32_t reserved;  /* always 0 */
    uint32_t position;  /* twips, signed 32-bit arithmetic */
} SOTabStop;

typedef void (*SOCharOutFn)(int32_t ch, SOUser user1, SOUser user2);
typedef void (*SOSpecialOutFn)(int32_t code, SOUser user1, SOUser user2);
typedef void (*SOFontSizeOutFn)(int32_t size, SOUser user1, SOUser user2);
typedef void (*SOTabStopOutFn)(SOTabStop* stop, SOUser user1, SOUser user2);
typedef uint16_t (*SOBreakOutFn)(int32_t kind, int32_t arg, SOUser user1, SOUser user2);
typedef void (*SOSectionOutFn)(int32_t a, int32_t b, int32_t c, SOUser user1, SOUser user2);
typedef void (*SOFontNumberOutFn)(int32_t number, SOUser user1, SOUser user2);
typedef void (*SOSpacingOutFn)(int32_t mode, int32_t spacing, int32_t a, int32_t b,
                               SOUser user1, SOUser user2);
typedef void (*SOPropOutFn)(int32_t selector, int32_t v1, int32_t v2, int32_t v3,
                            SOUser user1, SOUser user2);

#ifdef __cplusplus
}
#endif

#endif
