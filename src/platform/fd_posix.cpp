#include "platform/fd_posix.h"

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

std::optional<SourceFile::Version> VersionOf(int fd, bool regular_only)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (regular_only && !S_ISREG(st.st_mode))) return std::nullopt;
    return SourceFile::Version{
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace bankpack::platform::posix
