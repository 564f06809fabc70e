#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace bankpack {

// Whether a quick look at samples of input[begin, end), each with the up to
// 32 KiB of history before it that deflate would see, finds nothing deflate
// could gain: no repeats within its reach and evenly spread byte values, as
// in compressed audio. Such a chunk is stored instead of being searched by
// zlib for nothing. The verdict depends on the bytes alone, never on what was
// looked at before, so that a package comes out the same on any thread.
bool LooksIncompressible(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end);

}  // namespace bankpack
