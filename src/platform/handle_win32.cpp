/*
 * Moves bytes through open Windows handles and turns the system's error codes into return values
 * or thrown failures. Reads make one call each and may return fewer bytes than asked, so a caller
 * repeats them until 0; writes loop until nothing is left. ReadSome, the writes and Rewind share
 * the handle's own position, so their order matters.
 */
#include "platform/handle_win32.h"

#include <algorithm>

#include "platform/system_errors.h"

namespace bankpack::platform::win32 {

namespace {

// One call moves at most this much: the counts are 32-bit.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

}  // namespace

void CloseQuietly(HANDLE handle) noexcept
{
    // Only INVALID_HANDLE_VALUE means "none" here, which is what a released OwnedHandle holds; a
    // null handle would still reach CloseHandle.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

std::size_t ReadSome(HANDLE handle, std::span<std::uint8_t> into, const std::string& full_path)
{
    // Capped before the cast, so no size is cut to its low 32 bits. An empty `into` also gives 0,
    // just like the end.
    const DWORD wanted = static_cast<DWORD>(std::min(into.size(), kMostPerCall));
    DWORD got = 0;
    if (!ReadFile(handle, into.data(), wanted, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        throw FileErrorFailure(error, full_path);
    }
    return got;
}

std::size_t ReadSomeAt(HANDLE handle, std::uint64_t offset, std::span<std::uint8_t> into,
                       const std::string& full_path)
{
    // A read at a place of its own: the handle is not overlapped, so the
    // call waits for its bytes, and the handle's own place, which it moves,
    // is not used meanwhile.
    const DWORD wanted = static_cast<DWORD>(std::min(into.size(), kMostPerCall));
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, into.data(), wanted, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        throw FileErrorFailure(error, full_path);
    }
    return got;
}

void WriteAll(HANDLE handle, std::span<const std::uint8_t> bytes, const std::string& full_path)
{
    if (const DWORD error = TryWriteAll(handle, bytes); error != ERROR_SUCCESS)
        throw FileErrorFailure(error, full_path);
}

DWORD TryWriteAll(HANDLE handle, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), kMostPerCall));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), wanted, &written, nullptr)) return GetLastError();
        // Goes on after what was really written: 2.5 GiB takes at least three calls. On a failure,
        // earlier parts stay written.
        bytes = bytes.subspan(written);
    }
    return ERROR_SUCCESS;
}

bool AcceptsWrites(HANDLE handle)
{
    DWORD written = 0;
    return WriteFile(handle, "", 0, &written, nullptr) != 0;
}

void Rewind(HANDLE handle, const std::string& full_path)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN))
        throw FileErrorFailure(GetLastError(), full_path);
}

std::optional<SourceFile::Version> VersionOf(HANDLE handle, bool disk_only)
{
    BY_HANDLE_FILE_INFORMATION info;
    // `info` starts uninitialised and is read only once the query has succeeded.
    if ((disk_only && GetFileType(handle) != FILE_TYPE_DISK) ||
        !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return SourceFile::Version{
        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime)};
}

}  // namespace bankpack::platform::win32
