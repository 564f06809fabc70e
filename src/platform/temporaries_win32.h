#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/handle_win32.h"

// The files a run writes before they take a name of their own: hidden,
// under a fresh temporary name, and marked for the system to delete.

namespace bankpack::platform::win32 {

// Whether the system removes the file when its last handle closes, however
// the process ends: even when Task Manager ends it.
bool MarkForDeletion(HANDLE file, bool marked);

// Creates a file under a fresh temporary name beside `file` (see
// TempNameFor) with `create`, trying the next name only where one was taken.
// Returns the file, and its path in `made`.
OwnedHandle CreateUnderFreshTempName(const std::wstring& file, std::wstring& made,
                                     const std::string& full_path,
                                     const std::function<HANDLE(const std::wstring&)>& create);

// Creates a file at `at` through `create` (CreateFileW with CREATE_NEW and
// the security attributes it is handed) with the owner and access control
// list of the self-relative security descriptor `security`, as the file it
// replaces had them; with the folder's defaults where `security` is empty.
// Only an administrator may give a file to another user: where the owner is
// refused, the file is made with the access control list alone, and
// belongs to this run's user.
using CreateWithSecurity = std::function<HANDLE(const std::wstring& at, SECURITY_ATTRIBUTES*)>;
HANDLE CreateKeepingSecurity(const std::wstring& at, const std::vector<std::uint8_t>& security,
                             const CreateWithSecurity& create);

}  // namespace bankpack::platform::win32
