#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/package_format.h"
#include "platform/platform.h"

// The two packagers: each streams its source into its package (the layouts
// are in format/package_format.h), and they share the bank checksum.

namespace bankpack {

namespace Program {

// The Adler-32 checksum of the bytes from `start` to the end; 1 for an empty
// range.
std::uint32_t Adler32(std::span<const std::uint8_t> buffer, std::int32_t start);

// Packs the FSB file at `fsb_path` into the sound-bank package at
// `bsb_path`, and records its bank checksum: the Adler-32 of the FSB bytes,
// which ties the event package packed next to this sound bank. The package
// is never one of the files to `keep` (the pair's files), however its name
// leads there: such a package is refused with AccessDenied, now or at the
// end.
void CompressFSB(const std::string& fsb_path, const std::string& bsb_path,
                 const std::vector<FileIdentity>& keep = {});

// Packs the FEV file at `fev_path` into the event package at `bev_path`,
// carrying the bank checksum of the sound bank packed before it in this
// process (0 when there was none); never into one of the files to `keep`
// (the pair's files and the sound-bank package).
void CompressFEV(const std::string& fev_path, const std::string& bev_path,
                 const std::vector<FileIdentity>& keep = {});

}  // namespace Program

}  // namespace bankpack
