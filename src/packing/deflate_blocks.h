#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Where the blocks of raw deflate data lie, found without inflating it.
// libdeflate writes a chunk as a complete stream whose last block is final;
// to let the next chunk follow, that block's final bit is cleared, and so
// where it starts must be known. Walking the blocks as RFC 1951 lays them
// out, decoding each Huffman code only for its length and writing nothing,
// finds it at a fraction of the cost of inflating the chunk.
//
// The walk takes what zlib's inflate takes and nothing more: a header,
// a code or a distance that inflate refuses, data that stops before the
// final block ends, or bytes after it, and there is no answer rather than a
// wrong one.

namespace bankpack {

// Bit positions from the start of the data, bit 0 being the lowest bit of
// the first byte.
struct FinalBlock {
    std::size_t start = 0;  // the final block's first header bit, its final bit
    std::size_t end = 0;    // just past its last bit
};

// The final block of `data`, raw deflate data that must end with it, within
// its last byte; nothing when `data` is not such a stream.
std::optional<FinalBlock> FindFinalBlock(std::span<const std::uint8_t> data);

}  // namespace bankpack
