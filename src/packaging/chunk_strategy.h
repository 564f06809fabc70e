#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// How each chunk of a package is compressed. zlib offers more than one way
// to write deflate data, at very different speeds, and a bank mixes content
// that suits different ones: compressed audio, whose container pages and
// packet lengths leave only uneven byte frequencies to gain, PCM, whose short
// repeats a fast match search finds as well as a thorough one, and tables,
// headers and repeated setup data, where a thorough match search pays. A
// quick survey of samples of the chunk picks the cheapest way that keeps the
// package within a fraction of a percent of zlib's default level. It depends
// on the chunk's bytes and the history before it alone, so a package comes
// out the same on any thread and any number of cores.

namespace bankpack {

enum class ChunkMethod {
    Stored,       // stored blocks: nothing to gain, copied at memory speed
    HuffmanOnly,  // Huffman codes without a match search (Z_HUFFMAN_ONLY)
    Fast,         // zlib level 1: a quick match search, for PCM's short repeats
    Default,      // zlib level 6, as one uninterrupted stream would be written
};

const char* MethodName(ChunkMethod method);

// How many samples of 8 KiB the survey looks at, spread evenly over a chunk.
inline constexpr std::size_t kSurveySamples = 8;

// What the survey of a chunk found. Repeats are those within deflate's
// 32 KiB reach, as shares of the bytes looked at.
struct ChunkSurvey {
    // Order-0 entropy of each sample in bits per byte, their mean, corrected
    // for the samples' size so that random bytes come out at 8. Huffman codes
    // adapt block by block, so what counts is how uneven the bytes are
    // locally, not over the whole chunk.
    double entropy = 8;
    // Bytes covered by repeats of 4 bytes or more, and of 8 or more.
    double repeats = 0;
    double long_repeats = 0;
    // Bytes covered by repeats of 3 bytes or more, sample by sample: a chunk
    // that is PCM in part shows it in some samples only.
    std::array<double, kSurveySamples> short_repeats{};
    // The share of the whole chunk covered by repeated blocks, repeats of 32
    // bytes or more: setup data or tables repeated now and then, which
    // samples of 8 KiB land on only by chance.
    double repeated_blocks = 0;
};

// The rule: the cheapest method worth its cost for a chunk so surveyed.
ChunkMethod ChooseMethod(const ChunkSurvey& survey);

// Surveys samples of input[begin, end), each with the up to 32 KiB of input
// before it that deflate would see, and looks for repeated blocks over the
// whole chunk where the samples leave a choice. A chunk whose bytes are as
// evenly spread as random bytes gets a quicker look for repeats first, and
// is surveyed in full only when some are found: compressed audio without
// structure costs next to nothing.
ChunkSurvey SurveyChunk(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end);

// The method for input[begin, end): ChooseMethod(SurveyChunk(...)), except
// that a chunk too short to survey is compressed at the default level.
ChunkMethod ChooseChunkMethod(std::span<const std::uint8_t> input, std::size_t begin,
                              std::size_t end);

}  // namespace bankpack
