/*
 * Turns Windows error codes into failures to report, and converts text between UTF-8 and UTF-16. A
 * file error's code is first sorted into a kind, and the system's message is fetched as UTF-16 and
 * converted to UTF-8 for the general kind. Refusals get their kind from FailureKindOf instead, and
 * output errors skip the sorting. Nothing here reads GetLastError, so a caller has to save the
 * code before another system call replaces it.
 */
#include "platform/errors_win32.h"
#include "platform/system_errors.h"

namespace bankpack::platform::win32 {

std::wstring Wide(std::string_view text)
{
    // The conversion call rejects a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills. With an explicit length no terminator is
    // counted: the two bytes C3 A9 give a length of 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(std::wstring_view text)
{
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

FailureKind KindOfError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return FailureKind::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return FailureKind::DirectoryNotFound;
    case ERROR_ACCESS_DENIED: return FailureKind::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return FailureKind::FileInUse;
    case ERROR_FILENAME_EXCED_RANGE: return FailureKind::PathTooLong;
    default: return FailureKind::FileError;
    }
}

bool ReaderHasGone(DWORD error)
{
    switch (error) {
    case ERROR_NO_DATA:             // the pipe is closed: its reader left before the write
    case ERROR_BROKEN_PIPE:         // its reader closed it while the write waited
    case ERROR_PIPE_NOT_CONNECTED:  // its reader disconnected
        return true;
    default: return false;
    }
}

std::string SystemText(DWORD error)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores its own allocation in `buffer`, hence the cast of its
    // address; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as they
    // are, since no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    // A code without a system message leaves `text` empty, and so the result.
    return Utf8(text);
}

}  // namespace bankpack::platform::win32

namespace bankpack::platform {

Failure FileErrorFailure(long code, const std::string& full_path)
{
    const auto error = static_cast<DWORD>(code);
    const FailureKind kind = win32::KindOfError(error);
    // Only the general kind quotes the system; the others have fixed texts.
    const std::string text =
        kind == FailureKind::FileError ? win32::SystemText(error) : std::string();
    return FileFailure(kind, full_path, text, code);
}

Failure RefusalFailure(Refusal refusal, const std::string& full_path)
{
    // The system's own words for a name that is taken; the other kinds have
    // fixed texts.
    const DWORD error = refusal == Refusal::Exists ? ERROR_FILE_EXISTS : 0;
    // Refusals other than Exists carry code 0 and no system text.
    return FileFailure(FailureKindOf(refusal), full_path,
                       error != 0 ? win32::SystemText(error) : std::string(), error);
}

Failure OutputErrorFailure(long code)
{
    return OutputFailure(win32::SystemText(static_cast<DWORD>(code)), code);
}

}  // namespace bankpack::platform
