/*
 * Locates the build and source folders from the environment with compiled-in fallbacks, reads
 * whole files and counts substrings, keeping no state between calls.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

std::string FromEnvironment(const char* name, const char* built) {
    const char* named = std::getenv(name);
    return named != nullptr && *named != '\0' ? named : built;
}

}  // namespace

std::string OutDir() { return FromEnvironment("EN4_OUT_DIR", EN4_TEST_OUT_DIR); }
std::string SourceDir() { return FromEnvironment("EN4_SOURCE_DIR", EN4_TEST_SOURCE_DIR); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Count(std::string_view text, std::string_view what) {
    // An empty pattern would match at every position, so it counts as zero.
    if (what.empty()) return 0;
    std::size_t n = 0;
    // Stepping one character past each match finds overlaps: "aa" in "aaa" gives 2.
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace testsupport
