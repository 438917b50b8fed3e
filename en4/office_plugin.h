// The office modes (odt, fodt, raw) come from a plugin beside the module,
// loaded only when one of them is asked for: the other modes never load
// librevenge or libzip.
#pragma once

#include <string>

#include "convert/convert.h"

namespace en4 {

class OfficePlugin {
public:
    OfficePlugin() = default;
    ~OfficePlugin();
    OfficePlugin(const OfficePlugin&) = delete;
    OfficePlugin& operator=(const OfficePlugin&) = delete;

    // Loads the plugin and adds its modes to modes; false with error set
    // when it cannot be found or loaded, or is of another version. The modes
    // live as long as this object.
    bool AddModes(convert::ModeTable& modes, std::string& error);

private:
    void* handle_ = nullptr;
};

}  // namespace en4
