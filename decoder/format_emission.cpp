// Paragraph format and attributes as output calls: read-only translations of
// the state record, used at the start of every read, after every ruler and by
// the attribute escape.
#include <algorithm>

#include "decoder/decoder.h"
#include "filter/routine_table.h"

namespace en4 {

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
        SOTabStop stop{tab.type, tab.type == 4 ? tab.alignChar : 0u, 0, static_cast<std::uint32_t>(Twips(tab.column))};
        CallTabStopOut(proc, &stop);
    }
    CallPropOut(proc, SO_PROP_TABS_END, 0, 0, 0);
}

void EmitAttributesOn(const En4Proc* proc) {
    const std::uint8_t attrs = proc->save.attrs;
    if (attrs & 0x04) CallPropOut(proc, SO_PROP_ATTRIBUTE, 2, 1, 0);
    if (attrs & 0x08) CallPropOut(proc, SO_PROP_ATTRIBUTE, 3, 1, 0);
    if ((attrs & 0xC0) == 0xC0) {
        CallPropOut(proc, SO_PROP_ATTRIBUTE, 10, 1, 0);
        return;
    }
    if (attrs & 0x40) CallPropOut(proc, SO_PROP_ATTRIBUTE, 4, 1, 0);
    if (attrs & 0x80) CallPropOut(proc, SO_PROP_ATTRIBUTE, 11, 1, 0);
}

}  // namespace en4
