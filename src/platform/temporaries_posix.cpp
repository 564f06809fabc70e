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

OwnedFd MakeUnnamed(const NameSteps& steps, int folder, int flags, unsigned mode,
                    const std::string& full_path)
{
    OwnedFd file(steps.MakeUnnamed(folder, flags | O_CLOEXEC, mode));
    if (file.get() < 0 && !RefusesUnnamedFiles(errno))
        throw FailureInFolder(folder, errno, full_path);
    if (file.get() >= 0 && !CanBeNamed(file.get())) file.reset(-1);
    return file;
}

bool LockTemporary(int fd, const std::string& full_path)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) throw FileErrorFailure(errno, full_path);
    return false;
}

namespace {

// What stands under `name` in `folder`, not following a link, and whether
// a run holds it: a regular file is opened and its lock tried, and stays
// open (in `held`) for as long as it is looked at.
Entry LookAndTryLock(int folder, const char* name, OwnedFd& held)
{
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    Entry entry = EntryOf(st);
    if (entry.kind != EntryKind::Regular) return entry;
    held.reset(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat open_file;
    // What cannot be opened or asked cannot be told free: it counts as held.
    if (held.get() < 0 || fstat(held.get(), &open_file) != 0 ||
        IdentityOf(open_file) != entry.identity) {
        entry.in_use = true;
        return entry;
    }
    entry.in_use = flock(held.get(), LOCK_EX | LOCK_NB) != 0;
    return entry;
}

// Whether the entry under `name` in `folder` is still `identity`.
bool StillThere(int folder, const char* name, const FileIdentity& identity)
{
    struct stat st;
    return fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(st) == identity;
}

// A killed run's leftover under a name for an exchange (see JudgeLeftover).
void CleanUpExchange(const NameSteps& steps, int folder, const char* candidate,
                     const std::string& name)
{
    struct stat folder_st;
    if (fstat(folder, &folder_st) != 0) return;
    OwnedFd held_entry, held_at_name;
    const Entry entry = LookAndTryLock(folder, candidate, held_entry);
    const Entry at_name = LookAndTryLock(folder, name.c_str(), held_at_name);
    switch (JudgeLeftover(candidate, name, NameUnits::Bytes,
                          static_cast<std::uint64_t>(folder_st.st_dev), entry, at_name)) {
    case Leftover::Keep: return;
    case Leftover::Remove:
        // Only the file that was looked at, and locked where it is one.
        if (StillThere(folder, candidate, entry.identity)) unlinkat(folder, candidate, 0);
        return;
    case Leftover::PutBack:
        // The killed run's file, held here, trades back with what it
        // displaced, and then goes.
        if (!StillThere(folder, name.c_str(), at_name.identity) ||
            !StillThere(folder, candidate, entry.identity) ||
            ExchangeNames(steps, folder, candidate, name.c_str()) != Exchange::Done)
            return;
        if (StillThere(folder, candidate, at_name.identity)) unlinkat(folder, candidate, 0);
        return;
    }
}

}  // namespace

void RemoveAbandonedTemporaries(const NameSteps& steps, int folder, const std::string& name)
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
        if (ExchangeNameOf(found->d_name, name, NameUnits::Bytes)) {
            CleanUpExchange(steps, folder, found->d_name, name);
            continue;
        }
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
