// Escapes inside text lines: the format escape (0xF8 and the opening byte of
// every text record), the outline mark '#', the repeat run 0xF4 and the space
// run 0xF5. Operands are read without looking at the remaining length; an
// escape that runs past its record leaves the length below zero and the line
// ends at the next read.
#include "decoder/decoder.h"
#include "filter/routine_table.h"

namespace en4 {

namespace {

inline constexpr int kLookAheadTaken = 0x04;
inline constexpr int kToggleSecond = 0x4F;  // 'O'
inline constexpr int kAttribute12 = 12;

void EmitAttributesOff(const En4Proc* proc, std::uint8_t old) {
    if (old & 0x04) CallPropOut(proc, SO_PROP_ATTRIBUTE, 2, 0, 0);
    if (old & 0x08) CallPropOut(proc, SO_PROP_ATTRIBUTE, 3, 0, 0);
    if ((old & 0xC0) == 0xC0)
        CallPropOut(proc, SO_PROP_ATTRIBUTE, 10, 0, 0);
    else if (old & 0x40)
        CallPropOut(proc, SO_PROP_ATTRIBUTE, 4, 0, 0);
    if (old & 0x80) CallPropOut(proc, SO_PROP_ATTRIBUTE, 11, 0, 0);
}

void ChangeAttributes(LineState& s, int subcode) {
    En4Proc* proc = s.proc;
    EmitAttributesOff(proc, proc->save.attrs);
    proc->save.attrs = static_cast<std::uint8_t>(subcode);
    EmitAttributesOn(proc);
}

void ChangeFont(LineState& s) {
    const int index = NextByte(s);
    if (index < 0) return;
    --s.remaining;
    En4Save& save = s.proc->save;
    if (index == save.curFont || index > kMaxFontIndex) return;
    save.curFont = static_cast<std::uint16_t>(index);
    const FontEntry& font = save.fonts[index];
    CallFontNumberOut(s.proc, font.number);
    CallFontSizeOut(s.proc, font.size);
    save.curSize = font.size;
}

// Centre (0) and right (1) for the rest of the line; the ruler's alignment is
// sent again at the line end.
void ChangeAlignment(LineState& s) {
    const int value = NextByte(s);
    if (value < 0) return;
    --s.remaining;
    if (value == 0) CallPropOut(s.proc, SO_PROP_ALIGNMENT, 3, 0, 0);
    if (value == 1) CallPropOut(s.proc, SO_PROP_ALIGNMENT, 2, 0, 0);
    s.alignPending = true;
}

void SkipOperands(LineState& s, int count) {
    for (int i = 0; i < count; ++i) {
        if (NextByte(s) < 0) return;
        --s.remaining;
    }
}

// A 4 after the sub-code belongs to it; any other byte is text.
void LookAhead(LineState& s) {
    const std::uint32_t noted = CurrentPosition(s.stream);
    const int b = NextByte(s);
    if (b < 0) return;
    --s.remaining;
    if (b == kLookAheadTaken) return;
    SeekStream(s.stream, noted, kFromStart);
    ++s.remaining;
}

// 4 'O' after the sub-code flips attribute 12; anything else is text. When
// the input ends inside the two bytes nothing of them is sent: they may be
// the toggle itself, and a cut document gives a prefix of what the whole
// one gives.
void Toggle(LineState& s) {
    const std::uint32_t noted = CurrentPosition(s.stream);
    const int first = NextByte(s);
    if (first < 0) return;
    const int second = NextByte(s);
    if (second < 0) return;
    s.remaining -= 2;
    if (first == kLookAheadTaken && second == kToggleSecond) {
        En4Save& save = s.proc->save;
        save.attr12On = save.attr12On == 0 ? 1 : 0;
        CallPropOut(s.proc, SO_PROP_ATTRIBUTE, kAttribute12, save.attr12On, 0);
        return;
    }
    SeekStream(s.stream, noted, kFromStart);
    s.remaining += 2;
}

}  // namespace

void ReadFormatEscape(LineState& s) {
    const int subcode = NextByte(s);
    if (subcode < 0) return;
    --s.remaining;
    if (subcode == 0x00) {
        LookAhead(s);
    } else if (subcode <= 0xDF) {
        ChangeAttributes(s, subcode);
    } else if (subcode <= 0xE5 || subcode == 0xEA) {
        SkipOperands(s, 1);
    } else if (subcode == 0xE6) {
        ChangeFont(s);
    } else if (subcode == 0xE7) {
        ChangeAlignment(s);
    } else if (subcode == 0xF0) {
        SkipOperands(s, 2);
    } else if (subcode == 0xFD) {
        Toggle(s);
    }
    // 0xE8, 0xE9, 0xEB to 0xEF, 0xF1 to 0xFC, 0xFE and 0xFF take nothing more.
}

// Under an outline ruler '#' marks an outline number: the line hangs from
// the tab stop after the tabs sent so far, and a following space belongs to
// the mark. Under any other ruler it is a character.
void ReadOutlineEscape(LineState& s) {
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
    const int next = NextByte(s);
    if (next < 0) return;
    if (next == 0x20)
        --s.remaining;
    else
        SeekStream(s.stream, 0xFFFFFFFFu, kFromCurrent);
    s.outlineMarkSeen = true;
}

void ReadRepeatRun(LineState& s) {
    const int count = NextByte(s);
    if (count < 0) return;
    const int ch = NextByte(s);
    if (ch < 0) return;
    s.remaining -= 2;
    for (int i = 0; i < count; ++i) {
        if (ch == 0x09) {
            CallSpecialOut(s.proc, SO_SPECIAL_TAB);
            ++s.lineTabCount;
        } else {
            CallCharOut(s.proc, ch);
        }
    }
}

void ReadSpaceRun(LineState& s) {
    const int count = NextByte(s);
    if (count < 0) return;
    --s.remaining;
    if (s.outlineMarkSeen || s.proc->save.outline != 0) return;
    for (int i = 0; i < count; ++i) CallCharOut(s.proc, 0x20);
}

}  // namespace en4
