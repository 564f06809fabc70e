#pragma once

#include <cstdint>
#include <span>

namespace bankpack {

// The Adler-32 of `data` continued from `adler` (start with 1), the same
// value as zlib's adler32() but several times faster where the processor has
// SSE2 (every x86-64): a package's checksum is otherwise a large share of
// the time spent on a bank that is stored rather than compressed.
std::uint32_t UpdateAdler32(std::uint32_t adler, std::span<const std::uint8_t> data);

}  // namespace bankpack
