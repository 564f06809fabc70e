#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "format/package_format.h"
#include "platform/platform.h"

// The two packagers: each streams its source into its package (the layouts
// are in format/package_format.h), and they share the bank checksum.

namespace bankpack {

namespace Program {

// The Adler-32 checksum of the bytes from `start` to the end; 1 for an empty
// range.
std::uint32_t Adler32(std::span<const std::uint8_t> buffer, std::int32_t start);

// Packs the FSB file at `fsb_path` into `bsb`, the sound-bank package's
// replacement, complete but not yet in its place, and records its bank
// checksum: the Adler-32 of the FSB bytes, which ties the event package
// packed next to this sound bank.
void CompressFSB(const std::string& fsb_path, platform::FileReplacement& bsb,
                 const platform::FileSystem& files = platform::SystemFiles());

// Packs the FEV file at `fev_path` into `bev`, the event package's
// replacement, complete but not yet in its place, carrying the bank
// checksum of the sound bank packed before it in this process (0 when there
// was none).
void CompressFEV(const std::string& fev_path, platform::FileReplacement& bev,
                 const platform::FileSystem& files = platform::SystemFiles());

}  // namespace Program

}  // namespace bankpack
