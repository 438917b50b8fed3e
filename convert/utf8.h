// The one UTF-8 reader of the views and the office text: what a
// well-formed sequence is, the code point it holds, and text made
// well-formed. Paragraph text is always well-formed (the code page table
// yields nothing else); titles and file names come in any encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at text[i] (i < size), with
// its code point in cp; 0 if the bytes there start none: a stray
// continuation byte, a lead byte without its continuations, an overlong
// form, a surrogate or a code point past U+10FFFF. cp is then unset.
inline std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    const std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || len > text.size() - i) return 0;
    char32_t value = c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3Fu);
    }
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
    if (len == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;
    cp = value;
    return len;
}

// The length alone.
inline std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    char32_t cp;
    return DecodeUtf8(text, i, cp);
}

// The code point that starts text, U+FFFD when text is empty or does not
// start with a well-formed sequence.
inline char32_t FirstCodePoint(std::string_view text) {
    char32_t cp = 0xFFFD;
    if (text.empty() || DecodeUtf8(text, 0, cp) == 0) return 0xFFFD;
    return cp;
}

// The code point that ends text (the sequence that starts at its last lead
// byte), U+FFFD as for FirstCodePoint.
inline char32_t LastCodePoint(std::string_view text) {
    if (text.empty()) return 0xFFFD;
    std::size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return FirstCodePoint(text.substr(i));
}

// The number of code points of well-formed text: its bytes that are not
// continuation bytes.
inline std::size_t CodePointCount(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Appends cp (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// text with every byte that is not part of a well-formed sequence replaced
// by U+FFFD: file names come in any encoding, a page declares UTF-8.
std::string ValidUtf8(std::string_view text);

}  // namespace convert
