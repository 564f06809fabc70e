#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "unpacking/verdict.h"

namespace bankpack {

// Checks the package file at `package_path` as a package of `kind`. Given
// `source_path`, writes the package's source there as it is inflated, by
// `rules`: it replaces an earlier file whole once the package has proved
// intact, and a damaged package leaves nothing behind and the earlier file
// as it was. Only a regular file is read as a package, and finding out
// never waits. Memory stays a few MiB whatever the package's size. A file
// that cannot be read or written, and a package that another program opens
// for writing while it is read (where the system tells), throws Failure.
Verdict UnpackFile(PackageKind kind, const std::string& package_path,
                   const std::optional<std::string>& source_path,
                   const ReplacementRules& rules = {},
                   const platform::FileSystem& files = platform::SystemFiles());

}  // namespace bankpack
