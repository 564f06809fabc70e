#pragma once

// What a package must hold, worked out from its source alone, with zlib's
// own checksum and inflater rather than the code under test.

#include <gtest/gtest.h>

#include <cstdint>

#include "support/bytes.h"

namespace bankpack::test {

// The sound-bank package's bytes for the FSB bytes `fsb`: their length, then
// the bytes.
Bytes SoundBankPackage(const Bytes& fsb);

// The event package's bytes for the FEV bytes `fev`, packed after a sound
// bank of `fsb`: the body checksum, the body length, 1, the bank checksum,
// then the bytes.
Bytes EventPackage(const Bytes& fev, const Bytes& fsb);
// The same, given the bank checksum itself.
Bytes EventPackage(const Bytes& fev, std::uint32_t bank_checksum);

// Whether `file` is exactly one zlib stream (header 78 9C, nothing after
// its end) that inflates to `expected`.
::testing::AssertionResult IsPackage(const Bytes& file, const Bytes& expected);

}  // namespace bankpack::test
