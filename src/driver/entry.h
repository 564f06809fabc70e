#pragma once

#include <string>
#include <vector>

namespace bankpack {

// The exit status of a run that a failure ended.
inline constexpr int kFailureStatus = 1;

// The process entry: runs the tool over the arguments that follow the
// program's name, and reports a failure that leaves it, once, on standard
// error. Returns the exit status.
int RunProcess(const std::vector<std::string>& args);

}  // namespace bankpack
