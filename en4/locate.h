// Where the host program finds what it needs beside itself: the module and
// the bundled samples, in the build tree and in the installed layout, found
// relative to the running executable (like a run-time search path).
#pragma once

#include <string>
#include <vector>

#include "hostcore/entries.h"

namespace en4 {

// The folder of the running executable ("" if unknown).
std::string ExecutableDir();

// Paths where the module may lie, in the order they are tried.
std::vector<std::string> ModuleCandidates();
// The same for another file installed beside the module (the office plugin).
std::vector<std::string> CandidatesFor(const char* fileName);
// The first candidate that exists, or "".
std::string FindModule();
std::string FindBesideModule(const char* fileName);
// en4's own plugins (office, serve): in the build tree beside the program;
// installed, in en4's folder below the library folder (<libdir>/enable4/),
// where no other program's linker looks for a shared library; beside the
// module as in earlier installs. "" when none is found.
std::string FindPlugin(const char* fileName);

// A file of en4's shared data (share/enable4 once installed, the build's
// share/enable4 in the build tree), or "" when none is found.
std::string FindShared(const char* fileName);

// Loads the module from given, or where FindModule finds it when given is
// empty. False when it cannot be found or loaded, told on standard error as
// "WHO: cannot …" with the fix.
bool LoadModule(const char* who, const std::string& given, hostcore::LoadedModule& module);

// The bundled letter, or "" when no copy is found.
std::string FindBundledLetter();

}  // namespace en4
