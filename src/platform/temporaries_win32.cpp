/*
 * Creates files under fresh temporary names, switches their deletion on close on or off, and
 * carries a security descriptor over to a new file. The creating itself is left to callbacks,
 * which report failure by an invalid handle and GetLastError; that code decides between another
 * attempt and giving up.
 */
#include "platform/temporaries_win32.h"

#include "platform/errors_win32.h"
#include "platform/system_errors.h"
#include "rules/path_rules.h"

namespace bankpack::platform::win32 {

namespace {

// How often a fresh temporary name is tried before giving up.
constexpr int kNameAttempts = 100;

}  // namespace

bool MarkForDeletion(HANDLE file, bool marked)
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

OwnedHandle CreateUnderFreshTempName(const std::wstring& file, std::wstring& made,
                                     const std::string& full_path,
                                     const std::function<HANDLE(const std::wstring&)>& create)
{
    // The colon covers a path relative to a drive: in "C:a.pak" it stands at 2, so the name starts
    // at 3 and "C:" stays in front of the temporary name. Without any separator the name starts at
    // 0.
    const std::size_t slash = file.find_last_of(L"\\/:");
    const std::size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
    const std::string name = Utf8(file.substr(name_start));
    for (int attempt = 0;; ++attempt) {
        std::wstring temp =
            file.substr(0, name_start) + Wide(TempNameFor(name, RandomTag(), NameUnits::Utf16));
        OwnedHandle created(create(temp));
        if (created.valid()) {
            made = std::move(temp);
            return created;
        }
        const DWORD error = GetLastError();
        // Attempts count from 0 to kNameAttempts inclusive, so the failure comes after 101 taken
        // names.
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
            attempt == kNameAttempts)
            throw FileErrorFailure(error, full_path);
    }
}

HANDLE CreateKeepingSecurity(const std::wstring& at, const std::vector<std::uint8_t>& security,
                             const CreateWithSecurity& create)
{
    if (security.empty()) return create(at, nullptr);
    std::vector<std::uint8_t> kept = security;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, kept.data(), FALSE};
    const HANDLE file = create(at, &attributes);
    // Any other error goes back with the handle, so the caller can still read its code.
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_INVALID_OWNER) return file;
    // The access control list alone, with the flags that say whether it
    // takes what its folder hands down; it points into `kept`.
    SECURITY_DESCRIPTOR alone;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    constexpr SECURITY_DESCRIPTOR_CONTROL kListFlags = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
    // `alone` starts empty and is given no owner, so the system assigns the default one. If any of
    // these calls fails, the file is made with default security instead.
    if (!InitializeSecurityDescriptor(&alone, SECURITY_DESCRIPTOR_REVISION) ||
        !GetSecurityDescriptorDacl(kept.data(), &present, &list, &defaulted) ||
        !SetSecurityDescriptorDacl(&alone, present, list, defaulted) ||
        !GetSecurityDescriptorControl(kept.data(), &control, &revision) ||
        !SetSecurityDescriptorControl(&alone, kListFlags, control & kListFlags))
        return create(at, nullptr);
    attributes.lpSecurityDescriptor = &alone;
    return create(at, &attributes);
}

}  // namespace bankpack::platform::win32
