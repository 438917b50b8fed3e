/*
 * Writes lines unbuffered to standard error, and renders client bytes as printable ASCII for them.
 */
#include "serve/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace serve {

void Log(const std::string& line) {
    const std::string out = line + "\n";
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Any other failure drops the rest of the line without telling the caller.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string Shown(std::string_view s, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Space and backslash are escaped too: a typed \x0a shows as \x5cx0a, unlike a real
        // newline.
        if (c < 0x21 || c > 0x7e || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    // The limit counts input bytes: 200 may become 800 characters before the dots.
    if (s.size() > most) out += "...";
    return out;
}

}  // namespace serve
