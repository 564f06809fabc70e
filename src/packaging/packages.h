#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

// The two package formats. All integers are 4 bytes, least significant first.
//
// Sound-bank package (.bsb), N + 4 bytes:
//   0  bank length N (signed)
//   4  the N bytes of the FSB file
//
// Event package (.bev), M + 16 bytes:
//   0  body checksum: Adler-32 of bytes 8 to the end
//   4  body length M + 8 (signed)
//   8  the constant 1 (signed)
//  12  bank checksum: Adler-32 of the FSB bytes packed just before
//  16  the M bytes of the FEV file

namespace bankpack {

// The most bytes a package may hold: its lengths are signed 32-bit counts,
// so a package stays below 2^31 bytes.
inline constexpr std::size_t kMaxPackageSize = 0x7FFFFFFF;

inline constexpr std::size_t kSoundBankHeaderSize = 4;
inline constexpr std::size_t kEventHeaderSize = 16;

// The headers of packages whose data are streamed behind them: the
// sound-bank header of a bank of `bank_length` bytes, and the event header
// of `event_length` bytes of event data whose own Adler-32 is `event_adler`
// (the body checksum follows from it without a second look at the data).
std::array<std::uint8_t, kSoundBankHeaderSize> SoundBankHeader(std::uint32_t bank_length);
std::array<std::uint8_t, kEventHeaderSize> EventHeader(std::uint32_t event_length,
                                                       std::uint32_t event_adler,
                                                       std::uint32_t bank_checksum);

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
