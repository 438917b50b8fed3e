// An ODF package: a zip archive of members, written with libzip. The
// archive is made in a spool (libzip goes back to finish each member's
// header, which a pipe cannot take) and then copied to the output, so that
// neither a member nor the archive is ever whole in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/output.h"
#include "convert/spool.h"

namespace office {

struct PackageMember {
    std::string name;
    std::string head;             // its bytes: head, then body's, then tail
    convert::Spool* body = nullptr;  // may be null
    std::string tail;
    bool stored = false;          // kept uncompressed
};

// Zips the members, in their order, into out; false with error set when
// libzip or a spool fails. Every member carries time (seconds since 1970,
// taken in UTC), so the same members and time give the same bytes.
bool WritePackage(const std::vector<PackageMember>& members, std::int64_t time, convert::Output& out,
                  std::string& error);

}  // namespace office
