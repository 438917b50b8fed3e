// The office modes as a plugin that en4 loads only when an office mode is
// asked for: libenable4-office.so, beside the module. It is built from the
// same tree as the program that loads it; the version it answers must be the
// program's own, since the modes it hands out are C++ records of this tree.
#pragma once

#include <cstddef>

#include "convert/convert.h"

extern "C" {

// The symbol en4 looks up, and its type.
#define EN4_OFFICE_PLUGIN_ENTRY "en4_office_modes"
typedef const convert::ModeInfo* (*En4OfficeModesFn)(const char* version, std::size_t* count);

// The office modes and their count, or null when version is not the
// plugin's own.
__attribute__((visibility("default"))) const convert::ModeInfo* en4_office_modes(const char* version,
                                                                             std::size_t* count);
}

// The plugin's file name.
inline constexpr const char* kOfficePluginFileName = "libenable4-office.so";
