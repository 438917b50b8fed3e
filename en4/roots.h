// The folders en4 mcp reads files under, and the one way into them. A path
// the client names is checked against the folders by its letters, then by
// its real path, and its file is opened once, beneath the folder's own
// descriptor (opened at start-up) by a walk that follows no symbolic link,
// and looked at through that descriptor before it is read. A folder on the
// way swapped for a link between the check and the open then makes the
// open fail: the file read is never one outside the folders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "hostcore/fd_file.h"

namespace en4 {

class Roots {
public:
    Roots() = default;
    ~Roots();
    Roots(const Roots&) = delete;
    Roots& operator=(const Roots&) = delete;

    // Adds a folder by its real path (realpath's), kept open until the end.
    // False, with why, when it cannot be opened or is no folder.
    bool Add(const std::string& real, std::string& why);
    bool empty() const { return roots_.empty(); }

    // What a given path names: its real path, the folder it is under and
    // the file's identity when it was looked at.
    struct Resolved {
        std::string real;
        std::string relative;  // real's names below the folder
        std::size_t root = 0;
        dev_t dev = 0;
        ino_t ino = 0;
    };

    // The path given (relative to the first folder unless absolute) resolved
    // and checked. False, with the client's message ("GIVEN: outside the
    // folders this server reads", "GIVEN: No such file or directory"), for
    // a path outside the folders or one that cannot be resolved.
    bool Resolve(const std::string& given, Resolved& out, std::string& message) const;

    // Opens for reading what Resolve found, as the folder's descriptor
    // reaches it now. False with why otherwise: outside when a link was met
    // on the way (why is then kOutsideRoots), a plain reason fit for
    // "GIVEN: reason" when it is no regular file, cannot be opened, or is
    // another file than the one resolved.
    bool Open(const Resolved& resolved, hostcore::FdFile& file, std::string& why, bool& outside) const;

private:
    struct Root {
        std::string real;
        int fd = -1;  // O_PATH
    };
    std::vector<Root> roots_;
};

// The refusal of a path outside the folders, after "GIVEN: ".
inline constexpr const char kOutsideRoots[] = "outside the folders this server reads";

}  // namespace en4
