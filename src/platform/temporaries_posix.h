#pragma once

#include <cerrno>
#include <string>

#include "failure.h"
#include "platform/fd_posix.h"
#include "platform/steps_posix.h"
#include "rules/path_rules.h"

// The files a run writes before they take a name of their own: without a
// name where the file system can make one, else under a hidden temporary
// name; their locks; and what killed runs left behind.

namespace bankpack::platform::posix {

// A failure to make or name a file in `folder_fd`. A folder removed under
// the run fails such calls with errors that would otherwise blame rights.
Failure FailureInFolder(int folder_fd, int error, const std::string& full_path);

// How often a fresh temporary name is tried before giving up.
constexpr int kNameAttempts = 100;

// Makes an entry under a fresh temporary name for `name` in `folder`: `make`
// tries one name and says whether it made it, with errno EEXIST where the
// name was taken, which alone sends it on to the next name.
template <typename Make>
std::string MakeUnderFreshTempName(int folder, const std::string& name,
                                   const std::string& full_path, Make make)
{
    for (int attempt = 0;; ++attempt) {
        std::string temp_name = TempNameFor(name, RandomTag(), NameUnits::Bytes);
        if (make(temp_name)) return temp_name;
        if (errno != EEXIST || attempt == kNameAttempts)
            throw FailureInFolder(folder, errno, full_path);
    }
}

// A file without a name in `folder`, where the file system can make one
// that can later be named; else none.
OwnedFd MakeUnnamed(const NameSteps& steps, int folder, int flags, unsigned mode,
                    const std::string& full_path);

// Takes the lock that tells every later run that a temporary file is in use.
// A file just made that another run holds was taken by it for abandoned
// (EWOULDBLOCK): that run removes the name. Any other failure ends the run.
bool LockTemporary(int fd, const std::string& full_path);

// Removes the hidden temporary files of `name` in `folder` that a killed
// run left behind (see IsAbandonedTemporary), and what it left under a name
// for an exchange (see JudgeLeftover), putting back a file that took the
// name and was traded out. A live run holds a lock on its own files for as
// long as they exist.
void RemoveAbandonedTemporaries(const NameSteps& steps, int folder, const std::string& name);

}  // namespace bankpack::platform::posix
