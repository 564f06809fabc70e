#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "packing/packages.h"
#include "support/oracle.h"

namespace bankpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Abc()
{
    return {0x61, 0x62, 0x63};
}

// A package as it is streamed: its header, made before the data are read,
// then the data.
Bytes Joined(std::span<const std::uint8_t> header, const Bytes& data)
{
    Bytes package;
    package.reserve(header.size() + data.size());
    package.insert(package.end(), header.begin(), header.end());
    package.insert(package.end(), data.begin(), data.end());
    return package;
}

Bytes SoundBankOf(const Bytes& fsb)
{
    return Joined(SoundBankHeader(static_cast<std::uint32_t>(fsb.size())), fsb);
}

Bytes EventsOf(const Bytes& fev, std::uint32_t bank_checksum)
{
    return Joined(EventHeader(static_cast<std::uint32_t>(fev.size()), Program::Adler32(fev, 0),
                              bank_checksum),
                  fev);
}

TEST(Adler32, KnownValues)
{
    EXPECT_EQ(Program::Adler32(Abc(), 0), 0x024D0127u);
    EXPECT_EQ(Program::Adler32(Bytes(1'000'000, 0x00), 0), 0x43210001u);
    EXPECT_EQ(Program::Adler32(Bytes(100'000, 0xFF), 0), 0x149A302Cu);
    // From an index: the checksum of the tail alone.
    EXPECT_EQ(Program::Adler32(Bytes{0x01, 0x02, 0x61, 0x62, 0x63}, 2), 0x024D0127u);
}

TEST(Adler32, EmptyRangeIsOne)
{
    EXPECT_EQ(Program::Adler32(Bytes{}, 0), 1u);
    EXPECT_EQ(Program::Adler32(Abc(), 3), 1u);
    EXPECT_EQ(Program::Adler32(Abc(), 4), 1u);
}

TEST(PackageLayout, SoundBank)
{
    EXPECT_EQ(SoundBankOf(Abc()), (Bytes{0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}));
    EXPECT_EQ(SoundBankOf({}), (Bytes{0x00, 0x00, 0x00, 0x00}));
    // The length is little-endian whatever the machine: 0x010203 bytes.
    const Bytes large = SoundBankOf(Bytes(0x010203, 0x5A));
    EXPECT_EQ(Bytes(large.begin(), large.begin() + 4), (Bytes{0x03, 0x02, 0x01, 0x00}));
}

TEST(PackageLayout, EventsCarryTheBankChecksumInsideTheBody)
{
    // After the sound bank "abc": the bank checksum sits in the checksummed body.
    EXPECT_EQ(EventsOf(Abc(), 0x024D0127u),
              (Bytes{0x9F, 0x01, 0x00, 0x05, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x27,
                     0x01, 0x4D, 0x02, 0x61, 0x62, 0x63}));
    // With no sound bank packed before: field zero, and the body checksum differs.
    EXPECT_EQ(EventsOf(Abc(), 0), (Bytes{0x28, 0x01, 0x60, 0x02, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}));
    // An empty event file after an empty sound bank (bank checksum 1).
    EXPECT_EQ(EventsOf({}, 1), (Bytes{0x03, 0x00, 0x14, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00,
                                      0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

TEST(PackageLayout, StreamedHeadersAreThoseOfTheWholePackage)
{
    // A header made from the data's length and checksum alone must equal the
    // one worked out over the whole package by zlib's own checksum.
    for (const Bytes& data : {Bytes{}, Abc(), Bytes(70'000, 0xFF)}) {
        EXPECT_EQ(SoundBankOf(data), test::SoundBankPackage(data)) << data.size() << " bytes";
        for (const std::uint32_t bank_checksum : {0u, 1u, 0x024D0127u, 0xFFFFFFFFu}) {
            EXPECT_EQ(EventsOf(data, bank_checksum), test::EventPackage(data, bank_checksum))
                << data.size() << " bytes after bank checksum " << bank_checksum;
        }
    }
}

}  // namespace
}  // namespace bankpack
