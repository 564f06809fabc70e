#pragma once

#include <string>
#include <vector>

// bankunpack: gets the banks back out of packages and proves them and their
// pairs intact.

namespace bankpack {

// How a run of bankunpack ended; the value is the exit status. A run over
// several files ends with the highest status it met.
enum class UnpackStatus : int {
    AllIntact = 0,
    UsageError = 2,  // bad arguments, or an output that exists without --force
    PackageMissing = 3,
    Damaged = 4,  // a damaged package, or a pair that does not belong together
};

// One run of bankunpack over the arguments that follow the program's name:
// prints one line per package and one per pair, and returns the exit status.
// A failure of a file or console operation leaves it as a thrown Failure.
UnpackStatus RunBankunpack(const std::vector<std::string>& args);

}  // namespace bankpack
