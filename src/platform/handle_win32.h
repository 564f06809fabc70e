#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/platform.h"

// Handles, owned and used: the one place the file layer reads, writes and
// looks at an open file's version, so that readers and writers agree on how
// an end of file, a closed pipe and a failure are told.

namespace bankpack::platform::win32 {

void CloseQuietly(HANDLE handle) noexcept;

// A handle owned until it is handed on.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { CloseQuietly(handle_); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        CloseQuietly(std::exchange(handle_, handle));
    }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Reads up to `into.size()` bytes; 0 at the end, and where the writer of a
// pipe has closed it. A failure names `full_path`.
std::size_t ReadSome(HANDLE handle, std::span<std::uint8_t> into, const std::string& full_path);

// Reads up to `into.size()` bytes from byte `offset` on; 0 at or past the
// end.
std::size_t ReadSomeAt(HANDLE handle, std::uint64_t offset, std::span<std::uint8_t> into,
                       const std::string& full_path);

// Writes all of `bytes`, however many calls that takes. A failure names
// `full_path`.
void WriteAll(HANDLE handle, std::span<const std::uint8_t> bytes, const std::string& full_path);

// The same without a failure: the system's error where a write failed,
// else ERROR_SUCCESS. For standard output, where some errors only mean that
// nobody reads it.
DWORD TryWriteAll(HANDLE handle, std::span<const std::uint8_t> bytes);

// Whether the handle takes a write at all: an empty one.
bool AcceptsWrites(HANDLE handle);

// Reads on from the first byte again.
void Rewind(HANDLE handle, const std::string& full_path);

// The size and time of the last write of the file open as `handle`; none
// where it cannot be asked, or `disk_only` and it is no file on a disk.
std::optional<SourceFile::Version> VersionOf(HANDLE handle, bool disk_only);

}  // namespace bankpack::platform::win32
