// What the document entry points call: opening a document, its section,
// reading its text, and saving and restoring the resume position. Each takes
// the stream of the call and stores it in the record first.
#pragma once

#include <cstdint>

#include "record/en4_proc.h"

namespace enable4 {

// EN4_OK, or EN4_NOT_THIS_FORMAT for a file without the header's zero bytes
// (or without a stream).
std::int32_t OpenDocument(En4Stream* stream, FileIdentity* identity, En4Proc* proc);
// Announces the section, loads the font table, returns to the text start.
void ReadSection(En4Stream* stream, En4Proc* proc);
// 0 when the host stopped the read at a paragraph break; EN4_END_OF_TEXT at
// the end of the text.
std::int32_t ReadText(En4Stream* stream, En4Proc* proc);
// Stores the stream's position in the save area.
void TellPosition(En4Stream* stream, En4Proc* proc);
// Moves the stream to the save area's position.
void SeekSavedPosition(En4Stream* stream, En4Proc* proc);

}  // namespace enable4
