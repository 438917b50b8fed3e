#include "convert/escape.h"

#include "convert/utf8.h"

namespace convert {

namespace {

constexpr bool IsControl(unsigned c) { return c < 0x20 || c == 0x7F; }

constexpr SafeBytes HtmlSafe() {
    SafeBytes safe{};
    for (unsigned c = 0; c < 256; ++c) {
        safe[c] = !IsControl(c) && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    }
    return safe;
}

// Bytes past ASCII are not safe here: each must be checked to be part of a
// well-formed sequence.
constexpr SafeBytes JsonSafe() {
    SafeBytes safe{};
    for (unsigned c = 0; c < 0x80; ++c) safe[c] = !IsControl(c) && c != '"' && c != '\\';
    return safe;
}

constexpr SafeBytes kHtmlSafe = HtmlSafe();
constexpr SafeBytes kJsonSafe = JsonSafe();

std::size_t HtmlSpecial(Output& out, std::string_view text, std::size_t i) {
    switch (text[i]) {
    case '&': out.Write("&amp;"); break;
    case '<': out.Write("&lt;"); break;
    case '>': out.Write("&gt;"); break;
    case '"': out.Write("&quot;"); break;
    case '\'': out.Write("&#39;"); break;
    default: out.Write(kReplacementUtf8); break;
    }
    return 1;
}

std::size_t JsonSpecial(Output& out, std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
        out.Write("\\\"");
        return 1;
    }
    if (c == '\\') {
        out.Write("\\\\");
        return 1;
    }
    if (IsControl(c)) {
        static constexpr char kHex[] = "0123456789abcdef";
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.Write(u, sizeof u);
        return 1;
    }
    // Past ASCII: the well-formed sequences that follow go out as they are,
    // a byte that is not UTF-8 (a file name in another encoding) as U+FFFD,
    // so the output stays valid JSON.
    std::size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) {
        const std::size_t len = Utf8SequenceAt(text, j);
        if (len == 0) break;
        j += len;
    }
    if (j == i) {
        out.Write(kReplacementUtf8);
        return 1;
    }
    out.Write(text.data() + i, j - i);
    return j - i;
}

template <class Write>
std::string ToString(Write write, std::string_view text) {
    std::string s;
    {
        Output out(s);
        write(out, text);
        out.Flush();
    }
    return s;
}

}  // namespace

void EscapeHtml(Output& out, std::string_view text) { EscapeRuns(out, text, kHtmlSafe, HtmlSpecial); }

std::string EscapeHtml(std::string_view text) {
    return ToString(static_cast<void (*)(Output&, std::string_view)>(EscapeHtml), text);
}

void QuoteJson(Output& out, std::string_view text) {
    out.Put('"');
    EscapeRuns(out, text, kJsonSafe, JsonSpecial);
    out.Put('"');
}

std::string QuoteJson(std::string_view text) {
    return ToString(static_cast<void (*)(Output&, std::string_view)>(QuoteJson), text);
}

}  // namespace convert
