#include "convert/codepage.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "convert/utf8.h"

namespace convert {

namespace {

// What the IBM PC screen showed for the control bytes 0x01 to 0x1F and 0x7F:
// a DOS word processor displayed these glyphs, and copying the control codes
// themselves into text or a terminal would be both wrong and unsafe.
const char* const kPcGlyphs[32] = {
    " ",  "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
    "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
    "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
    "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC",
};
const char* const kHouse = "\u2302";        // 0x7F
const char* const kReplacement = "\uFFFD";  // a byte the code page leaves undefined

bool IsControl(const std::string& utf8) {
    if (utf8.size() == 1) {
        const auto c = static_cast<unsigned char>(utf8[0]);
        return c < 0x20 || c == 0x7F;
    }
    // U+0080 to U+009F, the C1 controls, encode as C2 80 to C2 9F.
    return utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
           static_cast<unsigned char>(utf8[1]) < 0xA0;
}

void Set(Glyph& g, std::string_view utf8) {
    std::memcpy(g.bytes, utf8.data(), utf8.size());
    g.size = static_cast<std::uint8_t>(utf8.size());
}

// What iconv makes of one byte on its own, from the initial state.
struct OneByte {
    enum Kind {
        kCharacters,  // utf8 holds what it stands for (maybe nothing, maybe more than one character)
        kUndefined,   // the character set has no character there
        kIncomplete,  // it starts a sequence of several bytes, or a shift
    } kind = kUndefined;
    std::string utf8;
};

OneByte Decode(iconv_t cd, std::uint8_t byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char in = static_cast<char>(byte);
    char out[32];
    char* inp = &in;
    char* outp = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    OneByte r;
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
        r.kind = errno == EINVAL ? OneByte::kIncomplete : OneByte::kUndefined;
        return r;
    }
    // A decoder that composes (Vietnamese, Hebrew pointing) holds a base
    // letter back for the mark that may follow: the end of the input
    // hands it out.
    iconv(cd, nullptr, nullptr, &outp, &outLeft);
    r.kind = OneByte::kCharacters;
    r.utf8.assign(out, static_cast<std::size_t>(outp - out));
    return r;
}

iconv_t Open(const std::string& name, std::string& error) {
    if (name.empty()) {
        error = "an empty encoding name: name the documents' code page, e.g. CP437";
        return reinterpret_cast<iconv_t>(-1);
    }
    if (name.find('\0') != std::string::npos) {
        error = "embedded null character";  // in Python's words: only a Python caller can pass one
        return reinterpret_cast<iconv_t>(-1);
    }
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) error = "unknown encoding " + name + " (iconv: " + std::strerror(errno) + ")";
    return cd;
}

}  // namespace

bool CodePage::Load(const std::string& name, std::string& error) {
    // Every front end (en4 -e, the service, the Python package, the bridge)
    // takes only a code page of one byte a character: another encoding
    // would make a table of U+FFFD.
    if (!IsCodePage(name, error)) return false;
    iconv_t cd = Open(name, error);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    name_ = name;
    for (int b = 0; b < 256; ++b) {
        if (b < 0x20) {
            Set(table_[b], kPcGlyphs[b]);
            continue;
        }
        if (b == 0x7F) {
            Set(table_[b], kHouse);
            continue;
        }
        std::string utf8 = Decode(cd, static_cast<std::uint8_t>(b)).utf8;
        if (utf8.empty() || utf8.size() > sizeof table_[b].bytes || IsControl(utf8)) utf8 = kReplacement;
        Set(table_[b], utf8);
    }
    iconv_close(cd);
    return true;
}

bool CodePage::IsCodePage(const std::string& name, std::string& error) {
    iconv_t cd = Open(name, error);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    const std::string notOne = name + " is not a code page of one byte a character, as a DOS document's text is";
    bool defined = false;
    for (int b = 0; b < 256 && error.empty(); ++b) {
        const OneByte one = Decode(cd, static_cast<std::uint8_t>(b));
        if (one.kind == OneByte::kIncomplete) {
            error = notOne + " (byte " + std::to_string(b) + " begins a longer sequence or a shift)";
        } else if (one.kind == OneByte::kCharacters) {
            // Exactly one character: a byte that gives none shifts a state,
            // one that gives more is not a character of its own.
            std::size_t at = 0, characters = 0;
            while (at < one.utf8.size()) {
                const std::size_t n = Utf8SequenceAt(one.utf8, at);
                if (n == 0) break;
                at += n;
                ++characters;
            }
            if (characters != 1 || at != one.utf8.size()) {
                error = notOne + " (byte " + std::to_string(b) + " gives " + std::to_string(characters) +
                        " characters)";
            }
            defined = defined || b >= 0x20;
        }
    }
    iconv_close(cd);
    if (error.empty() && !defined) error = notOne + " (it defines none of the bytes)";
    return error.empty();
}

}  // namespace convert
