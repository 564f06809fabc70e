#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// bankunpack: gets the banks back out of packages and proves them and their
// pairs intact.

namespace bankpack {

// How a run of bankunpack ended; the value is the exit status. A run over
// several files ends with the highest status it met.
enum class UnpackStatus : int {
    AllIntact = 0,
    UsageError = 2,      // bad arguments, or an output that exists without --force
    PackageMissing = 3,  // a package missing or not a file, or one without its pair
    Damaged = 4,         // a damaged package, or a pair that does not belong together
};

// Where a run's lines go, one at a time.
using LineWriter = std::function<void(std::string_view)>;

// The work of a run over `files`: one line per package and one per pair to
// `write`, and the exit status. Where `expand_wildcards` (the system left
// them to the program), a `*` or `?` in a file argument's name is expanded
// over `files` first. A failure of a file operation leaves it as a thrown
// Failure.
UnpackStatus Unpack(const std::vector<std::string>& args, const platform::FileSystem& files,
                    const LineWriter& write, bool expand_wildcards = false);

// One run of bankunpack over the arguments that follow the program's name:
// the run over the system's files, its lines on standard output, and the key
// wait where a console window was opened for it alone. Returns the exit
// status.
UnpackStatus RunBankunpack(const std::vector<std::string>& args);

}  // namespace bankpack
