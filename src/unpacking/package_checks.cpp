#include "unpacking/package_checks.h"

#include <algorithm>

#include "failure.h"
#include "format/adler32.h"
#include "format/package_format.h"

namespace bankpack {

namespace {

// The Adler-32 of bytes handed on up to the stream's end, which is always
// known.
std::uint32_t KnownAdler(const PassedOn& passed)
{
    if (!passed.adler) throw InternalFailure("the checksum of a whole package was not known");
    return *passed.adler;
}

// Where the stream stopped early, its own damage explains the rest.
Damage StreamDamageOr(const PackageInflater& inflater, Damage layout)
{
    return inflater.damage().value_or(layout);
}

// The stream must end where the length field says: one byte more is
// damage, and inflating stops there.
std::optional<Damage> DamageAtTheEnd(PackageInflater& inflater)
{
    if (inflater.PassOn(1, {}).count == 1) return Damage::LongerThanLength;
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
    // The bank and one byte more, to see that nothing follows.
    inflater.LimitTo(kSoundBankHeaderSize + length + 1);
    const PassedOn bank = inflater.PassOn(length, sink);
    verdict.found = bank.count;
    if (verdict.found < length) {
        verdict.damage = StreamDamageOr(inflater, Damage::ShorterThanLength);
        return verdict;
    }
    verdict.damage = DamageAtTheEnd(inflater);
    // The bank's checksum is known wherever the stream went on to its end.
    if (!verdict.damage) verdict.bank_checksum = KnownAdler(bank);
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
    verdict = EventHeaderVerdict(fields);
    if (verdict.damage) return verdict;
    const auto body_length = static_cast<std::uint64_t>(verdict.length_field);
    const std::uint64_t header_body = kEventHeaderSize - kEventBodyStart;
    inflater.LimitTo(kEventBodyStart + body_length + 1);
    const PassedOn events = inflater.PassOn(body_length - header_body, sink);
    verdict.found = header_body + events.count;
    if (verdict.found < body_length) {
        verdict.damage = StreamDamageOr(inflater, Damage::ShorterThanLength);
        return verdict;
    }
    verdict.damage = DamageAtTheEnd(inflater);
    if (!verdict.damage && verdict.constant != kEventConstant) verdict.damage = Damage::BadConstant;
    if (!verdict.damage) {
        const std::uint32_t header_adler =
            UpdateAdler32(1, std::span<const std::uint8_t>(header).subspan(kEventBodyStart));
        const std::uint32_t body_adler =
            CombineAdler32(header_adler, KnownAdler(events), events.count);
        if (body_adler != fields.body_checksum) verdict.damage = Damage::BadBodyChecksum;
    }
    return verdict;
}

}  // namespace

Verdict CheckPackage(PackageKind kind, PackageInflater& inflater, const SourceSink& sink)
{
    return kind == PackageKind::SoundBank ? CheckSoundBank(inflater, sink)
                                          : CheckEvents(inflater, sink);
}

Verdict EventHeaderVerdict(const EventFields& fields)
{
    Verdict verdict;
    verdict.length_field = fields.body_length;
    verdict.constant = fields.constant;
    verdict.bank_checksum = fields.bank_checksum;
    // The body takes in the rest of the header, so its length is at least
    // that; a smaller one is already passed.
    if (fields.body_length < 0)
        verdict.damage = Damage::NegativeLength;
    else if (static_cast<std::uint64_t>(fields.body_length) < kEventHeaderSize - kEventBodyStart)
        verdict.damage = Damage::LongerThanLength;
    return verdict;
}

}  // namespace bankpack
