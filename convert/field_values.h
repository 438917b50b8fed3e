// What the date and time fields show for a run: the current moment, or that
// of SOURCE_DATE_EPOCH (in UTC) when it is set, for reproducible output.
// Shared by every host of ours, so that each shows the same fields.
#pragma once

#include <cstdint>
#include <string>

#include "convert/paragraph.h"

namespace convert {

// False, with error set, when SOURCE_DATE_EPOCH is set and is not a number
// of seconds. moment: the moment itself, in seconds since 1970 (the ODF
// views date the document and its package with it). Reads the environment:
// call it where nothing changes it at the same time.
bool MakeFieldValues(FieldValues& fields, std::int64_t& moment, std::string& error);

}  // namespace convert
