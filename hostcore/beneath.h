// A file reached beneath a folder by a path someone else named (en4 mcp's
// client), so that what is reached is beneath the folder whatever is
// swapped on the way: the folder is a descriptor, and no symbolic link is
// followed at any step. A path checked by name and opened by name again is
// open to a folder on the way being replaced by a link between the two;
// here such a link makes the open fail.
#pragma once

#include <string>

namespace hostcore {

// An O_PATH descriptor (close-on-exec) of what relative names beneath the
// folder dirFd, -1 with errno set otherwise. relative is a path of names
// below the folder: "." and empty names are passed over, none may be ".."
// and it is not absolute (EXDEV: it would lead out). No symbolic link is
// followed, on the way or at its end: one met fails with ELOOP. The kernel
// resolves it (openat2, RESOLVE_BENEATH with RESOLVE_NO_SYMLINKS); where
// it has no openat2 (before Linux 5.6, or under a filter that refuses the
// call) WalkPathBeneath does, with the same answers.
int OpenPathBeneath(int dirFd, const std::string& relative);

// The walk without openat2: one name at a time, each opened with openat and
// O_PATH | O_NOFOLLOW from the folder before it and looked at through its
// descriptor, so that a link or a file where a folder was is never gone
// through.
int WalkPathBeneath(int dirFd, const std::string& relative);

}  // namespace hostcore
