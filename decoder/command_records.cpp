// Command records: a u16 text length m, m + 1 bytes of command text, a
// command code and a terminator. Three commands act: line spacing (code 6,
// terminator 0x0D), a forced paragraph break (8, 0x0C) and a page break
// (10, 0x0A), which the host hears as SO_SPECIAL_PAGE_BREAK. The record ends at body start +
// record length however far the line-spacing scan went.
#include "decoder/decoder.h"
#include "record/routine_table.h"

namespace enable4 {

namespace {

inline constexpr int kScanStop = 0xFF;

// Command code and terminator of each command that acts.
inline constexpr int kLineSpacingCode = 6;
inline constexpr int kLineSpacingEnd = 0x0D;
inline constexpr int kForcedBreakCode = 8;
inline constexpr int kForcedBreakEnd = 0x0C;
inline constexpr int kPageBreakCode = 10;
inline constexpr int kPageBreakEnd = 0x0A;

bool IsDigit(int b) { return b >= '0' && b <= '9'; }

// Reads until one of the stop bytes, 0xFF or the end of the input.
void ScanPast(En4Stream* stream, int stop1, int stop2) {
    for (;;) {
        const int b = ReadByte(stream);
        if (b < 0 || b == kScanStop || b == stop1 || b == stop2) return;
    }
}

// The spacing is written after the command's name and a label ending in
// "g", then two separator bytes: "D" or "D.F", in lines and tenths. The scan
// starts at the body start, with the text length's own two bytes.
void ReadLineSpacing(En4Proc* proc, std::uint32_t bodyStart) {
    En4Stream* stream = proc->stream;
    JumpTo(stream, bodyStart);
    ScanPast(stream, ' ', ' ');
    ScanPast(stream, ' ', 'g');
    ReadByte(stream);
    ReadByte(stream);
    const int lines = ReadByte(stream);
    int tenths = 0;
    if (ReadByte(stream) == '.') {
        const int fraction = ReadByte(stream);
        if (!IsDigit(fraction)) return;
        tenths = fraction - '0';
    }
    if (IsDigit(lines)) CallSpacingOut(proc, (lines - '0') * kTwipsPerLine + tenths * kTwipsPerTenth);
}

}  // namespace

void ReadCommandRecord(En4Proc* proc, std::uint16_t length) {
    En4Stream* stream = proc->stream;
    const std::uint32_t bodyStart = CurrentPosition(stream);
    const std::uint16_t textLength = ReadWord(stream);
    SkipBytes(stream, static_cast<std::uint16_t>(textLength + 1));
    const int code = ReadByte(stream);
    const int terminator = ReadByte(stream);
    if (terminator == kLineSpacingEnd) {
        if (code == kLineSpacingCode) ReadLineSpacing(proc, bodyStart);
    } else if (terminator == kForcedBreakEnd) {
        if (code == kForcedBreakCode) proc->save.breakPending = 1;
    } else if (terminator == kPageBreakEnd) {
        if (code == kPageBreakCode) CallSpecialOut(proc, SO_SPECIAL_PAGE_BREAK);
    }
    JumpTo(stream, bodyStart + length);
}

}  // namespace enable4
