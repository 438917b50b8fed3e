/*
 * Runs ServeMain for a caller with the same version string; a null or different one gets -1
 * instead.
 */
#include "en4/serve_plugin.h"

#include <cstring>

#include "en4/serve_command.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

extern "C" int en4_serve_main(const char* version, int argc, char** argv) {
    if (version == nullptr || std::strcmp(version, EN4_VERSION) != 0) return -1;
    return en4::ServeMain(argc, argv);
}
