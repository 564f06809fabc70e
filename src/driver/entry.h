#pragma once

#include <string>
#include <vector>

namespace bankpack {

// The exit status of a run that a failure ended.
inline constexpr int kFailureStatus = 1;

// One run of a program over the arguments that follow its name; returns the
// exit status of a run that no failure ended.
using RunFunction = int (*)(const std::vector<std::string>& args);

// The process entry of both programs: runs `run` over the arguments that
// follow the program's name, and reports a failure that leaves it, once, on
// standard error. Returns the exit status.
int RunProcess(const std::vector<std::string>& args, RunFunction run);

}  // namespace bankpack
