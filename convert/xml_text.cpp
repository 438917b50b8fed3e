#include "convert/xml_text.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/escape.h"
#include "convert/utf8.h"

namespace convert {

namespace {

// Of the code points DecodeUtf8 yields (no surrogate, none past U+10FFFF).
bool Allowed(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    if (c >= 0x7F && c <= 0x9F) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// Appends the character at s[i] as it stands, or U+FFFD for a byte that
// does not start well-formed UTF-8 or a character XML does not take; the
// index after it.
std::size_t AppendCharacter(std::string& out, std::string_view s, std::size_t i) {
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(s, i, c);
    if (n == 0) {
        out.append(kReplacementUtf8);
        return i + 1;
    }
    out.append(Allowed(c) ? s.substr(i, n) : kReplacementUtf8);
    return i + n;
}

}  // namespace

std::string XmlText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) i = AppendCharacter(out, s, i);
    return out;
}

namespace {

// The bytes that go into XML as they are: printable ASCII but for the
// markup characters (and the quote, in an attribute).
constexpr SafeBytes XmlSafe(bool attribute) {
    SafeBytes safe{};
    for (unsigned c = 0x20; c < 0x7F; ++c) {
        safe[c] = c != '&' && c != '<' && c != '>' && (!attribute || c != '"');
    }
    return safe;
}

constexpr SafeBytes kXmlTextSafe = XmlSafe(false);
constexpr SafeBytes kXmlAttributeSafe = XmlSafe(true);

// SafeRunEnd for these tables, sixteen bytes to a test where the CPU has
// SSE2 (every x86-64 does): a byte below 0x20 or past 0x7E (signed, those
// are below 0x20 too), or a markup character, ends the run.
std::size_t XmlRunEnd(std::string_view s, std::size_t i, bool attribute) {
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i quote = _mm_set1_epi8(attribute ? '"' : '<');
    for (; s.size() - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(x, below), _mm_cmpeq_epi8(x, del)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, lt)),
                         _mm_or_si128(_mm_cmpeq_epi8(x, gt), _mm_cmpeq_epi8(x, quote))));
        if (const int m = _mm_movemask_epi8(stop); m != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
        }
    }
#endif
    return SafeRunEnd(s, i, attribute ? kXmlAttributeSafe : kXmlTextSafe);
}

}  // namespace

void AppendXml(std::string& out, std::string_view s, bool attribute) {
    // Plain ASCII goes through in runs, each one append; only what must be
    // escaped or checked stops a run.
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t run = i;
        i = XmlRunEnd(s, i, attribute);
        out.append(s.data() + run, i - run);
        if (i == s.size()) break;
        switch (s[i]) {
        case '&': out.append("&amp;"); ++i; break;
        case '<': out.append("&lt;"); ++i; break;
        case '>': out.append("&gt;"); ++i; break;
        case '"': out.append("&quot;"); ++i; break;
        default: i = AppendCharacter(out, s, i); break;
        }
    }
}

}  // namespace convert
