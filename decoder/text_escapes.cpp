// Escapes inside text lines: the format escape (0xF8 and the opening byte of
// every text record), the outline mark '#', the repeat run 0xF4 and the space
// run 0xF5. Operands are read without looking at the remaining length; an
// escape that runs past its record leaves the length below zero and the line
// ends at the next read.
#include "decoder/decoder.h"
#include "record/routine_table.h"

namespace enable4 {

namespace {

using rules::kLookAheadTaken;
using rules::kToggleSecond;
using rules::Subcode;

// Values of the line-alignment sub-code's operand that send an alignment.
inline constexpr int kLineAlignRight = 0;
inline constexpr int kLineAlignCenter = 1;

void ChangeAttributes(ReadState& s, int subcode) {
    En4Proc* proc = s.proc;
    EmitAttributes(proc, proc->save.attrs, false);
    proc->save.attrs = static_cast<std::uint8_t>(subcode);
    EmitAttributesOn(proc);
}

void ChangeFont(ReadState& s) {
    const int index = TakeByte(s);
    if (index < 0) return;
    En4Save& save = s.proc->save;
    if (index == save.curFont || index > kMaxFontIndex) return;
    save.curFont = static_cast<std::uint16_t>(index);
    const FontEntry& font = save.fonts[index];
    CallFontNumberOut(s.proc, font.number);
    CallFontSizeOut(s.proc, font.size);
    save.curSize = font.size;
}

// Value 0 sends right alignment and value 1 centred alignment for the rest
// of the line; any other value sends nothing. Either way the ruler's
// alignment is sent again at the line end.
void ChangeAlignment(ReadState& s) {
    const int value = TakeByte(s);
    if (value < 0) return;
    if (value == kLineAlignRight) CallPropOut(s.proc, SO_PROP_ALIGNMENT, SO_ALIGN_RIGHT, 0, 0);
    if (value == kLineAlignCenter) CallPropOut(s.proc, SO_PROP_ALIGNMENT, SO_ALIGN_CENTER, 0, 0);
    s.alignPending = true;
}

void SkipOperands(ReadState& s, int count) {
    for (int i = 0; i < count; ++i)
        if (TakeByte(s) < 0) return;
}

// A 4 after the sub-code belongs to it; any other byte is text. Plain text
// records open with this sub-code, so it is met once a line: a byte already
// in the buffer is only looked at, which is what taking it and putting it
// back comes to, without the seek.
void LookAhead(ReadState& s) {
    if (BufferedBytes(s.stream) > 0) {
        if (PeekByte(s.stream) != kLookAheadTaken) return;
        TakePeeked(s.stream);
        --s.remaining;
        return;
    }
    const std::uint32_t noted = CurrentPosition(s.stream);
    const int b = TakeByte(s);
    if (b < 0 || b == kLookAheadTaken) return;
    GiveBack(s, noted, 1);
}

// 4 'O' after the sub-code flips the strike-out attribute; anything else is
// text. When the input ends inside the two bytes nothing of them is sent:
// they may be the toggle itself, and a cut document gives a prefix of what
// the whole one gives.
void ToggleStrike(ReadState& s) {
    const std::uint32_t noted = CurrentPosition(s.stream);
    const int first = TakeByte(s);
    if (first < 0) return;
    const int second = TakeByte(s);
    if (second < 0) return;
    if (first == kLookAheadTaken && second == kToggleSecond) {
        En4Save& save = s.proc->save;
        save.attr12On = save.attr12On == 0 ? 1 : 0;
        CallPropOut(s.proc, SO_PROP_ATTRIBUTE, SO_ATTR_STRIKE, save.attr12On, 0);
        return;
    }
    GiveBack(s, noted, 2);
}

}  // namespace

void ReadFormatEscape(ReadState& s) {
    const int subcode = TakeByte(s);
    if (subcode < 0) return;
    switch (rules::SubcodeOf(subcode)) {
    case Subcode::kLookAhead: LookAhead(s); break;
    case Subcode::kAttributes: ChangeAttributes(s, subcode); break;
    case Subcode::kSkipOne: SkipOperands(s, 1); break;
    case Subcode::kFont: ChangeFont(s); break;
    case Subcode::kAlignment: ChangeAlignment(s); break;
    case Subcode::kSkipTwo: SkipOperands(s, 2); break;
    case Subcode::kStrikeToggle: ToggleStrike(s); break;
    case Subcode::kNothing: break;
    }
}

// Under an outline ruler '#' marks an outline number: the line hangs from
// the tab stop after the tabs sent so far, and a following space belongs to
// the mark. Under any other ruler it is a character.
void ReadOutlineEscape(ReadState& s) {
    En4Proc* proc = s.proc;
    const En4Save& save = proc->save;
    if (save.outline == 0) {
        CallCharOut(proc, 0x23);
        return;
    }
    const std::int32_t t = s.lineTabCount;
    if (t >= 1 && t < EN4_TAB_SLOTS) {
        const std::uint32_t a = proc->tabs[t - 1].column;
        const std::uint32_t b = proc->tabs[t].column;
        const std::int32_t hanging = Twips(std::uint32_t{save.leftCol} - 1u - b);
        CallPropOut(proc, SO_PROP_INDENTS, Twips(a), RightIndent(proc), hanging);
    }
    const std::uint32_t noted = CurrentPosition(s.stream);
    const int next = TakeByte(s);
    if (next < 0) return;
    if (next != 0x20) GiveBack(s, noted, 1);
    s.outlineMarkSeen = true;
}

void ReadRepeatRun(ReadState& s) {
    const int count = TakeByte(s);
    if (count < 0) return;
    const int ch = TakeByte(s);
    if (ch < 0) return;
    for (int i = 0; i < count; ++i) {
        if (ch == 0x09) {
            CallSpecialOut(s.proc, SO_SPECIAL_TAB);
            ++s.lineTabCount;
        } else {
            CallCharOut(s.proc, ch);
        }
    }
}

void ReadSpaceRun(ReadState& s) {
    const int count = TakeByte(s);
    if (count < 0) return;
    if (s.outlineMarkSeen || s.proc->save.outline != 0) return;
    for (int i = 0; i < count; ++i) CallCharOut(s.proc, 0x20);
}

}  // namespace enable4
