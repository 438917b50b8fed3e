// Dot commands: a keyword written right after '%' in a text line. The
// keyword table is walked as the characters come in, shortest keywords
// first, and the first keyword equal to the characters read so far wins; so
// "%dates" takes "date" and leaves the "s", and "linkend" is always "link".
// Only "date", "numdate" and "time" reach the host; other keywords are taken
// out of the text. With no match the '%' is a character and the text after
// it is read again.
#include <algorithm>
#include <cstring>

#include "decoder/decoder.h"
#include "record/routine_table.h"

namespace enable4 {

namespace {

inline constexpr int kMaxKeywordLength = 12;

bool IsKeyword(const char* slot, const char* keyword) { return std::strcmp(slot, keyword) == 0; }

void ReportKeyword(const En4Proc* proc, const char* keyword) {
    if (IsKeyword(keyword, "time"))
        CallSpecialOut(proc, SO_SPECIAL_TIME);
    else if (IsKeyword(keyword, "date") || IsKeyword(keyword, "numdate"))
        CallSpecialOut(proc, SO_SPECIAL_DATE);
}

// A space ends the keyword unless it is the third character after "gr".
bool SpaceAllowed(const std::uint8_t* typed, int at) { return at == 2 && typed[0] == 'g' && typed[1] == 'r'; }

}  // namespace

void ReadDotCommand(ReadState& s) {
    const VwKeywordTable& table = VwStreamStaticName;
    const std::uint32_t afterPercent = CurrentPosition(s.stream);
    const int limit = std::min<std::int32_t>(s.remaining, kMaxKeywordLength);
    std::uint8_t typed[kMaxKeywordLength + 1] = {};
    int slot = 0;
    for (int at = 0; at < limit; ++at) {
        // Lower-cases letters and turns 0x00 into a space; the end of the
        // input becomes 0xFF, which no keyword holds.
        typed[at] = static_cast<std::uint8_t>(ReadByte(s.stream) | 0x20);
        if (typed[at] == 0x20 && !SpaceAllowed(typed, at)) break;
        const int length = at + 1;
        for (int n = table.countByLength[at]; n > 0; --n, ++slot) {
            if (std::memcmp(table.slots[slot], typed, length) == 0) {
                ReportKeyword(s.proc, table.slots[slot]);
                s.remaining -= length;
                return;
            }
        }
    }
    CallCharOut(s.proc, 0x25);
    PutBack(s.stream, afterPercent);
}

}  // namespace enable4
