// Text on its way into XML: whatever bytes it holds, what is written is
// well-formed XML 1.0 in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace convert {

// s with every byte that is not part of well-formed UTF-8, and every
// character XML 1.0 forbids or discourages (the C0 controls other than tab,
// line feed and carriage return, DEL, the C1 controls, surrogates, U+FFFE
// and U+FFFF), replaced by U+FFFD. The document's own text never holds
// any (the code page table maps the control bytes to their PC glyphs); a
// title made of a file name may.
std::string XmlText(std::string_view s);

// Appends s as XML character data (attribute: as an attribute value in
// double quotes), cleaned as XmlText does and with & < > (and ") escaped.
void AppendXml(std::string& out, std::string_view s, bool attribute);

}  // namespace convert
