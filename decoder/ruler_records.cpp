// Ruler records: margins, alignment and tab stops from here on. The body is a
// u16 code count n, n code bytes walked by a column counter from 0, two
// bytes, and a marker at body offset n + 4 (20 to 23: the codes are not
// parsed). Run forms 0xF4 k c place tabs k columns on or repeat them. The
// record ends at body start + record length whatever the codes did.
#include "decoder/decoder.h"
#include "record/routine_table.h"

namespace enable4 {

namespace {

inline constexpr int kRunForm = 0xF4;
inline constexpr int kMissing = 0;  // bytes counted when a code's operand is missing

struct RulerParse {
    En4Proc* proc;
    En4Stream* stream;
    std::uint16_t column;
};

bool IsOutlineCode(int c) { return c == '1' || c == 'A' || c == 'I' || c == 'a' || c == 'i'; }

// Stores a tab unless the table is full.
bool AddTab(En4Proc* proc, std::uint16_t type, int alignChar, std::uint32_t column) {
    En4Save& save = proc->save;
    if (save.tabCount >= EN4_TAB_SLOTS) return false;
    proc->tabs[save.tabCount++] = TabStop{type, static_cast<std::uint8_t>(alignChar), column};
    return true;
}

void AddTabAtColumn(RulerParse& r, std::uint16_t type, int alignChar) {
    if (AddTab(r.proc, type, alignChar, r.column)) ++r.column;
}

void SetRightMargin(RulerParse& r, std::uint8_t align) {
    r.proc->save.rightCol = r.column;
    r.proc->save.align = align;
    ++r.column;
}

// "X" and its byte d: a printable d is the alignment character and is taken;
// any other d (the end of the input included) is given back as a code of its
// own. Gives the bytes counted for d.
int AlignedTab(RulerParse& r, std::uint16_t typeWithoutChar) {
    const std::uint32_t noted = CurrentPosition(r.stream);
    const int d = ReadByte(r.stream);
    if (IsPrintable(d)) {
        AddTabAtColumn(r, SO_TAB_CHAR, d);
        return 1;
    }
    PutBack(r.stream, noted);
    AddTabAtColumn(r, typeWithoutChar, 0);
    return 0;
}

// The run form 0xF4 k c; gives the bytes counted, 0xF4 included.
int ApplyRun(RulerParse& r) {
    const int k = ReadByte(r.stream);
    if (k < 0) return kMissing;
    const int c = ReadByte(r.stream);
    if (c < 0) return kMissing;
    En4Proc* proc = r.proc;
    const std::int32_t column = r.column;
    if (c == 'T') {
        for (int i = 0; i < k; ++i) AddTabAtColumn(r, SO_TAB_LEFT, 0);
    } else if (c == '^') {
        if (AddTab(proc, SO_TAB_CENTER, 0, static_cast<std::uint32_t>(column + k / 2))) ++r.column;
    } else if (IsOutlineCode(c)) {
        if (AddTab(proc, SO_TAB_LEFT, 0, static_cast<std::uint32_t>(column + 2 * k - 1))) {
            proc->save.outline = 1;
            r.column = static_cast<std::uint16_t>(r.column + k + 1);
        }
    } else if (c == 'N') {
        r.column = static_cast<std::uint16_t>(r.column + k);
        // Without its character the run has moved the column but has no
        // tab to store.
        const int e = ReadByte(r.stream);
        if (e < 0) return kMissing;
        AddTabAtColumn(r, SO_TAB_CHAR, e == '-' ? '.' : e);
        return 4;
    } else if (c == 'X') {
        r.column = static_cast<std::uint16_t>(r.column + k);
        return 3 + AlignedTab(r, SO_TAB_RIGHT);
    } else {
        r.column = static_cast<std::uint16_t>(r.column + k);  // a filler run
    }
    return 3;
}

// Applies one code; gives the bytes it counts, or 0 when an operand is
// missing at the end of the input.
int ApplyCode(RulerParse& r, int code) {
    En4Save& save = r.proc->save;
    switch (code) {
    case 'L':
        save.leftCol = r.column;
        ++r.column;
        return 1;
    case 'R':
    case 'r': SetRightMargin(r, SO_ALIGN_LEFT); return 1;
    case 'J':
    case 'j': SetRightMargin(r, SO_ALIGN_JUSTIFY); return 1;
    case 'T':
    case 0x14: AddTabAtColumn(r, SO_TAB_LEFT, 0); return 1;
    case '^': AddTabAtColumn(r, SO_TAB_CENTER, 0); return 1;
    case 'N': AddTabAtColumn(r, SO_TAB_CHAR, '.'); return 1;
    case 'X': return 1 + AlignedTab(r, SO_TAB_CHAR);
    case kRunForm: return ApplyRun(r);
    default:
        if (IsOutlineCode(code) && AddTab(r.proc, SO_TAB_LEFT, 0, r.column)) {
            save.outline = 1;
            ++r.column;
        }
        return 1;  // an unrecognised byte takes no column
    }
}

// Walks the n code bytes. A code that begins inside them is read whole. At
// the end of the input every further byte would be an unrecognised code, so
// the walk stops there.
void ParseCodes(En4Proc* proc, std::uint16_t n) {
    RulerParse r{proc, proc->stream, 0};
    for (std::uint32_t counted = 0; counted < n;) {
        const int code = ReadByte(r.stream);
        if (code < 0) return;
        const int taken = ApplyCode(r, code);
        if (taken == kMissing) return;
        counted += static_cast<std::uint32_t>(taken);
    }
}

bool LeavesCodesUnparsed(int marker) { return marker >= 20 && marker <= 23; }

}  // namespace

void ParseRuler(En4Proc* proc, std::uint16_t length) {
    En4Stream* stream = proc->stream;
    En4Save& save = proc->save;
    save.rulerPos = static_cast<std::int32_t>(CurrentPosition(stream));
    save.tabCount = 0;
    save.outline = 0;
    const std::uint16_t n = ReadWord(stream);
    SkipBytes(stream, std::uint32_t{n} + 2);
    if (!LeavesCodesUnparsed(ReadByte(stream))) {
        JumpTo(stream, static_cast<std::uint32_t>(save.rulerPos) + 2);
        if (n != 0) ParseCodes(proc, n);
    }
    EmitParagraphFormat(proc);
    JumpTo(stream, static_cast<std::uint32_t>(save.rulerPos) + length);
}

}  // namespace enable4
