#pragma once

#include <optional>
#include <string>

#include "unpacking/verdict.h"

namespace bankpack {

// Checks the package file at `package_path` as a package of `kind`. Given
// `source_path`, writes the package's source there as it is inflated: it
// replaces an earlier file whole once the package has proved intact, and a
// damaged package leaves nothing behind and the earlier file as it was.
// Memory stays a few MiB whatever the package's size. A file that cannot be
// read or written throws Failure.
Verdict UnpackFile(PackageKind kind, const std::string& package_path,
                   const std::optional<std::string>& source_path);

}  // namespace bankpack
