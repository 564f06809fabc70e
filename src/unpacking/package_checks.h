#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "unpacking/package_inflater.h"
#include "unpacking/verdict.h"

// The rules a package must meet, checked as it is inflated:
// - a sound-bank package holds at least its 4-byte bank length, and exactly
//   that many bank bytes follow it;
// - an event package holds at least its 16-byte header, its body length is
//   the number of bytes from offset 8 to the end, its constant field is 1,
//   and its body checksum is the Adler-32 of those bytes.

namespace bankpack {

// Receives a package's source bytes (the FSB or FEV bytes) in order, as they
// are inflated. May throw: a failed write ends the check.
using SourceSink = std::function<void(std::span<const std::uint8_t>)>;

// Inflates the package that `inflater` reads and checks it as a package of
// `kind`, handing its source bytes to `sink` (when set) as they come. It
// stops where the header's length field says the package ends, so that a
// false length costs no more than the length itself. Damage is a verdict,
// not a failure: the sink may have had bytes of a package that then proves
// damaged.
Verdict CheckPackage(PackageKind kind, PackageInflater& inflater, const SourceSink& sink);

// Reads a package file from its start, anew at each call.
using PackageReader = std::function<ReadSome()>;
// Called before the package is checked again from its start: the bytes the
// sink had are void, and come again.
using SinkRestart = std::function<void()>;

// Checks the package as CheckPackage does, inflated by ISA-L; where that
// finds damage, the package is checked again from its start with zlib,
// whose verdict and bytes count. So a package's verdict is always what zlib
// makes of it (see InflateEngine), and an intact one costs a single fast
// pass; only a damaged one is inflated twice, as far as its length allows.
Verdict CheckPackageFile(PackageKind kind, const PackageReader& open, const SourceSink& sink,
                         const SinkRestart& restart);

}  // namespace bankpack
