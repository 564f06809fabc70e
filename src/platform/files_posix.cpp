#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/file_names.h"
#include "platform/platform.h"
#include "platform/signals_posix.h"
#include "platform/system_errors.h"

namespace bankpack::platform {

namespace {

int Fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

// Closes a descriptor whose close result tells nothing (a read-only source,
// a lock holder, a temporary file being abandoned).
void CloseQuietly(std::intptr_t handle)
{
    if (handle >= 0) close(Fd(handle));
}

// Opens `path` and takes an advisory lock on it without waiting. Unix has no
// share modes: flock locks stand in for them, seen by every program that
// asks with flock too.
int OpenLocked(const std::string& path, int flags, int lock, const std::string& full_path)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw FileErrorFailure(errno, full_path);
    if (flock(fd, lock | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        throw FileErrorFailure(error, full_path);
    }
    return fd;
}

std::string TempPathFor(const std::string& path)
{
    const std::filesystem::path package(path);
    const std::string name =
        TempNameFor(package.filename().string(), RandomTag(), NameUnits::Bytes);
    return (package.parent_path() / name).string();
}

}  // namespace

bool IsExistingFile(std::string_view path)
{
    if (!CouldNameAFile(path)) return false;
    struct stat st;
    if (stat(std::string(path).c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

std::string FullPath(std::string_view path)
{
    std::filesystem::path full(path);
    if (full.is_relative()) {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (!error) full = current / full;
    }
    return full.lexically_normal().string();
}

// ---- SourceFile -------------------------------------------------------------

SourceFile::SourceFile(const std::string& path) : handle_(-1), full_path_(FullPath(path))
{
    // Someone writing the bank now would hand us half a file.
    handle_ = OpenLocked(path, O_RDONLY, LOCK_SH, full_path_);
}

SourceFile::~SourceFile()
{
    CloseQuietly(handle_);
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), full_path_(std::move(other.full_path_))
{
}

std::optional<SourceFile::Version> SourceFile::VersionNow() const
{
    struct stat st;
    if (fstat(Fd(handle_), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Version{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::size_t SourceFile::Read(std::span<std::uint8_t> into)
{
    for (;;) {
        const ssize_t got = read(Fd(handle_), into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileErrorFailure(errno, full_path_);
    }
}

void SourceFile::Rewind()
{
    if (lseek(Fd(handle_), 0, SEEK_SET) != 0) throw FileErrorFailure(errno, full_path_);
}

// ---- PackageFile ------------------------------------------------------------

PackageFile::PackageFile(const std::string& path) : path_(path), full_path_(FullPath(path))
{
    // Find out whether the package may be replaced before any work is done:
    // a rename would replace a read-only or locked file without asking.
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileErrorFailure(EISDIR, full_path_);
        held_handle_ = OpenLocked(path, O_WRONLY | O_NONBLOCK, LOCK_EX, full_path_);
        mode = st.st_mode & 07777;
        keep_mode = true;
    } else if (errno != ENOENT) {
        throw FileErrorFailure(errno, full_path_);
    }

    const posix::DeferredInterrupts deferred;
    for (int attempt = 0;; ++attempt) {
        temp_path_ = TempPathFor(path);
        const int fd =
            open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            temp_handle_ = fd;
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            const int error = errno;
            CloseQuietly(std::exchange(held_handle_, -1));
            throw FileErrorFailure(error, full_path_);
        }
    }
    posix::RegisterTempFile(temp_path_.c_str());
    // The new package keeps the rights the old one had; umask only applies
    // to a package made for the first time.
    if (keep_mode) fchmod(Fd(temp_handle_), mode);
}

PackageFile::~PackageFile()
{
    if (!committed_) {
        CloseQuietly(temp_handle_);
        // Held back so that an interrupt can neither find the name gone but
        // still registered, nor leave it behind registered no more.
        const posix::DeferredInterrupts deferred;
        if (!temp_path_.empty()) unlink(temp_path_.c_str());
        posix::ForgetTempFile();
    }
    CloseQuietly(held_handle_);
}

void PackageFile::Write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(Fd(temp_handle_), bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EINTR) {
            throw FileErrorFailure(errno, full_path_);
        }
    }
}

void PackageFile::Commit()
{
    const int fd = Fd(std::exchange(temp_handle_, -1));
    if (close(fd) != 0) throw FileErrorFailure(errno, full_path_);
    const posix::DeferredInterrupts deferred;
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) throw FileErrorFailure(errno, full_path_);
    committed_ = true;
    posix::ForgetTempFile();
}

}  // namespace bankpack::platform
