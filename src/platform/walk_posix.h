#pragma once

#include <fcntl.h>

#include <string>

#include "platform/fd_posix.h"

// The walk from a path to the place a file stands, one component at a time,
// with the rules on links applied to every link on the way.

namespace bankpack::platform::posix {

// The folder is only looked up in, never listed: search rights must do.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

// A folder on the way to a file, missing or no folder at all.
[[noreturn]] void ThrowOnTheWay(int error, const std::string& full_path);

// Where a file at a path finally stands: its folder, open, and its name there.
struct Place {
    OwnedFd folder;
    std::string name;
};

// Follows `path` one component at a time from the folder it starts in, as
// the system would, except that every link on the way (and the last
// component's own, where `follow_last`) must pass MayFollowLink: a link
// another user planted in a shared folder is refused wherever it stands.
// Each folder is opened relative to the one before it, so that no name
// looked at can be swapped for another on the way.
Place FindPlace(const std::string& path, bool follow_last, const std::string& full_path);

}  // namespace bankpack::platform::posix
