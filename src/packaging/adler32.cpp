#include "packaging/adler32.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bankpack {

namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes the plain loop takes before its sums must be reduced, so
// that they stay within 32 bits (zlib's NMAX).
constexpr std::size_t kScalarRun = 5552;

void AddScalar(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t run = std::min(size, kScalarRun);
        for (std::size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        data += run;
        size -= run;
    }
}

#if defined(__SSE2__)
// Bytes per vector pass between reductions: the per-lane sums below stay
// far within 32 bits (the running total of earlier sums, the largest, grows
// with the square of the vector count: 1024^2 / 2 * 2040 < 2^31).
constexpr std::size_t kVectorRun = 16 * 1024;

// Over a run of n = 16k bytes b[t]: a' = a + sum b[t] and
// b' = b + n a + sum (n - t) b[t]. With t = 16i + j, the weight n - t splits
// into 16 (k - 1 - i), accumulated as the sum of the byte sums of all
// earlier vectors, and 16 - j, a fixed weight per byte position.
void AddVectors(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* data, std::size_t vectors)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i byte_sums = zero;     // sum of all bytes so far
    __m128i earlier_sums = zero;  // sum over vectors of the byte sums before it
    __m128i weighted = zero;      // sum of bytes times 16 - j
    for (std::size_t i = 0; i < vectors; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
        earlier_sums = _mm_add_epi32(earlier_sums, byte_sums);
        byte_sums = _mm_add_epi32(byte_sums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_low));
        weighted =
            _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_high));
    }
    alignas(16) std::uint32_t lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), byte_sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), earlier_sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
    std::uint64_t sums[3] = {};
    for (int s = 0; s < 3; ++s)
        for (int lane = 0; lane < 4; ++lane) sums[s] += lanes[s][lane];
    const std::uint64_t n = 16 * static_cast<std::uint64_t>(vectors);
    const std::uint64_t new_b = b + n * a + 16 * sums[1] + sums[2];
    a = static_cast<std::uint32_t>((a + sums[0]) % kModulus);
    b = static_cast<std::uint32_t>(new_b % kModulus);
}
#endif

}  // namespace

std::uint32_t UpdateAdler32(std::uint32_t adler, std::span<const std::uint8_t> data)
{
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    const std::uint8_t* p = data.data();
    std::size_t size = data.size();
#if defined(__SSE2__)
    while (size >= 16) {
        const std::size_t run = std::min(size, kVectorRun) / 16;
        AddVectors(a, b, p, run);
        p += 16 * run;
        size -= 16 * run;
    }
#endif
    AddScalar(a, b, p, size);
    return (b << 16) | a;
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
