// The debug log of why reading ended; empty unless EN4_DEBUG_LOG is defined.
#include "stream/end_log.h"

#if defined(EN4_DEBUG_LOG)
#include <unistd.h>

#include <cstdio>

namespace enable4 {

void LogEnd(const char* why, std::uint32_t position) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, "enable4: %s at %u\n", why, static_cast<unsigned>(position));
    if (n > 0) {
        const auto length = static_cast<std::size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
    }
}

}  // namespace enable4
#endif
