#include "platform/hold_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/facts_posix.h"
#include "platform/system_errors.h"
#include "platform/temporaries_posix.h"

namespace bankpack::platform::posix {

Standing Hold(int folder, const std::string& name, const std::string& full_path)
{
    Standing standing;
    standing.folder = FolderFacts(folder);
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return standing;
        throw FailureInFolder(folder, errno, full_path);
    }
    standing.entry = EntryOf(st);
    if (standing.entry.kind != EntryKind::Regular) return standing;

    // Held the way a reader holds a file: looking at a file and holding it
    // is no write to it, so that a reader's lease on it stays unbroken. A
    // file that only its writers may open is opened so.
    constexpr int kHold = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = openat(folder, name.c_str(), O_RDONLY | kHold);
    if (fd < 0 && errno == EACCES) fd = openat(folder, name.c_str(), O_WRONLY | kHold);
    if (fd < 0) {
        // A writer's lease on it: another program is writing it.
        if (errno == EWOULDBLOCK) {
            standing.entry.in_use = true;
            return standing;
        }
        throw FileErrorFailure(errno, full_path);
    }
    standing.held.reset(fd);
    // Unix has no share modes: flock locks stand in for them, seen by every
    // program that asks with flock too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) throw FileErrorFailure(errno, full_path);
        standing.entry.in_use = true;
    }
    // What is held is what the rules apply to.
    if (fstat(fd, &st) != 0) throw FileErrorFailure(errno, full_path);
    const bool in_use = standing.entry.in_use;
    standing.entry = EntryOf(st);
    standing.entry.in_use = in_use;
    standing.entry.writable_by_runner = WritableByRunner(fd, folder, name);
    standing.entry.unchangeable = Unchangeable(fd);
    return standing;
}

void Refuse(const Standing& standing, const ReplacementRules& rules, const std::string& full_path)
{
    const Refusal refusal =
        ReplacementRefusal(standing.entry, standing.folder, ThisRunner(), rules);
    if (refusal != Refusal::None) throw RefusalFailure(refusal, full_path);
}

}  // namespace bankpack::platform::posix
