#pragma once

#include <cstdint>
#include <span>

namespace bankpack {

// The Adler-32 of `data` continued from `adler` (start with 1), the same
// value as zlib's adler32() but several times faster: libdeflate's, which
// takes the widest vectors the processor has (AVX-512, AVX2 or SSE2). A
// package's checksum is otherwise a large share of the time spent on a bank
// that is stored rather than compressed, and of unpacking any package.
std::uint32_t UpdateAdler32(std::uint32_t adler, std::span<const std::uint8_t> data);

// The Adler-32 of some bytes followed by `second_length` more, from the
// Adler-32 of each: zlib's adler32_combine over any length, so that pieces of
// a package inflated apart join into one checksum.
std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second,
                             std::uint64_t second_length);

// The Adler-32 of the last `suffix_length` bytes of some bytes, from the
// Adler-32 of them all and that of the bytes before the suffix: what zlib's
// adler32_combine joins, taken apart again. A stream's checksum then yields
// the checksum of the data behind a header without a second pass over them.
std::uint32_t AdlerOfSuffix(std::uint32_t adler_of_all, std::uint32_t adler_of_prefix,
                            std::uint64_t suffix_length);

}  // namespace bankpack
