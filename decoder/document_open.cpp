// Opening a document: the header check, the file identity, the starting
// state, the font table, and the save and return of the resume position.
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/document.h"
#include "record/routine_table.h"

namespace enable4 {

namespace {

inline constexpr std::uint32_t kTextStartOffset = 3;
inline constexpr std::uint32_t kZeroBytesOffset = 6;
inline constexpr int kZeroBytes = 5;
// The attribute byte a document starts with: no attribute set.
inline constexpr std::uint8_t kPlainAttributes = 0x10;

void FillIdentity(FileIdentity* identity) {
    identity->fileType = VwEn4OverlayId.fileType;
    identity->typeFlags = 0x00010100;
    std::memcpy(identity->formatName, VwEn4OverlayId.name, std::strlen(VwEn4OverlayId.name) + 1);
}

// A little-endian u16 whose bytes are both present.
bool ReadU16(En4Stream* stream, std::uint16_t& value) {
    bool whole = false;
    value = ReadWord(stream, &whole);
    return whole;
}

// Loads entries from a font-table record whose marker has just been read.
// Entries are taken one after another whatever the body length says.
void LoadFontEntries(En4Proc* proc) {
    En4Stream* stream = proc->stream;
    std::uint16_t unused = 0;
    std::uint16_t count = 0;
    if (!ReadU16(stream, unused) || !ReadU16(stream, count)) return;
    const int entries = rules::FontEntriesLoaded(count);
    for (int i = 0; i < entries; ++i) {
        std::uint16_t number = 0;
        std::uint16_t size = 0;
        if (!ReadU16(stream, number) || !ReadU16(stream, unused) || !ReadU16(stream, size)) return;
        proc->save.fonts[i].number = number;
        proc->save.fonts[i].size = rules::FontSize(size);
        SkipBytes(stream, rules::kFontEntryTail);
    }
}

// Scans the records from the text start for the first font-table record.
// The scan ends at the end-of-text record, at the font table, or where the
// input ends.
void LoadFontTable(En4Proc* proc) {
    En4Stream* stream = proc->stream;
    for (;;) {
        std::uint16_t length = 0;
        const bool lengthRead = ReadU16(stream, length);
        const int flags = ReadByte(stream);
        const int kind = ReadByte(stream);
        if (!lengthRead || flags < 0 || kind < 0 || length == rules::kEndOfText) return;
        if (!rules::MayBeFontTable(length, static_cast<std::uint8_t>(flags))) {
            SkipBytes(stream, length);
            continue;
        }
        const std::uint32_t bodyStart = CurrentPosition(stream);
        std::uint16_t unused = 0;
        if (!ReadU16(stream, unused)) return;
        const int marker = ReadByte(stream);
        if (marker < 0) return;
        if (marker == rules::kFontTableMarker) {
            LoadFontEntries(proc);
            return;
        }
        JumpTo(stream, bodyStart + length);
    }
}

void SeekToSavedPos(En4Proc* proc) { JumpTo(proc->stream, static_cast<std::uint32_t>(proc->save.savedPos)); }

}  // namespace

std::int32_t OpenDocument(En4Stream* stream, FileIdentity* identity, En4Proc* proc) {
    std::memset(proc, 0, kClearedBytes);
    proc->stream = stream;
    if (stream == nullptr) return EN4_NOT_THIS_FORMAT;
    FillIdentity(identity);
    JumpTo(stream, kTextStartOffset);
    proc->save.savedPos = static_cast<std::int16_t>(ReadWord(stream));
    JumpTo(stream, kZeroBytesOffset);
    for (int i = 0; i < kZeroBytes; ++i)
        if (ReadByte(stream) != 0) return EN4_NOT_THIS_FORMAT;
    proc->save.attrs = kPlainAttributes;
    proc->save.align = SO_ALIGN_LEFT;
    SeekToSavedPos(proc);
    return EN4_OK;
}

void ReadSection(En4Stream* stream, En4Proc* proc) {
    proc->stream = stream;
    CallSectionOut(proc);
    if (stream == nullptr) return;
    LoadFontTable(proc);
    SeekToSavedPos(proc);
}

void TellPosition(En4Stream* stream, En4Proc* proc) {
    proc->stream = stream;
    if (stream != nullptr) proc->save.savedPos = static_cast<std::int32_t>(CurrentPosition(stream));
}

void SeekSavedPosition(En4Stream* stream, En4Proc* proc) {
    proc->stream = stream;
    if (stream != nullptr) SeekToSavedPos(proc);
}

}  // namespace enable4
