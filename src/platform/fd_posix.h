#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/platform.h"

// Descriptors, owned and used: the one place the file layer reads, writes
// and looks at an open file's version, so that readers and writers agree on
// how an interrupted call, an end of file and a failure are told.

namespace bankpack::platform::posix {

// Closes a descriptor whose close result tells nothing (a file only read,
// a lock holder, a temporary file being abandoned).
void CloseQuietly(int fd) noexcept;

// A descriptor owned until it is handed on.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { CloseQuietly(fd_); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    void reset(int fd = -1) { CloseQuietly(std::exchange(fd_, fd)); }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Reads up to `into.size()` bytes; 0 at the end. A failure names `full_path`.
std::size_t ReadSome(int fd, std::span<std::uint8_t> into, const std::string& full_path);

// Reads up to `into.size()` bytes from byte `offset` on, leaving the
// descriptor's own place as it was; 0 at or past the end.
std::size_t ReadSomeAt(int fd, std::uint64_t offset, std::span<std::uint8_t> into,
                       const std::string& full_path);

// Writes all of `bytes`, however many calls that takes.
void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& full_path);

// Reads on from the first byte again.
void Rewind(int fd, const std::string& full_path);

// Asks the system to start writing `length` bytes from `from` of the file
// open as `fd` to disk now, without waiting for them, so that a sync at
// the end finds little left to write. Where it cannot, the sync does it all.
void StartWriteback(int fd, std::uint64_t from, std::uint64_t length) noexcept;

// Waits until the bytes, the size and the rights of the file open as `fd`
// are on disk: a power cut from then on cannot take them.
void SyncToDisk(int fd, const std::string& full_path);

// Waits until the entries of the folder open as `folder_fd` (a name given,
// renamed or removed) are on disk; where the folder may be searched but not
// read, by syncing the file system of `file_in_it` whole. A file system
// that keeps no such thing (it says so) has nothing to wait for.
void SyncFolder(int folder_fd, int file_in_it, const std::string& full_path);

// The size and time of the last change of the file open as `fd`; none
// where it is not a regular file, or `regular_only` is false and it cannot
// be asked.
std::optional<SourceFile::Version> VersionOf(int fd, bool regular_only);

}  // namespace bankpack::platform::posix
