/*
 * Hands renames, hard links and unnamed files to the system calls through the virtual methods of
 * NameSteps, and builds two operations on top that take those steps as a parameter. Failures
 * travel as -1 with errno set, and that errno decides whether a weaker step is tried or the
 * failure goes back to the caller. It must therefore be read before another call can change it.
 */
#include "platform/steps_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace bankpack::platform::posix {

namespace {

// What a file system answers a step it does not take.
bool Unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// What a file system without hard links answers a link (exFAT and FAT say
// the operation is not permitted).
bool NoHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

#ifndef RENAME_NOREPLACE
constexpr unsigned RENAME_NOREPLACE = 1;
#endif
#ifndef RENAME_EXCHANGE
constexpr unsigned RENAME_EXCHANGE = 2;
#endif

}  // namespace

int NameSteps::Rename(int folder, const char* from, const char* to, unsigned flags) const
{
#ifdef __linux__
    return renameat2(folder, from, folder, to, flags);
#else
    // Dropping the flags would turn a rename that must not replace into one that does. ENOSYS
    // counts as unsupported, so RenameWithoutReplacing goes on to the hard link and ExchangeNames
    // answers Unsupported.
    if (flags != 0) {
        errno = ENOSYS;
        return -1;
    }
    return renameat(folder, from, folder, to);
#endif
}

int NameSteps::Link(int from_folder, const char* from, int to_folder, const char* to,
                    int flags) const
{
    return linkat(from_folder, from, to_folder, to, flags);
}

int NameSteps::MakeUnnamed(int folder, int flags, unsigned mode) const
{
#ifdef O_TMPFILE
    return openat(folder, ".", O_TMPFILE | flags, static_cast<mode_t>(mode));
#else
    (void)folder;
    (void)flags;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

const NameSteps& SystemSteps()
{
    static const NameSteps steps;
    return steps;
}

int RenameWithoutReplacing(const NameSteps& steps, int folder, const char* from, const char* to)
{
    if (steps.Rename(folder, from, to, RENAME_NOREPLACE) == 0) return 0;
    // A taken name gives EEXIST, which is not in that list, so it goes straight back to the
    // caller.
    if (!Unsupported(errno)) return -1;
    if (steps.Link(folder, from, folder, to, 0) == 0) {
        unlinkat(folder, from, 0);
        return 0;
    }
    if (!NoHardLinks(errno)) return -1;
    // The best step left: a look, then a plain rename.
    struct stat st;
    // Links are not followed, so even a dangling link under `to` counts as taking the name.
    if (fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    // Only ENOENT shows that the name is free; after any other error nothing is renamed.
    if (errno != ENOENT) return -1;
    return steps.Rename(folder, from, to, 0);
}

Exchange ExchangeNames(const NameSteps& steps, int folder, const char* a, const char* b)
{
    if (steps.Rename(folder, a, b, RENAME_EXCHANGE) == 0) return Exchange::Done;
    return Unsupported(errno) ? Exchange::Unsupported : Exchange::Failed;
}

}  // namespace bankpack::platform::posix
