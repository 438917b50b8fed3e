/*
 * Makes arbitrary bytes fit for XML character data. Clean walks the input through Decode and
 * Allowed, handing its callback one character or one U+FFFD at a time with its offset; XmlText
 * just collects these pieces, while AppendXml also escapes markup, after trying a shortcut for
 * plain ASCII.
 */
#include "office/xml_text.h"

#include <cstdint>

namespace en4 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool Allowed(std::uint32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    // Stricter than XML 1.0, which admits DEL and the C1 controls; here they become U+FFFD.
    if (c >= 0x7F && c <= 0x9F) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point,
// or 0 when the bytes there are not one.
std::size_t Decode(std::string_view s, std::size_t i, std::uint32_t& c) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t n;
    std::uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut off by the end is refused without reading past
    // it.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // C0 AF gives 0x2F, under the two-byte minimum 0x80, so 0 comes back.
    return c < min ? 0 : n;  // an overlong form is no character
}

bool IsNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '#';
}

// Whether s[i] (an &) starts a reference such as &amp; or &#x3C;.
bool StartsReference(std::string_view s, std::size_t i) {
    // The name needs one to ten characters before its semicolon, so a bare &; fails.
    std::size_t j = i + 1;
    while (j < s.size() && j - i <= 10 && IsNameChar(s[j])) ++j;
    return j > i + 1 && j < s.size() && s[j] == ';';
}

template <typename Put>
void Clean(std::string_view s, Put put) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint32_t c = 0;
        const std::size_t n = Decode(s, i, c);
        if (n == 0) {
            put(kReplacement, i);
            // Only one byte is skipped, so decoding resumes at the next: a lone E2 82 yields two
            // replacements.
            ++i;
        } else {
            put(Allowed(c) ? s.substr(i, n) : kReplacement, i);
            i += n;
        }
    }
}

}  // namespace

std::string XmlText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    Clean(s, [&out](std::string_view piece, std::size_t) { out.append(piece); });
    return out;
}

void AppendXml(std::string& out, std::string_view s, bool attribute) {
    // The common case, plain ASCII text, goes through in one append.
    bool plain = true;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || ch == '&' || ch == '<' || ch == '>' || ch == '"') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out.append(s);
        return;
    }
    Clean(s, [&](std::string_view piece, std::size_t at) {
        // Longer pieces are multibyte characters or U+FFFD, never markup; a single byte is ASCII.
        if (piece.size() != 1) {
            out.append(piece);
            return;
        }
        switch (piece[0]) {
        case '&':
            // Looks ahead in s at the original offset, since piece holds just the &. An attribute
            // keeps &lt; as it stands, while text turns it into &amp;lt;.
            if (attribute && StartsReference(s, at)) {
                out.push_back('&');
            } else {
                out.append("&amp;");
            }
            break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"':
            if (attribute) {
                out.append("&quot;");
            } else {
                out.push_back('"');
            }
            break;
        default: out.append(piece); break;
        }
    });
}

}  // namespace en4
