#pragma once

#include <string>

#include "failure.h"
#include "rules/file_rules.h"

// How the system's error codes become the tool's failures. One
// implementation per system (errors_posix.cpp, errors_win32.cpp), used only
// inside the platform layer.

namespace bankpack::platform {

// A file operation on `full_path` failed with the system's error `code`
// (errno, or GetLastError on Windows).
Failure FileErrorFailure(long code, const std::string& full_path);

// The failure for a file at `full_path` that the rules refuse to replace:
// the kind the rules give it (FailureKindOf), with the system's own text
// where that kind quotes one. `refusal` is not None.
Failure RefusalFailure(Refusal refusal, const std::string& full_path);

// A write to standard output failed with the system's error `code`.
Failure OutputErrorFailure(long code);

}  // namespace bankpack::platform
