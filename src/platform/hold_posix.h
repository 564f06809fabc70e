#pragma once

#include <string>

#include "platform/fd_posix.h"
#include "rules/file_rules.h"

// Holding what stands at a name while it is replaced, and asking the rules
// about it.

namespace bankpack::platform::posix {

// What stands at a name, as the rules see it, and the file held (for as long
// as the holder lives) where it is a regular file, so that no other program
// that asks with flock takes it up meanwhile.
struct Standing {
    Entry entry;
    Folder folder;
    OwnedFd held;
};

// Looks at the entry `name` of `folder`, not following a link there, and
// holds it where it is a regular file.
Standing Hold(int folder, const std::string& name, const std::string& full_path);

// Throws the failure the rules give what stands, if any.
void Refuse(const Standing& standing, const ReplacementRules& rules, const std::string& full_path);

}  // namespace bankpack::platform::posix
