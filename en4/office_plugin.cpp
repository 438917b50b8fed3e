/*
 * Finds the plugin library, loads it, and asks its one entry function for a table of modes to add
 * to the caller's. The handle stays open until destruction, because the table lives inside the
 * library.
 */
#include "en4/office_plugin.h"

#include <dlfcn.h>

#include "en4/locate.h"
#include "office/plugin.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

namespace en4 {

using namespace convert;

OfficePlugin::~OfficePlugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool OfficePlugin::AddModes(ModeTable& modes, std::string& error) {
    const std::string path = FindPlugin(kOfficePluginFileName);
    if (path.empty()) {
        error = std::string(kOfficePluginFileName) + " is not installed in en4's plugin folder";
        return false;
    }
    // RTLD_LOCAL: the conversion core the plugin carries stays its own.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot be loaded";
        return false;
    }
    const auto entry = reinterpret_cast<En4OfficeModesFn>(dlsym(handle_, EN4_OFFICE_PLUGIN_ENTRY));
    std::size_t count = 0;
    // A library without the entry symbol and an entry that answers null to this version string end
    // in the same error; count is read only once a table came back.
    const ModeInfo* table = entry != nullptr ? entry(EN4_VERSION, &count) : nullptr;
    if (table == nullptr) {
        error = path + " is not the office plugin of en4 " EN4_VERSION;
        return false;
    }
    modes.Add(std::span<const ModeInfo>(table, count));
    return true;
}

}  // namespace en4
