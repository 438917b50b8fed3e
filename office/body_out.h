// Where the ODF writer's body goes as it is written, a piece at a time:
// a spool for the flat file, the package's deflater for a package.
#pragma once

#include <string_view>

namespace office {

class BodyOut {
public:
    virtual ~BodyOut() = default;
    // The next piece of the body; the bytes are copied before it returns.
    virtual void Append(std::string_view piece) = 0;
};

}  // namespace office
