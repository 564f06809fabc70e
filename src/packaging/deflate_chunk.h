#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One piece of a package compressed on its own, so that pieces can be
// compressed side by side and joined into one zlib stream.
namespace bankpack {

// A compressed chunk: raw deflate data ending on a byte boundary, and the
// Adler-32 of the chunk's input alone (joined with adler32_combine).
struct DeflatedChunk {
    std::vector<std::uint8_t> bytes;
    std::uint32_t adler = 1;
};

// Owns one raw deflate compressor (level 6, memory level 8, default
// strategy) and reuses it chunk after chunk.
class ChunkDeflater {
public:
    ChunkDeflater();
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // Compresses input[begin, end) into `out.bytes` (its old content is
    // replaced, its capacity reused) as the continuation of one deflate
    // stream over all of `input`: the compressor sees the 32 KiB before
    // `begin` as history. The data ends on a byte boundary; when `last`, it
    // ends with the final block. `fail` makes the compressor fail (tests).
    void Compress(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end,
                  bool last, bool fail, DeflatedChunk& out);

    // Whether a quick look at samples of input[begin, end), each with the
    // 32 KiB of history that the real compression would see, finds nothing
    // deflate could gain from: no repeats and evenly spread byte values.
    bool LooksIncompressible(std::span<const std::uint8_t> input, std::size_t begin,
                             std::size_t end);

private:
    // Resets the compressor and gives it the history before `begin`.
    void Prime(std::span<const std::uint8_t> input, std::size_t begin);
    // Whether input[begin, end) has repeats or uneven byte frequencies.
    bool SampleHasGain(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end);

    z_stream stream_{};
    std::vector<std::uint32_t> match_table_;
};

// Appends `data` as stored deflate blocks; the last one is the final block
// when `last`.
void AppendStoredBlocks(std::span<const std::uint8_t> data, bool last,
                        std::vector<std::uint8_t>& out);

}  // namespace bankpack
