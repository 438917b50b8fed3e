#include "convert/escape.h"

#include "convert/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// SafeRunEnd for kJsonSafe, sixteen bytes to a test where the CPU has SSE2
// (every x86-64 does): a byte below 0x20 or past 0x7F (signed, those are
// below 0x20 too), DEL, a quote or a backslash ends the run.
static std::size_t JsonRunEnd(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; text.size() - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, below), _mm_cmpeq_epi8(x, del)),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        if (const int m = _mm_movemask_epi8(stop); m != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
        }
    }
#endif
    return SafeRunEnd(text, i, kJsonSafe);
}

void QuoteJson(Output& out, std::string_view text) {
    out.Put('"');
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = i;
        i = JsonRunEnd(text, i);
        out.Write(text.data() + run, i - run);
        if (i == n) break;
        i += JsonSpecial(out, text, i);
    }
    out.Put('"');
}

std::string QuoteJson(std::string_view text) {
    return ToString(static_cast<void (*)(Output&, std::string_view)>(QuoteJson), text);
}

}  // namespace convert
