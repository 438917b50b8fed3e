// The decoder's internal interface: the working values of one VwStreamRead
// call and the routines that the record loop hands bytes and records to.
//
// A document's text is a sequence of records, each a 4-byte header (u16 body
// length, flags, kind) and a body. Text records carry one line each; inside a
// line a few byte values open escapes (0xF8 format, 0xF4 repeat, 0xF5 spaces,
// '#' outline mark, '%' dot command). Ruler records set margins, alignment and
// tabs; command records set line spacing or force a break.
//
// Every byte a text line keeps is taken with TakeByte, which counts it
// against the line's remaining length; bytes an escape only looks at are put
// back with GiveBack, which undoes both the read and the count.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/record_rules.h"
#include "record/en4_proc.h"
#include "stream/en4_stream.h"

namespace enable4 {

inline constexpr int kMaxFontIndex = rules::kMaxFontIndex;
inline constexpr std::uint32_t kTwipsPerColumn = 144;
inline constexpr std::int32_t kRightIndentOrigin = 75;
inline constexpr std::int32_t kTwipsPerLine = 240;
inline constexpr std::int32_t kTwipsPerTenth = 24;

// The working values of one VwStreamRead call, shared with the escapes. They
// start afresh at every call: nothing here outlasts it (what must is in the
// state record).
struct ReadState {
    En4Proc* proc;
    En4Stream* stream;
    // Body bytes of the current text record not yet read. It starts at the
    // record length taken as signed 16-bit and is never wrapped back to
    // positive: a record of 0x8000 bytes or more ends after its sub-code.
    std::int32_t remaining;
    std::int32_t lineTabCount;  // tabs sent in this text record; never wraps
    bool outlineMarkSeen;       // an outline mark since the last paragraph break
    bool alignPending;          // an in-line alignment awaits the ruler's again
    bool inputEnded;            // a read met the end of the input or a host failure
};

// A byte of the line, counted against the remaining length; -1 (not
// counted) marks the input as ended.
inline int TakeByte(ReadState& s) {
    const int b = ReadByte(s.stream);
    if (b < 0) {
        s.inputEnded = true;
        return b;
    }
    --s.remaining;
    return b;
}

// Gives back the bytes taken since `noted` (a CurrentPosition), count of
// them, so that the line reads them again.
inline void GiveBack(ReadState& s, std::uint32_t noted, std::int32_t count) {
    PutBack(s.stream, noted);
    s.remaining += count;
}

using rules::IsPrintable;

// A plain character: a printable byte that opens nothing ('#', '%' and '-'
// are printable but have actions of their own). After one, the next byte
// is read by the rule for bytes after a plain character. A table, since the
// plain run tests every byte of the text.
inline constexpr auto kPlainCharacter = [] {
    std::array<bool, 256> plain{};
    for (int b = 0; b < 256; ++b) plain[b] = rules::IsPlainCharacter(b);
    return plain;
}();
inline bool IsPlainCharacter(int b) { return kPlainCharacter[static_cast<std::uint8_t>(b)]; }

// Column to twips, in the wrapping 32-bit arithmetic the format's values use.
inline std::int32_t Twips(std::uint32_t column) { return static_cast<std::int32_t>(column * kTwipsPerColumn); }
inline std::int32_t RightIndent(const En4Proc* proc) {
    return (kRightIndentOrigin - proc->save.rightCol) * static_cast<std::int32_t>(kTwipsPerColumn);
}

// Format emission: the only senders of paragraph format and attribute calls.
void EmitParagraphFormat(const En4Proc* proc);
// Sends the attribute codes of an attribute byte as on (1) or off (0).
void EmitAttributes(const En4Proc* proc, std::uint8_t attrs, bool on);
inline void EmitAttributesOn(const En4Proc* proc) { EmitAttributes(proc, proc->save.attrs, true); }

// Text escapes; each is called after its entry byte was taken.
void ReadFormatEscape(ReadState& s);
void ReadOutlineEscape(ReadState& s);
void ReadRepeatRun(ReadState& s);
void ReadSpaceRun(ReadState& s);
void ReadDotCommand(ReadState& s);

// Records that end at body start + record length; the stream stands at the
// body start when they are called.
void ParseRuler(En4Proc* proc, std::uint16_t length);
void ReadCommandRecord(En4Proc* proc, std::uint16_t length);

}  // namespace enable4
