#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "failure.h"

// What the Windows files share: the tool speaks UTF-8, the system UTF-16, and
// the system's error codes become the tool's failure kinds.

namespace bankpack::platform::win32 {

// UTF-8 to UTF-16 and back; text that is not valid on one side gets the
// replacement character, as the system's own conversion gives.
std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// The kind of failure a file operation that failed with `error` reports.
FailureKind KindOfError(DWORD error);

// Whether a write to standard output failed with `error` because nobody
// reads it any more: a pipe whose reader has gone tells so in several
// ways, depending on when and how it left.
bool ReaderHasGone(DWORD error);

// The system's text for `error` in UTF-8, line ends removed; empty when the
// system has none.
std::string SystemText(DWORD error);

}  // namespace bankpack::platform::win32
