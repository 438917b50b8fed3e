// File names in messages and in text output.
#pragma once

#include <string>
#include <string_view>

namespace convert {

// A file name as a terminal may show it, for messages and text output: as
// `ls -b` does, control bytes and bytes that are not UTF-8 become escapes
// (\n, \t and the other C letters, else three octal digits: \033), and a
// backslash is doubled, so a name can neither forge a line nor send a
// terminal sequence.
std::string ShowName(std::string_view name);

}  // namespace convert
