// Why reading ended, for a maintainer. A cut file, an end-of-text record and
// a failed host read look the same to a host, by design: each ends the
// document as its end-of-text record does. Built with -DEN4_DEBUG_LOG=ON, the
// places where reading ends write one line to standard error saying which;
// in every other build the hook compiles to nothing.
//
// The line is formatted on the stack and written with write(2): the hook
// allocates nothing and keeps no state, so reading stays as it is.
#pragma once

#include <cstdint>

#if defined(EN4_DEBUG_LOG)
namespace enable4 {
void LogEnd(const char* why, std::uint32_t position);
}  // namespace enable4
#define EN4_LOG_END(why, position) ::enable4::LogEnd((why), (position))
#else
#define EN4_LOG_END(why, position) static_cast<void>(0)
#endif
