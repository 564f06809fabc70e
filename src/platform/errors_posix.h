#pragma once

#include <string>

#include "platform/failure.h"

namespace bankpack::platform::posix {

// The failure for a file operation on `path` that failed with `error`
// (an errno value); the message names the file by `full_path`.
Failure FileErrorFailure(int error, const std::string& path, const std::string& full_path);

}  // namespace bankpack::platform::posix
