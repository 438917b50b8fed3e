// The page's iconv: the C library of the browser build knows only three of
// the DOS code pages that Enable documents were written in, so the page
// carries the ten commonest itself, as tables that the build made with the
// system's iconv (codepages.cmake), byte for byte what en4 gets from
// glibc. The code page loader (convert/codepage.cpp) opens and calls it as
// it does the C library's; with these defined, the C library's own iconv is
// never linked.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

struct Table {
    const char* name;
    // The UTF-8 of the bytes 0x20 to 0xFF, in order, each ended by a NUL;
    // an empty one where the code page leaves the byte undefined.
    const char* utf8;
    const char* glyphs[224];
};

#include "codepage_tables.inc"

Table* Indexed(Table& t) {
    if (t.glyphs[0] == nullptr) {
        const char* p = t.utf8;
        for (const char*& g : t.glyphs) {
            g = p;
            p += std::strlen(p) + 1;
        }
    }
    return &t;
}

}  // namespace

extern "C" {

iconv_t iconv_open(const char* to, const char* from) {
    if (strcasecmp(to, "UTF-8") != 0) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    for (Table& t : kTables) {
        if (strcasecmp(from, t.name) == 0) return reinterpret_cast<iconv_t>(Indexed(t));
    }
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
}

size_t iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    if (in == nullptr || *in == nullptr) return 0;  // back to the initial state: these have none
    const Table& t = *reinterpret_cast<const Table*>(cd);
    while (*inLeft > 0) {
        const auto b = static_cast<unsigned char>(**in);
        const char* g = b < 0x20 ? nullptr : t.glyphs[b - 0x20];
        const std::size_t n = g != nullptr ? std::strlen(g) : 0;
        if (b < 0x20) {
            // The control bytes are the same in every DOS code page: ASCII's.
            if (*outLeft < 1) {
                errno = E2BIG;
                return static_cast<size_t>(-1);
            }
            **out = static_cast<char>(b);
            ++*out;
            --*outLeft;
        } else if (n == 0) {
            errno = EILSEQ;
            return static_cast<size_t>(-1);
        } else {
            if (*outLeft < n) {
                errno = E2BIG;
                return static_cast<size_t>(-1);
            }
            std::memcpy(*out, g, n);
            *out += n;
            *outLeft -= n;
        }
        ++*in;
        --*inLeft;
    }
    return 0;
}

int iconv_close(iconv_t) { return 0; }

}  // extern "C"
