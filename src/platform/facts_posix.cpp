#include "platform/facts_posix.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <cerrno>

namespace bankpack::platform::posix {

namespace {

EntryKind KindOf(mode_t mode)
{
    if (S_ISREG(mode)) return EntryKind::Regular;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISFIFO(mode)) return EntryKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::Device;
    if (S_ISSOCK(mode)) return EntryKind::Socket;
    return EntryKind::Other;
}

#ifdef __linux__
// The file systems whose files the kernel makes up as they are read: their
// sizes are made up too, and reading some (/proc/kmsg) waits for the kernel
// and takes away what it reads.
bool IsMadeUpByKernel(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0xf97cff8c:  // selinuxfs
    case 0x43415d53:  // smackfs
    case 0x65735543:  // fusectl
    case 0x42494e4d:  // binfmt_misc
    case 0x6165676c:  // pstore
    case 0xde5e81e4:  // efivarfs
        return true;
    default: return false;
    }
}

// The kernel's handles on what is no file, which stat shows as regular
// files: a message queue, a namespace.
EntryKind HandleKindOf(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x19800202: return EntryKind::MessageQueue;  // mqueue
    case 0x6e736673: return EntryKind::Namespace;     // nsfs
    default: return EntryKind::Regular;
    }
}

void AddFileSystemFacts(Entry& entry, const struct statfs& fs)
{
    entry.kind = HandleKindOf(fs);
    entry.made_up = IsMadeUpByKernel(fs);
}
#endif

}  // namespace

Runner ThisRunner()
{
    return {static_cast<std::uint32_t>(geteuid())};
}

FileIdentity IdentityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Entry EntryOf(const struct stat& st)
{
    Entry entry;
    entry.kind = KindOf(st.st_mode);
    entry.identity = IdentityOf(st);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.owner = static_cast<std::uint32_t>(st.st_uid);
    entry.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return entry;
}

Folder FolderOf(const struct stat& st)
{
    return {.sticky = (st.st_mode & S_ISVTX) != 0, .owner = static_cast<std::uint32_t>(st.st_uid)};
}

Folder FolderFacts(int folder_fd)
{
    struct stat st;
    if (fstat(folder_fd, &st) != 0) return {};
    Folder folder = FolderOf(st);
    // The folder is held only to look names up in; its attributes are asked
    // of it open. One that may be searched but not read cannot be asked.
    const int open_folder = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (open_folder >= 0) {
        folder.unchangeable = Unchangeable(open_folder);
        close(open_folder);
    }
    return folder;
}

bool Unchangeable(int fd)
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)fd;
    return false;
#endif
}

bool MadeUpByKernel(int fd)
{
#ifdef __linux__
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && IsMadeUpByKernel(fs);
#else
    (void)fd;
    return false;
#endif
}

void AddFileSystemFacts(Entry& entry, int fd)
{
#ifdef __linux__
    struct statfs fs;
    if (entry.kind == EntryKind::Regular && fstatfs(fd, &fs) == 0) AddFileSystemFacts(entry, fs);
#else
    (void)entry;
    (void)fd;
#endif
}

void AddFileSystemFacts(Entry& entry, const char* path)
{
#ifdef __linux__
    struct statfs fs;
    if (entry.kind == EntryKind::Regular && statfs(path, &fs) == 0) AddFileSystemFacts(entry, fs);
#else
    (void)entry;
    (void)path;
#endif
}

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool WritableByRunner(int fd, int folder, const std::string& name)
{
    return faccessat(AT_FDCWD, DescriptorPath(fd).c_str(), W_OK, AT_EACCESS) == 0 ||
           (errno == ENOENT && faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0);
}

}  // namespace bankpack::platform::posix
