#include "unpacking/package_head.h"

#include <algorithm>

#include "format/package_format.h"
#include "unpacking/package_checks.h"
#include "unpacking/package_inflater.h"

namespace bankpack {

namespace {

// Enough of the file for a zlib header and a first deflate block's codes
// in almost every package; more comes only where the header needs it.
constexpr std::size_t kHeadRead = 4096;

}  // namespace

PackageHead ReadPackageHead(PackageKind kind, const std::string& package_path,
                            const platform::FileSystem& files)
{
    const auto package = files.OpenShared(package_path, platform::FileKinds::RegularOnly);
    PackageHead head;
    head.file_size = package->facts().size;
    PackageInflater inflater(
        [&package](std::uint64_t offset, std::span<std::uint8_t> into) {
            return package->ReadAt(offset, into.first(std::min(into.size(), kHeadRead)));
        },
        head.file_size);
    Verdict& verdict = head.verdict;
    std::uint8_t header[kEventHeaderSize];
    const std::size_t header_size =
        kind == PackageKind::SoundBank ? kSoundBankHeaderSize : kEventHeaderSize;
    if (inflater.Inflate({header, header_size}) < header_size) {
        // The stream's own damage explains a short header first, as the
        // full check reports it.
        verdict.damage = inflater.damage().value_or(Damage::NoHeader);
        return head;
    }
    if (kind == PackageKind::SoundBank) {
        verdict.length_field = ReadSoundBankHeader(std::span(header).first<kSoundBankHeaderSize>());
        if (verdict.length_field < 0) {
            verdict.damage = Damage::NegativeLength;
            return head;
        }
        head.source_size = static_cast<std::uint64_t>(verdict.length_field);
        return head;
    }
    verdict = EventHeaderVerdict(ReadEventHeader(header));
    if (verdict.damage) return head;
    if (verdict.constant != kEventConstant)
        verdict.damage = Damage::BadConstant;
    else
        head.source_size =
            static_cast<std::uint64_t>(verdict.length_field) - (kEventHeaderSize - kEventBodyStart);
    return head;
}

}  // namespace bankpack
