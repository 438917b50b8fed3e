/* The save area: the first 428 bytes of a document's state record.
 *
 * The host copies it out with VwGetData after VwStreamTell and back with
 * VwSetData before VwStreamSeek to resume reading at a paragraph break. It
 * holds the file position to resume at and the document state in force
 * there; the tab table itself lies outside it. */
#ifndef EN4_SAVE_H
#define EN4_SAVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define EN4_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define EN4_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define EN4_SAVE_SIZE 428
#define EN4_FONT_SLOTS 100
#define EN4_FONTS_USED 99
#define EN4_TAB_SLOTS 60

typedef struct FontEntry {
    uint16_t number; /* sent with SOFontNumberOut */
    uint16_t size;   /* the file's size / 10, toward zero; sent with SOFontSizeOut */
} FontEntry;

typedef struct TabStop {
    uint16_t type;     /* SO_TAB_LEFT, _RIGHT, _CENTER or _CHAR */
    uint8_t alignChar; /* SO_TAB_CHAR only, else 0 */
    uint32_t column;   /* character column */
} TabStop;

typedef struct En4Save {
    int32_t savedPos;      /* file position at which reading resumes */
    uint8_t align;         /* SO_ALIGN_* of the ruler in force */
    uint16_t curFont;      /* index of the current entry of fonts */
    uint16_t leftCol;      /* left margin column */
    uint16_t rightCol;     /* right margin column */
    uint8_t attrs;         /* attribute byte: 0x04 bold, 0x08 underline, 0x40 italic,
                              0x80 superscript, 0xC0 subscript */
    uint8_t outline;       /* 1 while the ruler in force holds an outline tab */
    int32_t rulerPos;      /* body start of the ruler being parsed */
    uint16_t curSize;      /* size value of the current font */
    uint16_t breakPending; /* 1 = end the paragraph at the next hard line end */
    uint16_t attr12On;     /* SO_ATTR_STRIKE (code 12): on (1) or off (0) */
    FontEntry fonts[EN4_FONT_SLOTS];
    uint16_t tabCount;     /* valid entries of the tab table */
} En4Save;

EN4_STATIC_ASSERT(sizeof(FontEntry) == 4, "FontEntry is 4 bytes");
EN4_STATIC_ASSERT(offsetof(FontEntry, number) == 0, "FontEntry.number");
EN4_STATIC_ASSERT(offsetof(FontEntry, size) == 2, "FontEntry.size");
EN4_STATIC_ASSERT(sizeof(TabStop) == 8, "TabStop is 8 bytes");
EN4_STATIC_ASSERT(offsetof(TabStop, type) == 0, "TabStop.type");
EN4_STATIC_ASSERT(offsetof(TabStop, alignChar) == 2, "TabStop.alignChar");
EN4_STATIC_ASSERT(offsetof(TabStop, column) == 4, "TabStop.column");
EN4_STATIC_ASSERT(sizeof(En4Save) == EN4_SAVE_SIZE, "En4Save is 428 bytes");
EN4_STATIC_ASSERT(offsetof(En4Save, savedPos) == 0, "En4Save.savedPos");
EN4_STATIC_ASSERT(offsetof(En4Save, align) == 4, "En4Save.align");
EN4_STATIC_ASSERT(offsetof(En4Save, curFont) == 6, "En4Save.curFont");
EN4_STATIC_ASSERT(offsetof(En4Save, leftCol) == 8, "En4Save.leftCol");
EN4_STATIC_ASSERT(offsetof(En4Save, rightCol) == 10, "En4Save.rightCol");
EN4_STATIC_ASSERT(offsetof(En4Save, attrs) == 12, "En4Save.attrs");
EN4_STATIC_ASSERT(offsetof(En4Save, outline) == 13, "En4Save.outline");
EN4_STATIC_ASSERT(offsetof(En4Save, rulerPos) == 16, "En4Save.rulerPos");
EN4_STATIC_ASSERT(offsetof(En4Save, curSize) == 20, "En4Save.curSize");
EN4_STATIC_ASSERT(offsetof(En4Save, breakPending) == 22, "En4Save.breakPending");
EN4_STATIC_ASSERT(offsetof(En4Save, attr12On) == 24, "En4Save.attr12On");
EN4_STATIC_ASSERT(offsetof(En4Save, fonts) == 26, "En4Save.fonts");
EN4_STATIC_ASSERT(offsetof(En4Save, tabCount) == 426, "En4Save.tabCount");

#ifdef __cplusplus
}
#endif

#endif
