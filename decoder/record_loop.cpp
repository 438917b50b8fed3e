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
#include "decoder/document.h"
#include "decoder/decoder.h"
#include "decoder/record_rules.h"
#include "record/routine_table.h"
#include "stream/end_log.h"

namespace enable4 {

namespace {

using rules::RecordClass;
using rules::RecordHeader;

// The width rule: a hard line end well short of the right margin is taken
// as the last line of its paragraph, since a line that went on would have
// been filled. "Well short": the margins leave more than this many columns.
inline constexpr std::int32_t kShortLineSlack = 10;

// All four bytes are read before the header is judged, the two special
// lengths included.
bool ReadHeader(En4Stream* stream, RecordHeader& header) {
    bool whole = false;
    const std::uint16_t length = ReadWord(stream, &whole);
    const int flags = ReadByte(stream);
    const int kind = ReadByte(stream);
    if (!whole || flags < 0 || kind < 0) return false;
    header = rules::MakeHeader(length, static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(kind));
    return true;
}

bool IsShortLine(const ReadState& s, const RecordHeader& h) {
    const En4Save& save = s.proc->save;
    return !s.outlineMarkSeen &&
           std::int32_t{save.leftCol} + std::int32_t{h.length} + kShortLineSlack < std::int32_t{save.rightCol};
}

std::int32_t EndDocument(const En4Proc* proc) {
    CallBreakOut(proc, SO_BREAK_END);
    return EN4_END_OF_TEXT;
}

// Handles one byte of a text body by the byte table. True when the byte was
// a plain character, after which the last body byte is sent rather than
// dropped.
bool HandleByte(ReadState& s, int b) {
    const En4Proc* proc = s.proc;
    switch (rules::ActionOf(static_cast<std::uint8_t>(b))) {
    case rules::ByteAction::kHyphen: CallCharOut(proc, b); return false;
    case rules::ByteAction::kOutline: ReadOutlineEscape(s); return false;
    case rules::ByteAction::kDot: ReadDotCommand(s); return false;
    case rules::ByteAction::kTab:
        CallSpecialOut(proc, SO_SPECIAL_TAB);
        ++s.lineTabCount;
        return false;
    case rules::ByteAction::kByte07: CallSpecialOut(proc, SO_SPECIAL_BYTE07); return false;
    case rules::ByteAction::kByteC4: CallSpecialOut(proc, SO_SPECIAL_BYTEC4); return false;
    case rules::ByteAction::kRepeat: ReadRepeatRun(s); return false;
    case rules::ByteAction::kSpaces: ReadSpaceRun(s); return false;
    case rules::ByteAction::kFormat: ReadFormatEscape(s); return false;
    case rules::ByteAction::kCharacter: break;
    }
    CallCharOut(proc, b);
    return IsPlainCharacter(b);
}

// The plain run, the loop that most of a document's bytes go through.
//
// Plain characters are the bulk of every text, and after one the next byte
// is read by the same rule. While that byte is plain, already in the buffer
// and not the body's last, the rule has nothing to decide: no refill, no end
// of input, no last-byte rule, no escape. So the run takes such bytes
// straight from the buffer, at most `room` of them (the smaller of what the
// buffer holds and the body bytes before the last), and tests each only for
// being plain. Each byte is taken before its SOCharOut is made, so the
// stream stands as after a ReadByte whenever the host is called. The first
// byte that is not plain, the last body byte and the end of the buffer are
// left to the byte-by-byte loop, which reads them as it always has: the
// calls and their order are those of that loop alone.
//
// Call only after a plain character (so at least one body byte remains).
// Kept out of line, so that the loop holds what it needs in registers.
[[gnu::noinline]] void SendPlainRun(ReadState& s) {
    const En4Proc* proc = s.proc;
    En4Stream* stream = s.stream;
    const std::int32_t buffered = BufferedBytes(stream);
    const std::int32_t room = buffered < s.remaining - 1 ? buffered : s.remaining - 1;
    std::int32_t taken = 0;
    while (taken < room) {
        const int b = PeekByte(stream);
        if (!IsPlainCharacter(b)) break;
        TakePeeked(stream);
        CallCharOut(proc, b);
        ++taken;
    }
    s.remaining -= taken;
}

// Reads the body after the opening sub-code. False when the input ended.
bool ReadLineBody(ReadState& s) {
    bool afterPlain = false;
    for (;;) {
        if (afterPlain)
            SendPlainRun(s);
        else if (s.remaining <= 0)
            return true;
        const int b = TakeByte(s);
        if (b < 0) return false;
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

LineOutcome EndLine(ReadState& s, const RecordHeader& h) {
    En4Proc* proc = s.proc;
    En4Save& save = proc->save;
    if (!rules::IsHardLineEnd(h)) {
        CallCharOut(proc, 0x20);
        return LineOutcome::kNextRecord;
    }
    if (IsShortLine(s, h) || rules::EndsParagraph(h) || save.breakPending != 0) {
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

LineOutcome ReadTextRecord(ReadState& s, const RecordHeader& h) {
    s.lineTabCount = 0;
    s.remaining = rules::InitialRemaining(h.length);
    ReadFormatEscape(s);
    if (s.inputEnded || !ReadLineBody(s)) return LineOutcome::kInputEnded;
    return EndLine(s, h);
}

std::int32_t RunRecordLoop(ReadState& s) {
    En4Proc* proc = s.proc;
    for (;;) {
        RecordHeader h{};
        if (!ReadHeader(s.stream, h)) {
            EN4_LOG_END("document: the input ended in a record header", CurrentPosition(s.stream));
            return EndDocument(proc);
        }
        switch (rules::Classify(h)) {
        case RecordClass::kEmpty:
            if (CallBreakOut(proc, SO_BREAK_PARAGRAPH)) return 0;
            break;
        case RecordClass::kEndOfText:
            EN4_LOG_END("document: the end-of-text record", CurrentPosition(s.stream));
            return EndDocument(proc);
        case RecordClass::kRuler: ParseRuler(proc, h.length); break;
        case RecordClass::kCommand: ReadCommandRecord(proc, h.length); break;
        case RecordClass::kPassedOver: SkipBytes(s.stream, h.length); break;
        case RecordClass::kText:
            switch (ReadTextRecord(s, h)) {
            case LineOutcome::kHostStop: return 0;
            case LineOutcome::kInputEnded:
                EN4_LOG_END("document: the input ended in a text record", CurrentPosition(s.stream));
                return EndDocument(proc);
            case LineOutcome::kNextRecord: break;
            }
            break;
        }
    }
}

}  // namespace

std::int32_t ReadText(En4Stream* stream, En4Proc* proc) {
    proc->stream = stream;
    if (stream == nullptr) return EN4_END_OF_TEXT;
    EmitParagraphFormat(proc);
    EmitAttributesOn(proc);
    CallSpacingOut(proc, kTwipsPerLine);
    ReadState s{proc, stream, 0, 0, false, false, false};
    return RunRecordLoop(s);
}

}  // namespace enable4
