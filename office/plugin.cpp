/*
 * Answers a host's lookup with a pointer and count over the office mode table, or null and zero
 * when version strings differ.
 */
#include "office/plugin.h"

#include <cstring>

#include "office/office_modes.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

extern "C" const convert::ModeInfo* en4_office_modes(const char* version, std::size_t* count) {
    *count = 0;
    if (version == nullptr || std::strcmp(version, EN4_VERSION) != 0) return nullptr;
    const std::span<const convert::ModeInfo> modes = office::OfficeModes();
    *count = modes.size();
    return modes.data();
}
