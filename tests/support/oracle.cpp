/*
 * Works out byte by byte what a package must inflate to, and checks a packed file against that.
 * Each builder sizes its buffer first, writes the header fields at fixed offsets and copies the
 * source in behind them. The check goes from header to stream end to length to content, so that a
 * failure names the first of these that is wrong.
 */
#include "support/oracle.h"

#include <algorithm>

namespace bankpack::test {

namespace {

// 0x0102 is stored as 02 01 00 00. The buffer must already reach four bytes past `offset`.
void PutLittleEndian(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Bytes SoundBankPackage(const Bytes& fsb)
{
    Bytes package(4 + fsb.size());
    PutLittleEndian(package, 0, static_cast<std::uint32_t>(fsb.size()));
    std::copy(fsb.begin(), fsb.end(), package.begin() + 4);
    return package;
}

Bytes EventPackage(const Bytes& fev, std::uint32_t bank_checksum)
{
    Bytes package(16 + fev.size());
    // The length counts the two fields after it as well: 100 bytes of FEV give 108.
    PutLittleEndian(package, 4, static_cast<std::uint32_t>(fev.size() + 8));
    PutLittleEndian(package, 8, 1);
    PutLittleEndian(package, 12, bank_checksum);
    std::copy(fev.begin(), fev.end(), package.begin() + 16);
    // Last, because the checksum is taken over the package once its other parts are in place.
    PutLittleEndian(package, 0, Adler(package, 8));
    return package;
}

Bytes EventPackage(const Bytes& fev, const Bytes& fsb)
{
    return EventPackage(fev, Adler(fsb));
}

::testing::AssertionResult IsPackage(const Bytes& file, const Bytes& expected)
{
    if (file.size() < 2 || file[0] != 0x78 || file[1] != 0x9C)
        return ::testing::AssertionFailure() << "does not begin with the zlib header 78 9C";
    const Inflated inflated = Inflate(file);
    if (!inflated.complete)
        return ::testing::AssertionFailure() << "is not one whole zlib stream ending at its end";
    if (inflated.bytes.size() != expected.size())
        return ::testing::AssertionFailure()
               << "inflates to " << inflated.bytes.size() << " bytes, not " << expected.size();
    // Compared whole first: the byte-by-byte search for the first difference
    // is slow on banks of many MiB in a debug build.
    if (inflated.bytes == expected) return ::testing::AssertionSuccess();
    // The sizes are equal here, so the search cannot run past the inflated bytes.
    const auto differ = std::mismatch(expected.begin(), expected.end(), inflated.bytes.begin());
    if (differ.first != expected.end())
        return ::testing::AssertionFailure()
               << "differs from the expected package at byte " << (differ.first - expected.begin());
    return ::testing::AssertionSuccess();
}

}  // namespace bankpack::test
