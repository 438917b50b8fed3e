// Where the ODF writer's body goes as it is written, a piece at a time:
// a spool for the flat file, the package's deflater for a package.
#pragma once

#include <string_view>

#include "convert/spool.h"

namespace office {

class BodyOut {
public:
    virtual ~BodyOut() = default;
    // The next piece of the body; the bytes are copied before it returns.
    virtual void Append(std::string_view piece) = 0;
};

// A body that waits in a spool until the styles before it are known: the
// flat file's, and the page's package, which it zips itself.
class SpooledBody final : public BodyOut {
public:
    void Append(std::string_view piece) override { spool.Append(piece); }
    convert::Spool spool;
};

}  // namespace office
