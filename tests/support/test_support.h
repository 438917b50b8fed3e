// What the test programs of the module (filter, stream, decoder) share: the folders of
// the build, whole files, and counting in text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// The folder that holds the module, our host libraries and the programs.
// EN4_OUT_DIR names it; unset or empty, the build's own folder stands in.
std::string OutDir();
// The source tree: EN4_SOURCE_DIR, or the one this build was made from.
std::string SourceDir();
// A whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// How often `what` occurs in `text`, overlapping occurrences included.
std::size_t Count(std::string_view text, std::string_view what);

}  // namespace testsupport
