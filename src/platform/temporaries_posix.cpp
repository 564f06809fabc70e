#include "platform/temporaries_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/facts_posix.h"
#include "platform/system_errors.h"
#include "rules/file_rules.h"

namespace bankpack::platform::posix {

namespace {

// Whether the file system cannot make files without a name, so that a named
// temporary file has to do: it does not know the flag, or ignores it.
bool RefusesUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file is given its name through its descriptor's entry in /proc,
// which must be there and lead to it.
bool CanBeNamed(int fd)
{
    struct stat by_name, open_file;
    return stat(DescriptorPath(fd).c_str(), &by_name) == 0 && fstat(fd, &open_file) == 0 &&
           IdentityOf(by_name) == IdentityOf(open_file);
}

}  // namespace

Failure FailureInFolder(int folder_fd, int error, const std::string& full_path)
{
    struct stat folder;
    if (fstat(folder_fd, &folder) == 0 && folder.st_nlink == 0)
        return FileFailure(FailureKind::DirectoryNotFound, full_path);
    return FileErrorFailure(error, full_path);
}

OwnedFd MakeUnnamed(int folder, int flags, unsigned mode, const std::string& full_path)
{
    OwnedFd file;
#ifdef O_TMPFILE
    file.reset(openat(folder, ".", O_TMPFILE | flags | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.get() < 0 && !RefusesUnnamedFiles(errno))
        throw FailureInFolder(folder, errno, full_path);
    if (file.get() >= 0 && !CanBeNamed(file.get())) file.reset(-1);
#else
    (void)folder;
    (void)flags;
    (void)mode;
    (void)full_path;
#endif
    return file;
}

bool LockTemporary(int fd, const std::string& full_path)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) throw FileErrorFailure(errno, full_path);
    return false;
}

void RemoveAbandonedTemporaries(int folder, const std::string& name)
{
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;  // a folder that may be searched but not listed
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    const Runner runner = ThisRunner();
    while (const dirent* found = readdir(entries)) {
        if (!IsTempNameFor(found->d_name, name, NameUnits::Bytes)) continue;
        OwnedFd temp(openat(folder, found->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat open_file, by_name;
        if (temp.get() < 0 || fstat(temp.get(), &open_file) != 0) continue;
        Entry entry = EntryOf(open_file);
        entry.in_use = flock(temp.get(), LOCK_EX | LOCK_NB) != 0;
        // Only the file that was looked at and locked.
        if (!IsAbandonedTemporary(found->d_name, name, NameUnits::Bytes, entry, runner) ||
            fstatat(folder, found->d_name, &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
            IdentityOf(by_name) != entry.identity)
            continue;
        unlinkat(folder, found->d_name, 0);
    }
    closedir(entries);
}

}  // namespace bankpack::platform::posix
