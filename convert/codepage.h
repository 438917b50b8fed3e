// The DOS code page of a document: every byte value the module can send as a
// character, turned into UTF-8 once, up front, so that conversion is a table
// look-up that any number of threads can share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

// The UTF-8 of one byte, at most 7 bytes long, in one 8-byte cell.
struct Glyph {
    char bytes[7];
    std::uint8_t size;
};

class CodePage {
public:
    // Builds the table for a code page that iconv knows (e.g. "CP437",
    // "CP850"). False, with error set, when iconv does not know the name or
    // IsCodePage refuses it, and for an empty name or one with a NUL byte:
    // iconv would read the one as the locale's character set and cut the
    // other short.
    bool Load(const std::string& name, std::string& error);

    // The rule of what a code page is, which Load keeps for every front end
    // that takes a name from its user: a character set iconv knows in which each byte on
    // its own, from the initial state, is one character or undefined. A
    // name of several bytes a character (UTF-16, Shift_JIS, GB18030), of
    // shifts (UTF-7, ISO-2022-JP) or of bytes that stand for several
    // characters is refused, with error set: Load would make a table of
    // U+FFFD of it. The set of names it passes is the set of single-byte
    // character sets of the C library, which is bounded.
    static bool IsCodePage(const std::string& name, std::string& error);

    // UTF-8 for one byte of the document's text. Never empty, never a
    // control character.
    std::string_view Utf8(std::uint8_t byte) const { return {table_[byte].bytes, table_[byte].size}; }
    const Glyph& GlyphOf(std::uint8_t byte) const { return table_[byte]; }
    // The name it was loaded by, as given ("CP850"); empty before a Load.
    const std::string& name() const { return name_; }

private:
    std::array<Glyph, 256> table_{};
    std::string name_;
};

}  // namespace convert
