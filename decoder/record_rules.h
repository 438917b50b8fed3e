// The record rules of the format, in one place: how a record header is
// judged, what the font-table record looks like, how long a text line's
// escapes are, and so where the record after a text record begins.
//
// The decoder reads by these rules, and a host that walks a document's
// records without decoding them (the identification) walks by the same
// ones, so that the two never disagree about where a record starts. Nothing
// here reads a stream or calls the host: the values are plain bytes, and
// every function is constexpr.
//
// Where the next record starts: rulers, commands and the records the
// decoder passes over end at their body start + length. A text record does
// not: the decoder reads it byte by byte and the next header follows the
// last byte the line took. That is the body end, unless
//  - the length is 0x8000 or more: the remaining length starts below zero,
//    so the line ends right after its opening sub-code and its operands;
//  - an escape near the body end reads operands past it (a repeat run, or a
//    format escape whose sub-code takes one or two operands, or a look-ahead
//    that finds its 4 just past the end).
// TextRecordExtent gives that length; TailMayRunPast says, from the last
// body bytes alone, whether the body end is certain, so that a walk reads a
// line's body only when an escape there could run past it.
#pragma once

#include <cstdint>

namespace enable4::rules {

// ---- The record header: u16 length, flags, kind ----

inline constexpr std::uint32_t kHeaderBytes = 4;
inline constexpr std::uint16_t kEmptyRecord = 0;   // a paragraph break, no body
inline constexpr std::uint16_t kEndOfText = 0xFFFF;

// Only these header bits decide a record's class; the others (flags bit
// 0x10, kind bits 0x01, 0x04, 0x20 and 0x80) may hold anything.
inline constexpr std::uint8_t kFlagsMask = 0xEF;
inline constexpr std::uint8_t kKindMask = 0x5A;
// Flags bit 0x08 without kind bit 0x02: a ruler.
inline constexpr std::uint8_t kRulerFlag = 0x08;
inline constexpr std::uint8_t kNotRulerKind = 0x02;
// Any of these bits besides the line-end ones: not text (a command, or a
// record the decoder passes over).
inline constexpr std::uint8_t kNonTextFlags = 0xEB;
inline constexpr std::uint8_t kNonTextKind = 0x4A;
// The one non-text record that is read: a command.
inline constexpr std::uint8_t kCommandFlags = 0xC0;
inline constexpr std::uint8_t kCommandKind = 0x48;
// Flags bit 0x04: the line ends its paragraph.
inline constexpr std::uint8_t kParagraphEndFlag = 0x04;

struct RecordHeader {
    std::uint16_t length;
    std::uint8_t lineFlags;  // flags byte & kFlagsMask
    std::uint8_t lineKind;   // kind byte & kKindMask
};

constexpr RecordHeader MakeHeader(std::uint16_t length, std::uint8_t flags, std::uint8_t kind) {
    return {length, static_cast<std::uint8_t>(flags & kFlagsMask), static_cast<std::uint8_t>(kind & kKindMask)};
}
// The header at p: four bytes, all read before the record is judged.
constexpr RecordHeader HeaderAt(const std::uint8_t* p) {
    return MakeHeader(static_cast<std::uint16_t>(p[0] | p[1] << 8), p[2], p[3]);
}

enum class RecordClass {
    kEmpty,       // a paragraph break
    kEndOfText,   // the document ends
    kRuler,       // margins, alignment, tabs
    kCommand,     // line spacing, a forced break
    kPassedOver,  // not text, and not read: skipped by its length
    kText,        // one line
};

// The tests in their order; the first that holds decides.
constexpr RecordClass Classify(const RecordHeader& h) {
    if (h.length == kEmptyRecord) return RecordClass::kEmpty;
    if (h.length == kEndOfText) return RecordClass::kEndOfText;
    if ((h.lineFlags & kRulerFlag) && !(h.lineKind & kNotRulerKind)) return RecordClass::kRuler;
    if ((h.lineFlags & kNonTextFlags) || (h.lineKind & kNonTextKind))
        return h.lineKind == kCommandKind && h.lineFlags == kCommandFlags ? RecordClass::kCommand
                                                                           : RecordClass::kPassedOver;
    return RecordClass::kText;
}

constexpr bool EndsParagraph(const RecordHeader& h) { return (h.lineFlags & kParagraphEndFlag) != 0; }
// A hard line end takes the paragraph-break test; a soft one (kind 0x10
// alone) runs on into the next line.
constexpr bool IsHardLineEnd(const RecordHeader& h) {
    return EndsParagraph(h) || (h.lineKind == 0 && h.lineFlags == 0);
}

// ---- The font table ----
//
// The section scan walks the records by their lengths, text records too,
// and loads the first record with flags bit 0x80, 16 bytes or more and the
// marker 9 at body byte 2. Its entries follow one another from body byte 7
// whatever the length says; at most 99 are loaded.

inline constexpr std::uint8_t kFontTableFlag = 0x80;
inline constexpr std::uint16_t kMinFontTableLength = 16;
inline constexpr std::uint32_t kFontMarkerOffset = 2;
inline constexpr std::uint8_t kFontTableMarker = 9;
inline constexpr std::uint32_t kFontCountOffset = 5;  // i16; 0 or less: no entries
inline constexpr std::uint32_t kFontTableHead = 7;    // the body bytes before the first entry
inline constexpr std::uint32_t kFontEntryBytes = 13;
inline constexpr std::uint32_t kFontSizeOffset = 4;   // in an entry; after the u16 number and a u16 not read
inline constexpr std::uint32_t kFontEntryTail = 7;    // the entry's bytes after its size, not read
inline constexpr int kMaxFontIndex = 98;
inline constexpr int kMostFontEntries = kMaxFontIndex + 1;

constexpr bool MayBeFontTable(std::uint16_t length, std::uint8_t flags) {
    return (flags & kFontTableFlag) && length >= kMinFontTableLength;
}
// Entries loaded for a count as stored.
constexpr int FontEntriesLoaded(std::uint16_t storedCount) {
    const int count = static_cast<std::int16_t>(storedCount);
    return count <= 0 ? 0 : count < kMostFontEntries ? count : kMostFontEntries;
}
// A size as stored (tenths of a point, signed) to the point size kept.
constexpr std::uint16_t FontSize(std::uint16_t stored) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(stored) / 10);
}

// ---- A text line ----

// The remaining length starts at the record length taken as signed 16-bit
// and is never wrapped back: a record of 0x8000 bytes or more ends after its
// opening sub-code.
constexpr std::int32_t InitialRemaining(std::uint16_t length) { return static_cast<std::int16_t>(length); }

// What a byte of a line does, after the opening sub-code.
enum class ByteAction : std::uint8_t {
    kCharacter,  // sent as it is; for a printable one the next byte is read as after a plain character
    kHyphen,     // '-': sent, then the next byte by the general read
    kOutline,    // '#': the outline mark (a space after it belongs to it)
    kDot,        // '%': a dot command keyword, or a character
    kTab,        // 0x09
    kByte07,     // a special
    kByteC4,     // a special
    kRepeat,     // 0xF4 count character
    kSpaces,     // 0xF5 count
    kFormat,     // 0xF8 sub-code [operands]
};

constexpr ByteAction ActionOf(std::uint8_t b) {
    switch (b) {
    case 0x2D: return ByteAction::kHyphen;
    case 0x23: return ByteAction::kOutline;
    case 0x25: return ByteAction::kDot;
    case 0x09: return ByteAction::kTab;
    case 0x07: return ByteAction::kByte07;
    case 0xC4: return ByteAction::kByteC4;
    case 0xF4: return ByteAction::kRepeat;
    case 0xF5: return ByteAction::kSpaces;
    case 0xF8: return ByteAction::kFormat;
    default: return ByteAction::kCharacter;
    }
}

constexpr bool IsPrintable(int b) { return b >= 0x20 && b <= 0x7E; }
// A plain character: a printable byte that opens nothing. After one, the
// line's last byte is sent rather than dropped.
constexpr bool IsPlainCharacter(int b) {
    return IsPrintable(b) && ActionOf(static_cast<std::uint8_t>(b)) == ByteAction::kCharacter;
}

// What a format escape's sub-code does, and the bytes it takes after it.
enum class Subcode : std::uint8_t {
    kLookAhead,    // 0x00: a 4 right after it belongs to it
    kAttributes,   // 0x01 to 0xDF: the attribute byte itself
    kSkipOne,      // 0xE0 to 0xE5, 0xEA: one operand, not used
    kFont,         // 0xE6 index
    kAlignment,    // 0xE7 value
    kSkipTwo,      // 0xF0: two operands, not used
    kStrikeToggle, // 0xFD: 4 'O' after it flips strike-out; other bytes are text
    kNothing,      // the rest: takes nothing more
};

inline constexpr int kLookAheadTaken = 0x04;
inline constexpr int kToggleSecond = 0x4F;  // 'O'

constexpr Subcode SubcodeOf(int subcode) {
    if (subcode == 0x00) return Subcode::kLookAhead;
    if (subcode <= 0xDF) return Subcode::kAttributes;
    if (subcode <= 0xE5 || subcode == 0xEA) return Subcode::kSkipOne;
    if (subcode == 0xE6) return Subcode::kFont;
    if (subcode == 0xE7) return Subcode::kAlignment;
    if (subcode == 0xF0) return Subcode::kSkipTwo;
    if (subcode == 0xFD) return Subcode::kStrikeToggle;
    return Subcode::kNothing;  // 0xE8, 0xE9, 0xEB to 0xEF, 0xF1 to 0xFC, 0xFE, 0xFF
}

// The most bytes an escape takes after its entry byte (0xF8 0xFD 4 'O').
inline constexpr std::int32_t kLongestEscapeTail = 3;

// Bytes of a text record as a walk sees them: at(i) is body byte i (i may
// pass the length: the bytes after the body), or -1 where the file ends.
//
// The length the decoder takes of the record from its body start, by the
// rules above: the general read takes a byte while the remaining length is
// above zero, and the line's last byte is never an escape's entry byte, so
// only operands run past the body end. Only the bytes that decide where the
// line ends are looked at: dot commands, outline marks and space runs never
// read past the body end (a keyword is looked for only within it, and the
// space after '#' or a run's count is the byte after its entry, which the
// general read has already found inside the body), so they are read as the
// one byte they open on (a keyword's letters and the mark's space are
// never entry bytes either), while a space run's count is taken, since it
// may hold any value. Where the file ends inside what the line takes,
// the walk stops there: the extent is then the bytes up to the file's end.
template <class ByteAt>
constexpr std::int32_t TextRecordExtent(std::uint16_t length, const ByteAt& at) {
    std::int32_t remaining = InitialRemaining(length);
    std::int32_t i = 0;
    // Takes the next byte, or gives -1 at the end of the file.
    auto take = [&]() -> int {
        const int b = at(i);
        if (b < 0) return -1;
        ++i;
        --remaining;
        return b;
    };
    // The operands of a sub-code; false where the file ended in them.
    auto operands = [&](int subcode) -> bool {
        switch (SubcodeOf(subcode)) {
        case Subcode::kLookAhead: {
            const int b = at(i);
            if (b < 0) return false;
            if (b == kLookAheadTaken) take();
            return true;
        }
        case Subcode::kSkipOne:
        case Subcode::kFont:
        case Subcode::kAlignment: return take() >= 0;
        case Subcode::kSkipTwo: return take() >= 0 && take() >= 0;
        case Subcode::kStrikeToggle: {
            const int first = at(i);
            if (first < 0) return false;
            const int second = at(i + 1);
            if (second < 0) return false;
            if (first == kLookAheadTaken && second == kToggleSecond) {
                take();
                take();
            }
            return true;
        }
        case Subcode::kAttributes:
        case Subcode::kNothing: return true;
        }
        return true;
    };
    const int opening = take();
    if (opening < 0 || !operands(opening)) return i;
    while (remaining > 0) {
        const int b = take();
        if (b < 0) return i;
        if (remaining == 0) break;  // the last body byte opens nothing
        switch (ActionOf(static_cast<std::uint8_t>(b))) {
        case ByteAction::kRepeat:
            if (take() < 0 || take() < 0) return i;
            break;
        case ByteAction::kSpaces:
            // Its count is never an entry byte, whatever its value.
            if (take() < 0) return i;
            break;
        case ByteAction::kFormat: {
            const int subcode = take();
            if (subcode < 0 || !operands(subcode)) return i;
            break;
        }
        default: break;
        }
    }
    return i;
}

// Whether a text record may end elsewhere than at its body end, judged by
// its length and its last body bytes alone (tail: the last kTailBytes bytes
// of the body). False means the record ends exactly at its body end; true
// means TextRecordExtent must decide. An entry byte is never the body's
// last, and an escape whose entry byte comes earlier than kLongestEscapeTail
// bytes before the end keeps its operands inside; only a repeat run (two
// operands) and a format escape (up to three) take more than one. A record
// so short that its opening sub-code's operands could reach its end is
// decided by the extent too, whatever its bytes.
inline constexpr std::uint32_t kTailBytes = kLongestEscapeTail;

constexpr bool TailMayRunPast(std::uint16_t length, const std::uint8_t* tail) {
    if (InitialRemaining(length) < 0 || length <= kTailBytes) return true;
    for (std::uint32_t k = 0; k + 1 < kTailBytes; ++k) {
        const ByteAction a = ActionOf(tail[k]);
        if (a == ByteAction::kRepeat || a == ByteAction::kFormat) return true;
    }
    return false;
}

}  // namespace enable4::rules
