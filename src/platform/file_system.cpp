// What every file system shares, whatever the system underneath.

#include "platform/platform.h"

namespace bankpack::platform {

void FileSystem::CommitPair(FileReplacement& first, FileReplacement& second) const
{
    // Both on disk first: a power cut between the two places finds them a
    // moment apart, not the time a sync takes.
    first.Flush();
    second.Flush();
    // No interrupt between the two: what the first displaced is kept until
    // both settle.
    const DeferredInterrupts deferred;
    first.Place();
    try {
        second.Place();
    } catch (...) {
        first.Undo();
        throw;
    }
    first.Settle();
    second.Settle();
}

}  // namespace bankpack::platform
