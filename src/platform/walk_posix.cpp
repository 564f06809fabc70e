#include "platform/walk_posix.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/facts_posix.h"
#include "platform/system_errors.h"

namespace bankpack::platform::posix {

namespace {

// As many links as the system itself follows in one name.
constexpr int kMaxLinks = 40;

// The components of `path` (only '/' separates them here), put in front of
// what is `left` to walk.
void PutInFront(const std::string& path, std::deque<std::string>& left)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    left.insert(left.begin(), parts.begin(), parts.end());
}

OwnedFd OpenWalkStart(bool absolute, const std::string& full_path)
{
    const int fd = open(absolute ? "/" : ".", kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowOnTheWay(errno, full_path);
    return OwnedFd(fd);
}

// Takes the link `part` of the place's folder, owned by `link_owner`, on the
// way: refused where another user planted it in a shared folder, and
// otherwise its target walked next, from the root where it is absolute.
void TakeLink(Place& place, const std::string& part, std::uint32_t link_owner,
              std::deque<std::string>& left, const std::string& full_path)
{
    if (!MayFollowLink(link_owner, FolderFacts(place.folder.get()), ThisRunner()))
        throw FileErrorFailure(EACCES, full_path);
    std::string target(PATH_MAX, '\0');
    const ssize_t length =
        readlinkat(place.folder.get(), part.c_str(), target.data(), target.size());
    if (length < 0) throw FileErrorFailure(errno, full_path);
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target.front() == '/') place.folder = OpenWalkStart(true, full_path);
    PutInFront(target, left);
}

}  // namespace

void ThrowOnTheWay(int error, const std::string& full_path)
{
    if (error == ENOENT || error == ENOTDIR)
        throw FileFailure(FailureKind::DirectoryNotFound, full_path);
    throw FileErrorFailure(error, full_path);
}

Place FindPlace(const std::string& path, bool follow_last, const std::string& full_path)
{
    std::deque<std::string> left;
    PutInFront(path, left);
    Place place{OpenWalkStart(!path.empty() && path.front() == '/', full_path), {}};
    for (int links = 0; !left.empty();) {
        const std::string part = std::move(left.front());
        left.pop_front();
        const bool last = left.empty();
        if (part.empty() || part == ".") {
            if (!last) continue;
            throw FileErrorFailure(EISDIR, full_path);  // the path names a folder
        }
        struct stat st;
        if (fstatat(place.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) ThrowOnTheWay(errno, full_path);
        } else if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            if (++links > kMaxLinks) throw FileErrorFailure(ELOOP, full_path);
            TakeLink(place, part, static_cast<std::uint32_t>(st.st_uid), left, full_path);
            continue;
        }
        if (last) {
            if (part == "..") throw FileErrorFailure(EISDIR, full_path);
            place.name = part;
            return place;
        }
        const int next = openat(place.folder.get(), part.c_str(),
                                kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) ThrowOnTheWay(errno == ELOOP ? ENOTDIR : errno, full_path);
        place.folder.reset(next);
    }
    throw FileErrorFailure(EISDIR, full_path);
}

}  // namespace bankpack::platform::posix
