#include "format/adler32.h"

#include <libdeflate.h>

namespace bankpack {

namespace {

constexpr std::uint32_t kModulus = 65521;

}  // namespace

std::uint32_t UpdateAdler32(std::uint32_t adler, std::span<const std::uint8_t> data)
{
    return libdeflate_adler32(adler, data.data(), data.size());
}

std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t second_length)
{
    // Appending n bytes whose sums are (a2, b2) to bytes whose sums are
    // (a1, b1) gives a = a1 + a2 - 1 and b = b1 + b2 + n (a1 - 1), modulo
    // 65521.
    const std::uint64_t m = kModulus;
    const std::uint64_t n = second_length % m;
    const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const std::uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const std::uint64_t a = (a1 + a2 + m - 1) % m;
    const std::uint64_t b = (b1 + b2 + n * ((a1 + m - 1) % m)) % m;
    return static_cast<std::uint32_t>(b << 16 | a);
}

std::uint32_t AdlerOfSuffix(std::uint32_t adler_of_all, std::uint32_t adler_of_prefix,
                            std::uint64_t suffix_length)
{
    // Appending n bytes whose sums are (a2, b2) to bytes whose sums are
    // (a1, b1) gives a = a1 + a2 - 1 and b = b1 + b2 + n (a1 - 1), all
    // modulo 65521; solved here for a2 and b2.
    const std::uint64_t m = kModulus;
    const std::uint64_t n = suffix_length % m;
    const std::uint64_t a = adler_of_all & 0xFFFF, b = adler_of_all >> 16;
    const std::uint64_t a1 = adler_of_prefix & 0xFFFF, b1 = adler_of_prefix >> 16;
    const std::uint64_t a2 = (a + m + 1 - a1) % m;
    const std::uint64_t b2 = (b + 2 * m - b1 + m * m - n * ((a1 + m - 1) % m)) % m;
    return static_cast<std::uint32_t>(b2 << 16 | a2);
}

}  // namespace bankpack
