#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rules/file_rules.h"

// What the system reports about files and names, in the terms the file
// rules take.

namespace bankpack::platform::win32 {

std::wstring FinalComponent(const std::wstring& path);

// The path of the file `handle` is open on, all links followed, or empty
// where the system cannot tell.
std::wstring FinalPath(HANDLE handle);

// The owner and the access control list of the file open as `handle` (a
// handle opened for writing may read them), as a self-relative security
// descriptor; empty where the system does not tell.
std::vector<std::uint8_t> SecurityOf(HANDLE handle);

// Windows keeps no permission bits: the read-only attribute stands for
// "nobody may write it".
std::uint32_t ModeOf(DWORD attributes);

// What the system reports about the file open as `handle`.
Entry EntryOf(HANDLE handle);

// The same text for two spellings of one full path: Windows' names ignore
// case.
std::string PlaceText(const std::wstring& full_path);

}  // namespace bankpack::platform::win32
