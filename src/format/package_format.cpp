#include "format/package_format.h"

#include <zlib.h>

#include "format/adler32.h"
#include "rules/path_rules.h"

namespace bankpack {

namespace {

// The extensions of a pair's files and of their packages.
constexpr std::string_view kSoundBankSource = "fsb";
constexpr std::string_view kEventsSource = "fev";
constexpr std::string_view kSoundBankPackage = "bsb";
constexpr std::string_view kEventsPackage = "bev";

}  // namespace

void PutUnsigned(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 2] = static_cast<std::uint8_t>(value >> 16);
    bytes[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t UnsignedAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::int32_t SignedAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(UnsignedAt(bytes, offset));
}

std::array<std::uint8_t, kSoundBankHeaderSize> SoundBankHeader(std::uint32_t bank_length)
{
    std::array<std::uint8_t, kSoundBankHeaderSize> header;
    PutUnsigned(header, 0, bank_length);
    return header;
}

std::array<std::uint8_t, kEventHeaderSize> EventHeader(std::uint32_t event_length,
                                                       std::uint32_t event_adler,
                                                       std::uint32_t bank_checksum)
{
    std::array<std::uint8_t, kEventHeaderSize> header;
    PutUnsigned(header, 4, event_length + (kEventHeaderSize - kEventBodyStart));
    PutUnsigned(header, 8, kEventConstant);
    PutUnsigned(header, 12, bank_checksum);
    const std::span<const std::uint8_t> body_head(header.data() + kEventBodyStart,
                                                  kEventHeaderSize - kEventBodyStart);
    const auto body_checksum = static_cast<std::uint32_t>(adler32_combine(
        UpdateAdler32(1, body_head), event_adler, static_cast<z_off_t>(event_length)));
    PutUnsigned(header, 0, body_checksum);
    return header;
}

std::int32_t ReadSoundBankHeader(std::span<const std::uint8_t, kSoundBankHeaderSize> header)
{
    return SignedAt(header, 0);
}

EventFields ReadEventHeader(std::span<const std::uint8_t, kEventHeaderSize> header)
{
    return {.body_checksum = UnsignedAt(header, 0),
            .body_length = SignedAt(header, 4),
            .constant = SignedAt(header, 8),
            .bank_checksum = UnsignedAt(header, 12)};
}

std::optional<PackageKind> PackageKindOf(std::string_view path)
{
    const std::string lower = LowerAscii(ExtensionOf(path));
    if (lower.size() > 1 && lower.substr(1) == kSoundBankPackage) return PackageKind::SoundBank;
    if (lower.size() > 1 && lower.substr(1) == kEventsPackage) return PackageKind::Events;
    return std::nullopt;
}

std::string PackagePathFor(std::string_view source_path, PackageKind kind)
{
    return ChangeExtension(source_path,
                           kind == PackageKind::SoundBank ? kSoundBankPackage : kEventsPackage);
}

std::string SourcePathFor(std::string_view package_path, PackageKind kind)
{
    return ChangeExtension(package_path,
                           kind == PackageKind::SoundBank ? kSoundBankSource : kEventsSource);
}

std::string PartnerPathFor(std::string_view package_path, PackageKind kind)
{
    return ChangeExtension(package_path,
                           kind == PackageKind::SoundBank ? kEventsPackage : kSoundBankPackage);
}

}  // namespace bankpack
