#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "unpacking/verdict.h"

// What a package's first bytes tell, for a quick list: its header, read by
// inflating only as far as that, as `xz -l` reads a file's index rather
// than its data. Whether the rest is intact only a full check proves.

namespace bankpack {

struct PackageHead {
    // Damage met in the first bytes (the stream's start, the header's
    // fields), else none; the header's fields as CheckPackage reports them.
    Verdict verdict;
    std::uint64_t file_size = 0;    // the package file's
    std::uint64_t source_size = 0;  // what the header says its bank or event bytes are
};

// Reads the head of the package file at `package_path`, a package of
// `kind`, a few KiB at a time. Only a regular file is read, and finding out
// never waits; a file that cannot be read throws Failure.
PackageHead ReadPackageHead(PackageKind kind, const std::string& package_path,
                            const platform::FileSystem& files);

}  // namespace bankpack
