// The service's lines on standard error: its messages and the access log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace serve {

// One line on standard error in one write: lines of threads never mix.
void Log(const std::string& line);

// What a client sent, fit for a log line or an error's reason: control bytes
// and non-ASCII as \xNN, so that no request can forge or break a line; cut
// after most bytes.
std::string Shown(std::string_view s, std::size_t most = 200);

}  // namespace serve
