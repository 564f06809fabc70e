#pragma once

#include "format/package_format.h"
#include "unpacking/package_inflater.h"
#include "unpacking/verdict.h"

// The rules a package must meet, checked as it is inflated:
// - a sound-bank package holds at least its 4-byte bank length, and exactly
//   that many bank bytes follow it;
// - an event package holds at least its 16-byte header, its body length is
//   the number of bytes from offset 8 to the end, its constant field is 1,
//   and its body checksum is the Adler-32 of those bytes.

namespace bankpack {

// Inflates the package that `inflater` reads and checks it as a package of
// `kind`, handing its source bytes to `sink` (when set) as they come. It
// stops where the header's length field says the package ends, so that a
// false length costs no more than the length itself. Damage is a verdict,
// not a failure: the sink may have had bytes of a package that then proves
// damaged.
Verdict CheckPackage(PackageKind kind, PackageInflater& inflater, const SourceSink& sink);

// An event package's header fields, and the damage they show before any
// body is read: a negative body length, or one that does not reach past
// the header. The full check and the list judge a header alike.
Verdict EventHeaderVerdict(const EventFields& fields);

}  // namespace bankpack
