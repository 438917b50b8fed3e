/*
 * Turns the running executable's own folder into absolute paths for the module, plugins, shared
 * data and sample letter. ExecutableDir is the base of the built-in search: when it gives "", the
 * finders give "" or an empty list without trying anything. Each finder joins relative folders to
 * that base in a fixed order and returns the first regular file. LoadModule uses the search only
 * when its caller gives no path.
 */
#include "en4/locate.h"

#include <climits>
#include <cstdio>
#include <unistd.h>

#include <filesystem>

#include "convert/names.h"
#include "hostcore/entries.h"

#ifndef EN4_REL_LIBDIR
#define EN4_REL_LIBDIR "../lib"
#endif
#ifndef EN4_REL_PLUGINDIR
#define EN4_REL_PLUGINDIR "../lib/enable4"
#endif
#ifndef EN4_REL_SHARE
#define EN4_REL_SHARE "../share/enable4"
#endif
#ifndef EN4_REL_EXAMPLES
#define EN4_REL_EXAMPLES "../share/enable4/examples"
#endif

namespace en4 {


namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& p) {
    std::error_code ec;
    // The error_code form keeps a missing folder or a denied one from throwing: it counts as not
    // found and the search goes on.
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // added below.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return fs::path(buf).parent_path().string();
}

std::vector<std::string> ModuleCandidates() { return CandidatesFor(hostcore::kModuleFileName); }

std::vector<std::string> CandidatesFor(const char* fileName) {
    std::vector<std::string> out;
    const std::string dir = ExecutableDir();
    if (dir.empty()) return out;
    const fs::path base(dir);
    // Beside the program (the build tree), then the library folder of the
    // installed layout and the usual alternatives to it.
    for (const char* rel : {".", EN4_REL_LIBDIR, "../lib", "../lib64", "../lib/x86_64-linux-gnu"}) {
        // Normalized by text alone: from /opt/x/bin, "../lib" gives /opt/x/lib/NAME. With
        // EN4_REL_LIBDIR at its default the list names that folder twice, and the comparison below
        // keeps just the first.
        const std::string p = (base / rel / fileName).lexically_normal().string();
        bool seen = false;
        for (const std::string& q : out) seen = seen || q == p;
        if (!seen) out.push_back(p);
    }
    return out;
}

std::string FindModule() { return FindBesideModule(hostcore::kModuleFileName); }

std::string FindBesideModule(const char* fileName) {
    for (const std::string& p : CandidatesFor(fileName)) {
        if (Exists(p)) return p;
    }
    return "";
}

std::string FindPlugin(const char* fileName) {
    const std::string dir = ExecutableDir();
    if (dir.empty()) return "";
    for (const char* rel : {".", EN4_REL_PLUGINDIR}) {
        const std::string p = (fs::path(dir) / rel / fileName).lexically_normal().string();
        if (Exists(p)) return p;
    }
    // The last resort is the module's own candidate list, which also covers the lib64 and
    // multiarch folders.
    return FindBesideModule(fileName);
}

std::string FindShared(const char* fileName) {
    const std::string dir = ExecutableDir();
    if (dir.empty()) return "";
    const fs::path base(dir);
    for (const char* rel : {EN4_REL_SHARE, "../share/enable4"}) {
        const fs::path p = (base / rel / fileName).lexically_normal();
        if (Exists(p)) return p.string();
    }
    return "";
}

bool LoadModule(const char* who, const std::string& given, hostcore::LoadedModule& module) {
    // A given path is used as it stands: if it fails to load, no other candidate is tried.
    const std::string path = given.empty() ? FindModule() : given;
    if (path.empty()) {
        std::fprintf(stderr, "%s: cannot find the module %s; give its path with --module PATH\n", who,
                     hostcore::kModuleFileName);
        return false;
    }
    if (!module.Load(path)) {
        std::fprintf(stderr, "%s: cannot load the module: %s\n", who, convert::ShowName(module.error()).c_str());
        return false;
    }
    return true;
}

std::string FindBundledLetter() {
    const std::string dir = ExecutableDir();
    if (dir.empty()) return "";
    const fs::path base(dir);
    for (const char* rel : {EN4_REL_EXAMPLES, "../share/enable4/examples", "../../examples"}) {
        const fs::path p = (base / rel / "letter.ewp").lexically_normal();
        if (Exists(p)) return p.string();
    }
    return "";
}

}  // namespace en4
