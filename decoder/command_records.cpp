// Command records: a u16 text length m, m + 1 bytes of command text, a
// command code and a terminator. Three commands act: line spacing (code 6,
// terminator 0x0D), a forced paragraph break (8, 0x0C) and the command the
// host hears as special code 4 (10, 0x0A). The record ends at body start +
// record length however far the line-spacing scan went.
#include "decoder/decoder.h"
#include "filter/routine_table.h"

namespace en4 {

namespace {

inline constexpr int kScanStop = 0xFF;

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
    SeekStream(stream, bodyStart, kFromStart);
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
    const std::uint16_t textLength = ReadWord(proc);
    SeekStream(stream, static_cast<std::uint16_t>(textLength + 1), kFromCurrent);
    const int code = ReadByte(stream);
    const int terminator = ReadByte(stream);
    if (terminator == 0x0D) {
        if (code == 6) ReadLineSpacing(proc, bodyStart);
    } else if (terminator == 0x0C) {
        if (code == 8) proc->save.breakPending = 1;
    } else if (terminator == 0x0A) {
        if (code == 10) CallSpecialOut(proc, SO_SPECIAL_PAGE_BREAK);
    }
    SeekStream(stream, bodyStart + length, kFromStart);
}

}  // namespace en4
