#pragma once

#include <functional>
#include <string>
#include <vector>

#include "failure.h"

// The frame both programs run in: the one place a failure is caught and
// reported, and the exit status.

namespace bankpack {

// The exit status of a run that a failure ended.
inline constexpr int kFailureStatus = 1;

using Arguments = std::vector<std::string>;

// The process entry of both programs: runs `run` over the arguments that
// follow the program's name and returns its exit status, or reports a
// failure that leaves it, once, on standard error, and returns
// kFailureStatus. `out_of_memory` is the report when memory runs out, which
// says what the program was doing.
int RunProcess(const Arguments& args, const std::function<int(const Arguments&)>& run,
               Failure (*out_of_memory)());

// The same for a program whose run ends in an outcome whose value is the
// exit status.
template <typename Outcome>
int RunProcess(const Arguments& args, Outcome (*run)(const Arguments&), Failure (*out_of_memory)())
{
    return RunProcess(
        args, [run](const Arguments& a) { return static_cast<int>(run(a)); }, out_of_memory);
}

}  // namespace bankpack
