#pragma once

#include <string>

// The steps that give a file a name, which not every file system takes: a
// rename that never replaces (RENAME_NOREPLACE), two names trading their
// files at once (RENAME_EXCHANGE), a hard link, and a file made without a
// name (O_TMPFILE). exFAT and FAT through FUSE take none of them; ext4
// through FUSE neither the exchange nor files without a name. Behind this
// seam, so that the file layer can be run over a file system that lacks
// each; the file layer falls back to the best step there is.

namespace bankpack::platform::posix {

class NameSteps {
public:
    virtual ~NameSteps() = default;
    // renameat2 within `folder` with `flags` (0, RENAME_NOREPLACE or
    // RENAME_EXCHANGE): 0, or -1 with errno set.
    virtual int Rename(int folder, const char* from, const char* to, unsigned flags) const;
    // linkat: 0, or -1 with errno set.
    virtual int Link(int from_folder, const char* from, int to_folder, const char* to,
                     int flags) const;
    // A file without a name in `folder` (openat with O_TMPFILE): a
    // descriptor, or -1 with errno set.
    virtual int MakeUnnamed(int folder, int flags, unsigned mode) const;
};

// The steps as the system takes them.
const NameSteps& SystemSteps();

// Renames `from` to `to` in `folder` unless `to` exists (then -1 with errno
// EEXIST): by a rename that cannot replace; where the file system has none,
// by a hard link, which never replaces, and the old name's removal; where
// it has neither, by a look at `to` and a plain rename, which replaces a
// file that takes the name in the moment between.
int RenameWithoutReplacing(const NameSteps& steps, int folder, const char* from, const char* to);

enum class Exchange { Done, Unsupported, Failed };

// Lets two names of `folder` trade their entries at once.
Exchange ExchangeNames(const NameSteps& steps, int folder, const char* a, const char* b);

}  // namespace bankpack::platform::posix
