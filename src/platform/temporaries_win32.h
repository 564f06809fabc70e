#pragma once

#include <windows.h>

#include <functional>
#include <string>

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

}  // namespace bankpack::platform::win32
