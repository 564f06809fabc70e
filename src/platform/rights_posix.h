#pragma once

#include <string>

// What a replaced file keeps of the earlier one: its owner and group, its
// mode, and its access control list, so that replacing a file never gives
// anyone a right the earlier file did not, nor takes one away.

namespace bankpack::platform::posix {

// Gives the new file open as `to` the owner, group, mode and access ACL of
// the earlier file open as `from`, whose mode is `mode`, as far as the
// process may: root always keeps the owner, another user the group where it
// is one of theirs. An ACL the earlier file had is copied whole (its named
// users and groups, and its mask, which the group bits of the mode only
// stand for); one the earlier file had not, which the folder's default ACL
// gave the new file, is taken away. A failure to copy an ACL names
// `full_path`.
void KeepRights(int from, int to, unsigned mode, const std::string& full_path);

}  // namespace bankpack::platform::posix
