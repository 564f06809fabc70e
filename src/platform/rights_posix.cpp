#include "platform/rights_posix.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/system_errors.h"

namespace bankpack::platform::posix {

namespace {

// The access ACL as Linux keeps it, in the form the system reads and
// writes, whatever the entries.
constexpr const char* kAccessList = "system.posix_acl_access";

// Whether an error of the xattr calls says the file system keeps no ACLs.
bool KeepsNoLists(int error)
{
    return error == ENOTSUP || error == ENOSYS;
}

// The access ACL of the file open as `fd`; empty where it has none or its
// file system keeps none.
std::vector<char> AccessListOf(int fd, const std::string& full_path)
{
    for (;;) {
        const ssize_t size = fgetxattr(fd, kAccessList, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || KeepsNoLists(errno)) return {};
            throw FileErrorFailure(errno, full_path);
        }
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(fd, kAccessList, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            return list;
        }
        if (errno != ERANGE) throw FileErrorFailure(errno, full_path);  // grew meanwhile: again
    }
}

}  // namespace

void KeepRights(int from, int to, unsigned mode, const std::string& full_path)
{
    // In this order, as a change of owner clears the set-ID bits.
    struct stat earlier;
    const bool known = fstat(from, &earlier) == 0;
    const gid_t group = known ? earlier.st_gid : static_cast<gid_t>(-1);
    const uid_t owner = known ? earlier.st_uid : static_cast<uid_t>(-1);
    if (fchown(to, owner, group) != 0 && fchown(to, static_cast<uid_t>(-1), group) != 0) {
        // The process's own owner and group stand.
    }
    // The mode first: with an ACL, its group bits set the mask, which the
    // ACL copied after sets exactly as it was.
    fchmod(to, static_cast<mode_t>(mode));
    const std::vector<char> list = AccessListOf(from, full_path);
    if (!list.empty()) {
        if (fsetxattr(to, kAccessList, list.data(), list.size(), 0) != 0 && !KeepsNoLists(errno))
            throw FileErrorFailure(errno, full_path);
        return;
    }
    // None before: none now, whatever the folder's default gave, and the
    // mode as it was.
    if (fremovexattr(to, kAccessList) == 0) {
        fchmod(to, static_cast<mode_t>(mode));
    } else if (errno != ENODATA && !KeepsNoLists(errno)) {
        throw FileErrorFailure(errno, full_path);
    }
}

}  // namespace bankpack::platform::posix
