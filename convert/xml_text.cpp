#include "convert/xml_text.h"

#include <cstdint>

#include "convert/utf8.h"

namespace convert {

namespace {

// Of the code points DecodeUtf8 yields (no surrogate, none past U+10FFFF).
bool Allowed(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    if (c >= 0x7F && c <= 0x9F) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

bool IsNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '#';
}

// Whether s[i] (an &) starts a reference such as &amp; or &#x3C;.
bool StartsReference(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    while (j < s.size() && j - i <= 10 && IsNameChar(s[j])) ++j;
    return j > i + 1 && j < s.size() && s[j] == ';';
}

template <typename Put>
void Clean(std::string_view s, Put put) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = 0;
        const std::size_t n = DecodeUtf8(s, i, c);
        if (n == 0) {
            put(kReplacementUtf8, i);
            ++i;
        } else {
            put(Allowed(c) ? s.substr(i, n) : kReplacementUtf8, i);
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
    // Plain ASCII goes through in runs, each one append; only what must be
    // escaped or checked stops a run.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char ch = s[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && ch != '&' && ch != '<' && ch != '>' && ch != '"') {
            ++i;
            continue;
        }
        out.append(s.data() + run, i - run);
        if (c < 0x80) {
            switch (ch) {
            case '&': out.append(attribute && StartsReference(s, i) ? "&" : "&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append(attribute ? "&quot;" : "\""); break;
            default: out.append(Allowed(c) ? std::string_view(&s[i], 1) : kReplacementUtf8); break;
            }
            ++i;
        } else {
            char32_t cp = 0;
            const std::size_t n = DecodeUtf8(s, i, cp);
            if (n == 0) {
                out.append(kReplacementUtf8);
                ++i;
            } else {
                out.append(Allowed(cp) ? s.substr(i, n) : kReplacementUtf8);
                i += n;
            }
        }
        run = i;
    }
    out.append(s.data() + run, i - run);
}

}  // namespace convert
