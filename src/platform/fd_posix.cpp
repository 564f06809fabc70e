#include "platform/fd_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_errors.h"

namespace bankpack::platform::posix {

void CloseQuietly(int fd) noexcept
{
    if (fd >= 0) close(fd);
}

std::size_t ReadSome(int fd, std::span<std::uint8_t> into, const std::string& full_path)
{
    for (;;) {
        const ssize_t got = read(fd, into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileErrorFailure(errno, full_path);
    }
}

std::size_t ReadSomeAt(int fd, std::uint64_t offset, std::span<std::uint8_t> into,
                       const std::string& full_path)
{
    for (;;) {
        const ssize_t got = pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileErrorFailure(errno, full_path);
    }
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& full_path)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EINTR) {
            throw FileErrorFailure(errno, full_path);
        }
    }
}

void Rewind(int fd, const std::string& full_path)
{
    if (lseek(fd, 0, SEEK_SET) != 0) throw FileErrorFailure(errno, full_path);
}

void StartWriteback(int fd, std::uint64_t from, std::uint64_t length) noexcept
{
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)from;
    (void)length;
#endif
}

void SyncToDisk(int fd, const std::string& full_path)
{
    while (fsync(fd) != 0)
        if (errno != EINTR) throw FileErrorFailure(errno, full_path);
}

namespace {

// A file system that keeps no entries of its own to sync (it says so with
// these) has nothing to wait for.
bool NothingToSync(int error)
{
    return error == EINVAL || error == EROFS || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

void SyncFolder(int folder_fd, int file_in_it, const std::string& full_path)
{
    // The folder is held only to look names up in; a sync needs it open.
    // One that may be searched but not read is synced through its file
    // system as a whole.
    OwnedFd folder(openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno != EACCES) throw FileErrorFailure(errno, full_path);
        if (syncfs(file_in_it) != 0 && !NothingToSync(errno))
            throw FileErrorFailure(errno, full_path);
        return;
    }
    while (fsync(folder.get()) != 0) {
        if (errno == EINTR) continue;
        if (NothingToSync(errno)) return;
        throw FileErrorFailure(errno, full_path);
    }
}

std::optional<SourceFile::Version> VersionOf(int fd, bool regular_only)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (regular_only && !S_ISREG(st.st_mode))) return std::nullopt;
    return SourceFile::Version{
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace bankpack::platform::posix
