#include "unpacking/package_checks.h"

#include <algorithm>

#include "format/adler32.h"
#include "format/package_format.h"

namespace bankpack {

namespace {

// The source bytes go to the sink in pieces of this size: writes of 1 MiB
// or less cost far less system time than larger ones.
constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;

// Where the stream stopped early, its own damage explains the rest.
Damage StreamDamageOr(const PackageInflater& inflater, Damage layout)
{
    return inflater.damage().value_or(layout);
}

// Hands up to `count` source bytes to `sink`, continuing their Adler-32 in
// `adler`; returns how many the stream had.
std::uint64_t PassOn(PackageInflater& inflater, std::uint64_t count, const SourceSink& sink,
                     std::uint32_t& adler)
{
    if (count == 0) return 0;
    const auto piece = PackageBuffer(static_cast<std::size_t>(std::min(count, kPiece)));
    std::uint64_t done = 0;
    while (done < count) {
        const auto wanted = static_cast<std::size_t>(std::min(count - done, kPiece));
        const std::size_t got = inflater.Inflate({piece.get(), wanted});
        const std::span<const std::uint8_t> bytes(piece.get(), got);
        adler = UpdateAdler32(adler, bytes);
        if (sink && got > 0) sink(bytes);
        done += got;
        if (got < wanted) break;
    }
    return done;
}

// The stream must end where the length field says: one byte more is
// damage, and inflating stops there.
std::optional<Damage> DamageAtTheEnd(PackageInflater& inflater)
{
    std::uint8_t beyond = 0;
    if (inflater.Inflate({&beyond, 1}) == 1) return Damage::LongerThanLength;
    return inflater.damage();
}

Verdict CheckSoundBank(PackageInflater& inflater, const SourceSink& sink)
{
    Verdict verdict;
    std::uint8_t header[kSoundBankHeaderSize];
    if (inflater.Inflate(header) < sizeof header) {
        verdict.damage = StreamDamageOr(inflater, Damage::NoHeader);
        return verdict;
    }
    verdict.length_field = ReadSoundBankHeader(header);
    if (verdict.length_field < 0) {
        verdict.damage = Damage::NegativeLength;
        return verdict;
    }
    const auto length = static_cast<std::uint64_t>(verdict.length_field);
    std::uint32_t adler = 1;
    verdict.found = PassOn(inflater, length, sink, adler);
    if (verdict.found < length) {
        verdict.damage = StreamDamageOr(inflater, Damage::ShorterThanLength);
        return verdict;
    }
    verdict.damage = DamageAtTheEnd(inflater);
    verdict.bank_checksum = adler;
    return verdict;
}

Verdict CheckEvents(PackageInflater& inflater, const SourceSink& sink)
{
    Verdict verdict;
    std::uint8_t header[kEventHeaderSize];
    if (inflater.Inflate(header) < sizeof header) {
        verdict.damage = StreamDamageOr(inflater, Damage::NoHeader);
        return verdict;
    }
    const EventFields fields = ReadEventHeader(header);
    verdict.length_field = fields.body_length;
    verdict.constant = fields.constant;
    verdict.bank_checksum = fields.bank_checksum;
    if (verdict.length_field < 0) {
        verdict.damage = Damage::NegativeLength;
        return verdict;
    }
    // The body takes in the rest of the header, so its length is at least
    // that; a smaller one is already passed.
    const auto body_length = static_cast<std::uint64_t>(verdict.length_field);
    const std::uint64_t header_body = kEventHeaderSize - kEventBodyStart;
    if (body_length < header_body) {
        verdict.damage = Damage::LongerThanLength;
        return verdict;
    }
    std::uint32_t adler =
        UpdateAdler32(1, std::span<const std::uint8_t>(header).subspan(kEventBodyStart));
    verdict.found = header_body + PassOn(inflater, body_length - header_body, sink, adler);
    if (verdict.found < body_length) {
        verdict.damage = StreamDamageOr(inflater, Damage::ShorterThanLength);
        return verdict;
    }
    verdict.damage = DamageAtTheEnd(inflater);
    if (!verdict.damage && verdict.constant != kEventConstant) verdict.damage = Damage::BadConstant;
    if (!verdict.damage && adler != fields.body_checksum) verdict.damage = Damage::BadBodyChecksum;
    return verdict;
}

}  // namespace

Verdict CheckPackage(PackageKind kind, PackageInflater& inflater, const SourceSink& sink)
{
    return kind == PackageKind::SoundBank ? CheckSoundBank(inflater, sink)
                                          : CheckEvents(inflater, sink);
}

}  // namespace bankpack
