// Escaping text for the page and the JSON views: one loop for both (JSON's
// runs are found sixteen bytes at a time where the CPU has SSE2, stopping
// at the bytes its table marks unsafe). A table
// marks the bytes that go out as they are; the loop copies each run of them
// in one write and hands every other byte to the form's own rule, which
// writes what stands for it. Document text is mostly runs of safe bytes, so
// the cost is one table look-up per byte and one write per run.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "convert/output.h"

namespace convert {

// safe[b]: byte b is written as it is.
using SafeBytes = std::array<bool, 256>;

// The first byte of text at or after i that is not safe, or text's size.
// Eight bytes are looked up before one test (a bitwise and, without a
// branch for each byte).
inline std::size_t SafeRunEnd(std::string_view text, std::size_t i, const SafeBytes& safe) {
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // One test for the eight: the lookups are joined as numbers, without a
    // branch for each.
    auto at = [&](std::size_t k) { return static_cast<unsigned>(safe[u[i + k]]); };
    while (n - i >= 8 && (at(0) & at(1) & at(2) & at(3) & at(4) & at(5) & at(6) & at(7)) != 0) {
        i += 8;
    }
    while (i < n && safe[u[i]]) ++i;
    return i;
}

// Writes text to out: runs of safe bytes as they are, and at each other
// byte, special(out, text, i), which writes what stands for the bytes from
// text[i] on and returns how many it stood for (at least 1).
template <class Special>
inline void EscapeRuns(Output& out, std::string_view text, const SafeBytes& safe, Special special) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = i;
        i = SafeRunEnd(text, i, safe);
        out.Write(text.data() + run, i - run);
        if (i == n) break;
        i += special(out, text, i);
    }
}

// Text as HTML character data or a double-quoted attribute value: & < > "
// and ' as references, control characters (which no page shows; the code
// page table has none, a title might) as U+FFFD.
void EscapeHtml(Output& out, std::string_view text);
std::string EscapeHtml(std::string_view text);

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not well-formed UTF-8 as U+FFFD. The one JSON string writer of
// every JSON view.
void QuoteJson(Output& out, std::string_view text);
std::string QuoteJson(std::string_view text);

}  // namespace convert
