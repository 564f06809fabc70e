#pragma once

#include <sys/stat.h>

#include <string>

#include "rules/file_rules.h"

// What the system reports about entries, folders and the user of the run,
// in the terms the file rules take.

namespace bankpack::platform::posix {

Runner ThisRunner();

FileIdentity IdentityOf(const struct stat& st);
Entry EntryOf(const struct stat& st);
Folder FolderOf(const struct stat& st);
// The folder open as `folder_fd`; a folder that cannot be asked counts as
// one with no rules of its own.
Folder FolderFacts(int folder_fd);

// Whether the file or folder open as `fd` may not be changed whatever its
// rights (immutable) or only added to (append-only), where the file system
// tells (FS_IOC_GETFLAGS on Linux).
bool Unchangeable(int fd);

// Whether the file (or folder) open as `fd` lies on a file system the
// kernel makes up as it is read (/proc, /sys and their kin).
bool MadeUpByKernel(int fd);

// What the file system of a regular file, open as `fd` or at `path` (its
// links followed), tells beyond stat: whether the kernel makes it up as it
// is read, or it is no file at all but the kernel's handle on a message
// queue or a namespace. Nothing for an entry of another kind.
void AddFileSystemFacts(Entry& entry, int fd);
void AddFileSystemFacts(Entry& entry, const char* path);

// The name that leads to the file open as `fd` through /proc.
std::string DescriptorPath(int fd);

// Whether this run's user may write the file open as `fd` (or, without
// /proc, the one at `name` in `folder`), as the system judges the user's
// rights.
bool WritableByRunner(int fd, int folder, const std::string& name);

}  // namespace bankpack::platform::posix
