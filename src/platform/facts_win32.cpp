#include "platform/facts_win32.h"

#include "platform/errors_win32.h"

namespace bankpack::platform::win32 {

namespace {

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

std::wstring FinalComponent(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length, L'\0');
    }
}

std::vector<std::uint8_t> SecurityOf(HANDLE handle)
{
    constexpr SECURITY_INFORMATION kAsked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    std::vector<std::uint8_t> security(256);
    for (;;) {
        DWORD needed = 0;
        if (GetKernelObjectSecurity(handle, kAsked, security.data(),
                                    static_cast<DWORD>(security.size()), &needed)) {
            security.resize(GetSecurityDescriptorLength(security.data()));
            return security;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= security.size()) return {};
        security.resize(needed);
    }
}

std::uint32_t ModeOf(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

Entry EntryOf(HANDLE handle)
{
    Entry entry;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        // A pipe or a device has no such information.
        entry.kind = GetFileType(handle) == FILE_TYPE_DISK ? EntryKind::Other : EntryKind::Device;
        return entry;
    }
    entry.identity = IdentityOf(info);
    entry.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    entry.mode = ModeOf(info.dwFileAttributes);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::Folder;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.kind = EntryKind::Link;
    } else {
        entry.kind = GetFileType(handle) == FILE_TYPE_DISK ? EntryKind::Regular : EntryKind::Device;
    }
    return entry;
}

std::string PlaceText(const std::wstring& full_path)
{
    std::wstring upper(full_path.size(), L'\0');
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full_path.c_str(),
                                     static_cast<int>(full_path.size()), upper.data(),
                                     static_cast<int>(upper.size()), nullptr, nullptr, 0);
    upper.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return Utf8(length > 0 ? upper : full_path);
}

}  // namespace bankpack::platform::win32
