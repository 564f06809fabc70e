#pragma once

#include <fcntl.h>

#include <string>

#include "platform/fd_posix.h"

// The walk from a path to the place a file stands, one component at a time,
// with the rule on links (MayFollowLink) applied to every link on the way.

namespace bankpack::platform::posix {

// The folder is only looked up in, never listed: search rights must do.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

// A folder on the way to a file, missing or no folder at all.
[[noreturn]] void ThrowOnTheWay(int error, const std::string& full_path);

// Where a file at a path finally stands: its folder, open, and its name
// there; or, where the path ends in a link the kernel makes up (in /proc,
// such as /dev/stdin's /proc/self/fd/0), the file itself, `reached`, open
// only to be looked at: such a link leads to a file by what the kernel
// knows of it, not by a name in a folder.
struct Place {
    OwnedFd folder;
    std::string name;
    OwnedFd reached;
};

// Follows `path` one component at a time from the folder it starts in, as
// the system would, except that every link on the way (and the last
// component's own, where `follow_last`) must pass MayFollowLink once what
// it leads to is known: a link whose maker would gain by it is refused
// (AccessDenied naming the link, as far as the path as given names it),
// wherever it stands. Each folder is opened relative to the one before it,
// so that no name looked at can be swapped for another on the way. A path
// that ends in a link the kernel makes up is refused as not a file: no
// temporary file can be made beside what it leads to.
Place FindPlace(const std::string& path, bool follow_last, const std::string& full_path);

// As FindPlace with every link followed, where a path that ends in a link
// the kernel makes up gives the file it leads to (see Place::reached): for
// files that are read, and for telling where a name leads.
Place FindFile(const std::string& path, const std::string& full_path);

}  // namespace bankpack::platform::posix
