// Paragraph format and attributes as output calls: read-only translations of
// the state record, used at the start of every read, after every ruler and by
// the attribute escape.
#include <algorithm>

#include "decoder/decoder.h"
#include "record/routine_table.h"

namespace enable4 {

namespace {

// Bits of the attribute byte (the sub-code of an attribute escape).
inline constexpr std::uint8_t kBoldBit = 0x04;
inline constexpr std::uint8_t kUnderlineBit = 0x08;
inline constexpr std::uint8_t kItalicBit = 0x40;
inline constexpr std::uint8_t kSuperscriptBit = 0x80;
// Both script bits together mean subscript, and then not italic.
inline constexpr std::uint8_t kSubscriptBits = kItalicBit | kSuperscriptBit;

}  // namespace

void EmitParagraphFormat(const En4Proc* proc) {
    const En4Save& save = proc->save;
    const std::int32_t left = Twips(save.leftCol);
    CallPropOut(proc, SO_PROP_INDENTS, left, RightIndent(proc), left);
    CallPropOut(proc, SO_PROP_ALIGNMENT, save.align, 0, 0);
    CallPropOut(proc, SO_PROP_TABS_BEGIN, 0, 0, 0);
    // A restored save area may claim more tabs than the table holds.
    const int count = std::min<int>(save.tabCount, EN4_TAB_SLOTS);
    for (int i = 0; i < count; ++i) {
        const TabStop& tab = proc->tabs[i];
        SOTabStop stop{tab.type, tab.type == SO_TAB_CHAR ? tab.alignChar : 0u, 0,
                       static_cast<std::uint32_t>(Twips(tab.column))};
        CallTabStopOut(proc, &stop);
    }
    CallPropOut(proc, SO_PROP_TABS_END, 0, 0, 0);
}

// One table for on and off: bold, underline, then subscript or else italic,
// then superscript.
void EmitAttributes(const En4Proc* proc, std::uint8_t attrs, bool on) {
    const std::int32_t state = on ? 1 : 0;
    if (attrs & kBoldBit) CallPropOut(proc, SO_PROP_ATTRIBUTE, SO_ATTR_BOLD, state, 0);
    if (attrs & kUnderlineBit) CallPropOut(proc, SO_PROP_ATTRIBUTE, SO_ATTR_UNDERLINE, state, 0);
    const bool subscript = (attrs & kSubscriptBits) == kSubscriptBits;
    if (subscript)
        CallPropOut(proc, SO_PROP_ATTRIBUTE, SO_ATTR_SUBSCRIPT, state, 0);
    else if (attrs & kItalicBit)
        CallPropOut(proc, SO_PROP_ATTRIBUTE, SO_ATTR_ITALIC, state, 0);
    // The one asymmetry, kept on purpose: a subscript byte turns superscript
    // off as well when it goes, but does not turn it on when it comes.
    if (subscript && on) return;
    if (attrs & kSuperscriptBit) CallPropOut(proc, SO_PROP_ATTRIBUTE, SO_ATTR_SUPERSCRIPT, state, 0);
}

}  // namespace enable4
