#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The package format, in one place for both directions: what bankpack
// writes and bankunpack reads. All integers are 4 bytes, least significant
// first, whatever the machine's byte order.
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
//
// Each package file is one zlib stream of these bytes (see docs/format.md).

namespace bankpack {

enum class PackageKind {
    SoundBank,  // .bsb, made from an FSB file
    Events,     // .bev, made from an FEV file
};

// The most bytes a package may hold: its lengths are signed 32-bit counts,
// so a package stays below 2^31 bytes.
inline constexpr std::size_t kMaxPackageSize = 0x7FFFFFFF;

inline constexpr std::size_t kSoundBankHeaderSize = 4;
inline constexpr std::size_t kEventHeaderSize = 16;
// An event package's body, which its checksum and length describe, starts
// behind them.
inline constexpr std::size_t kEventBodyStart = 8;
// The value of an event package's constant field.
inline constexpr std::int32_t kEventConstant = 1;

// The most source bytes a package of `kind` holds.
constexpr std::size_t MaxSourceSize(PackageKind kind)
{
    return kMaxPackageSize -
           (kind == PackageKind::SoundBank ? kSoundBankHeaderSize : kEventHeaderSize);
}

// ---- Fields ----------------------------------------------------------------

void PutUnsigned(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);
std::uint32_t UnsignedAt(std::span<const std::uint8_t> bytes, std::size_t offset);
std::int32_t SignedAt(std::span<const std::uint8_t> bytes, std::size_t offset);

// ---- Making a header ---------------------------------------------------------

// The header of a sound bank of `bank_length` bytes.
std::array<std::uint8_t, kSoundBankHeaderSize> SoundBankHeader(std::uint32_t bank_length);

// The header in front of `event_length` bytes of event data whose own
// Adler-32 is `event_adler`: the body checksum follows from it without a
// second look at the data.
std::array<std::uint8_t, kEventHeaderSize> EventHeader(std::uint32_t event_length,
                                                       std::uint32_t event_adler,
                                                       std::uint32_t bank_checksum);

// ---- Reading a header ----------------------------------------------------------

struct EventFields {
    std::uint32_t body_checksum = 0;
    std::int32_t body_length = 0;
    std::int32_t constant = 0;
    std::uint32_t bank_checksum = 0;
};

// The bank length of a sound-bank package's header.
std::int32_t ReadSoundBankHeader(std::span<const std::uint8_t, kSoundBankHeaderSize> header);
EventFields ReadEventHeader(std::span<const std::uint8_t, kEventHeaderSize> header);

// ---- Names -----------------------------------------------------------------------

// The kind of package the extension of `path` names, in any case.
std::optional<PackageKind> PackageKindOf(std::string_view path);

// The package a source is packed into, beside it: NAME.bsb for NAME.fsb,
// NAME.bev for NAME.fev, the extension in lower case.
std::string PackagePathFor(std::string_view source_path, PackageKind kind);

// The file a package unpacks to, beside it: NAME.fsb for NAME.bsb, NAME.fev
// for NAME.bev, the extension in lower case.
std::string SourcePathFor(std::string_view package_path, PackageKind kind);

// The other package of the pair, beside it: NAME.bev for NAME.bsb and
// NAME.bsb for NAME.bev, in lower case.
std::string PartnerPathFor(std::string_view package_path, PackageKind kind);

}  // namespace bankpack
