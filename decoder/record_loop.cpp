// The record loop: VwStreamRead reads records from the stream's position,
// sorts each by its header, hands rulers, commands and escapes to their
// readers, and turns text records into characters, specials and paragraph
// breaks. It returns 0 when the host's break routine asks it to stop at a
// paragraph break, and 0xFFFF at the end of the text.
//
// A text record's first body byte is a format sub-code. After that each byte
// is handled by the byte table, except the record's last body byte: it is
// sent as a character when it follows a plain character (a tab there is
// dropped) and dropped otherwise, so an escape never opens on it.
//
// When the input ends, or the host's file object fails, anywhere in the loop
// (a header, a text body, an escape's operands), nothing is sent for the
// missing bytes and the document ends as at the end-of-text record.
#include "decoder/decoder.h"
#include "filter/routine_table.h"

namespace en4 {

namespace {

inline constexpr std::uint16_t kEmptyRecord = 0;
inline constexpr std::uint16_t kEndOfText = 0xFFFF;

struct RecordHeader {
    std::uint16_t length;
    std::uint8_t lineFlags; // flags byte & 0xEF
    std::uint8_t lineKind;  // kind byte & 0x5A
};

bool ReadHeader(En4Stream* stream, RecordHeader& header) {
    const int low = ReadByte(stream);
    const int high = ReadByte(stream);
    const int flags = ReadByte(stream);
    const int kind = ReadByte(stream);
    if (low < 0 || high < 0 || flags < 0 || kind < 0) return false;
    header.length = static_cast<std::uint16_t>(low | high << 8);
    header.lineFlags = static_cast<std::uint8_t>(flags & 0xEF);
    header.lineKind = static_cast<std::uint8_t>(kind & 0x5A);
    return true;
}

bool IsRuler(const RecordHeader& h) { return (h.lineFlags & 0x08) && !(h.lineKind & 0x02); }
bool IsNonText(const RecordHeader& h) { return (h.lineFlags & 0xEB) || (h.lineKind & 0x4A); }
bool IsCommand(const RecordHeader& h) { return h.lineKind == 0x48 && h.lineFlags == 0xC0; }

std::int32_t EndDocument(const En4Proc* proc) {
    CallBreakOut(proc, SO_BREAK_END);
    return EN4_END_OF_TEXT;
}

// Handles one byte of a text body by the byte table. True when the byte was
// a plain character, after which the last body byte is sent rather than
// dropped.
bool HandleByte(LineState& s, int b) {
    const En4Proc* proc = s.proc;
    switch (b) {
    case 0x2D: CallCharOut(proc, b); return false;
    case 0x23: ReadOutlineEscape(s); return false;
    case 0x25: ReadDotCommand(s); return false;
    case 0x09:
        CallSpecialOut(proc, SO_SPECIAL_TAB);
        ++s.lineTabCount;
        return false;
    case 0x07: CallSpecialOut(proc, SO_SPECIAL_BYTE07); return false;
    case 0xC4: CallSpecialOut(proc, SO_SPECIAL_BYTEC4); return false;
    case 0xF4: ReadRepeatRun(s); return false;
    case 0xF5: ReadSpaceRun(s); return false;
    case 0xF8: ReadFormatEscape(s); return false;
    default:
        CallCharOut(proc, b);
        return IsPrintable(b);
    }
}

// Reads the body after the opening sub-code. False when the input ended.
bool ReadLineBody(LineState& s) {
    bool afterPlain = false;
    for (;;) {
        if (!afterPlain && s.remaining <= 0) return true;
        const int b = NextByte(s);
        if (b < 0) return false;
        --s.remaining;
        if (s.remaining == 0) {
            // The last body byte: only a character after a plain one is sent.
            if (afterPlain && b != 0x09) CallCharOut(s.proc, b);
            return true;
        }
        afterPlain = HandleByte(s, b);
        if (s.inputEnded) return false;
    }
}

enum class LineOutcome { kNextRecord, kHostStop, kInputEnded };

LineOutcome EndLine(LineState& s, const RecordHeader& h) {
    En4Proc* proc = s.proc;
    En4Save& save = proc->save;
    const bool hard = (h.lineFlags & 0x04) || (h.lineKind == 0 && h.lineFlags == 0);
    if (!hard) {
        CallCharOut(proc, 0x20);
        return LineOutcome::kNextRecord;
    }
    const bool shortLine =
        !s.outlineMarkSeen && std::int32_t{save.leftCol} + std::int32_t{h.length} + 10 < std::int32_t{save.rightCol};
    if (shortLine || (h.lineFlags & 0x04) || save.breakPending != 0) {
        save.breakPending = 0;
        if (CallBreakOut(proc, SO_BREAK_PARAGRAPH)) return LineOutcome::kHostStop;
        s.outlineMarkSeen = false;
    }
    if (s.alignPending) {
        CallPropOut(proc, SO_PROP_ALIGNMENT, save.align, 0, 0);
        s.alignPending = false;
    }
    return LineOutcome::kNextRecord;
}

LineOutcome ReadTextRecord(LineState& s, const RecordHeader& h) {
    s.lineTabCount = 0;
    s.remaining = static_cast<std::int16_t>(h.length);
    ReadFormatEscape(s);
    if (s.inputEnded || !ReadLineBody(s)) return LineOutcome::kInputEnded;
    return EndLine(s, h);
}

std::int32_t RunRecordLoop(LineState& s) {
    En4Proc* proc = s.proc;
    for (;;) {
        RecordHeader h{};
        if (!ReadHeader(s.stream, h)) return EndDocument(proc);
        if (h.length == kEmptyRecord) {
            if (CallBreakOut(proc, SO_BREAK_PARAGRAPH)) return 0;
        } else if (h.length == kEndOfText) {
            return EndDocument(proc);
        } else if (IsRuler(h)) {
            ParseRuler(proc, h.length);
        } else if (IsNonText(h)) {
            if (IsCommand(h))
                ReadCommandRecord(proc, h.length);
            else
                SeekStream(s.stream, h.length, kFromCurrent);
        } else {
            switch (ReadTextRecord(s, h)) {
            case LineOutcome::kHostStop: return 0;
            case LineOutcome::kInputEnded: return EndDocument(proc);
            case LineOutcome::kNextRecord: break;
            }
        }
    }
}

}  // namespace

}  // namespace en4

extern "C" EN4_API int32_t VwStreamRead(En4Stream* stream, En4Proc* proc) {
    using namespace en4;
    proc->stream = stream;
    if (stream == nullptr) return EN4_END_OF_TEXT;
    EmitParagraphFormat(proc);
    EmitAttributesOn(proc);
    CallSpacingOut(proc, kTwipsPerLine);
    LineState s{proc, stream, 0, 0, false, false, false};
    return RunRecordLoop(s);
}
