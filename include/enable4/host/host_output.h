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
    SO_SPECIAL_TAB = 1,        /* a tab byte of a text line */
    SO_SPECIAL_PAGE_BREAK = 4, /* a command record that forces a new page */
    SO_SPECIAL_BYTE07 = 6,     /* byte 0x07 of a text line (the PC showed a bullet) */
    SO_SPECIAL_BYTEC4 = 7,     /* byte 0xC4 of a text line (a horizontal line) */
    SO_SPECIAL_DATE = 9,       /* the date field of a dot command */
    SO_SPECIAL_TIME = 10       /* the time field of a dot command */
};

/* SOBreakOut kinds; after a paragraph break a result of 1 stops the read. */
enum {
    SO_BREAK_PARAGRAPH = 1,
    SO_BREAK_END = 2,
    SO_BREAK_STOP = 1
};

/* SOPropOut selectors. */
enum {
    SO_PROP_ATTRIBUTE = 8,   /* attribute code, 1 on / 0 off, 0 */
    SO_PROP_ALIGNMENT = 12,  /* alignment code, 0, 0 */
    SO_PROP_INDENTS = 13,    /* left, right, first-line indent, twips */
    SO_PROP_TABS_BEGIN = 21, /* 0, 0, 0; the tab stops of the paragraph follow */
    SO_PROP_TABS_END = 23    /* 0, 0, 0 */
};

/* Attribute codes of SO_PROP_ATTRIBUTE, named as a DOS word processor means
 * them. Which codes a host shows, and how, is the host's choice. */
enum {
    SO_ATTR_BOLD = 2,
    SO_ATTR_UNDERLINE = 3,
    SO_ATTR_ITALIC = 4,
    SO_ATTR_SUBSCRIPT = 10,
    SO_ATTR_SUPERSCRIPT = 11,
    SO_ATTR_STRIKE = 12 /* strike-out (overstrike); toggled by its own escape */
};

/* Alignment codes of SO_PROP_ALIGNMENT. A ruler's margin code sends LEFT
 * ("R") or JUSTIFY ("J"); the line-alignment escape sends RIGHT for its
 * value 0 and CENTER for its value 1, for the rest of that line. */
enum {
    SO_ALIGN_LEFT = 1,
    SO_ALIGN_CENTER = 2,
    SO_ALIGN_RIGHT = 3,
    SO_ALIGN_JUSTIFY = 4
};

/* Tab types of SOTabStop.type. */
enum {
    SO_TAB_LEFT = 1,   /* text starts at the stop */
    SO_TAB_RIGHT = 2,  /* text ends at the stop */
    SO_TAB_CENTER = 3, /* text is centred on the stop */
    SO_TAB_CHAR = 4    /* the stop's alignment character sits on the stop */
};

/* SOSpacingOut mode used for line spacing in twips. */
#define SO_SPACING_TWIPS 2

/* One tab stop, valid only during the SOTabStopOut call. */
typedef struct SOTabStop {
    uint32_t type;      /* SO_TAB_LEFT, _RIGHT, _CENTER or _CHAR */
    uint32_t alignChar; /* SO_TAB_CHAR only, else 0 */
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
