#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// How each chunk of a package is compressed. Three deflate engines write the
// same format at very different speeds, and a bank mixes content that suits
// different ones: compressed audio, whose container pages and packet lengths
// leave only uneven byte frequencies and a few short repeats to gain, where
// ISA-L's quick match search at several hundred MiB a second is as good as
// any; setup data and tables repeated within a chunk, where ISA-L's search
// falls 1 to 8% short and libdeflate's finds what zlib's level 6 finds at
// three times its speed; and PCM, whose gain lies in 3-byte repeats, which
// ISA-L never writes and zlib's level 1 finds best. A quick survey of samples
// of the chunk picks the cheapest engine and level that keeps the package
// within a fraction of a percent of one zlib stream at level 6. It depends on
// the chunk's bytes and the history before it alone, and every engine and
// level it picks writes the same bytes on every processor, so a package comes
// out the same on any thread, any number of cores and any machine.

namespace bankpack {

enum class ChunkMethod {
    Stored,            // stored blocks: nothing to gain, copied at memory speed
    IsalLevel1,        // ISA-L level 1: uneven bytes and few repeats
    IsalLevel2,        // ISA-L level 2: a few more repeats in even bytes
    LibdeflateLevel1,  // libdeflate level 1: repeated setup data, tables
    LibdeflateLevel6,  // libdeflate level 6: structure among PCM's short repeats
    ZlibLevel1,        // zlib level 1: PCM's 3-byte repeats
    ZlibLevel6,        // zlib level 6: dense repeats that reach into the history,
                       // and a chunk too short to survey
};

// How many samples of 8 KiB the survey looks at, spread evenly over a chunk:
// the first at its start, the last at its end.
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

// The rule: the cheapest method that keeps a chunk so surveyed near what
// zlib's level 6 makes of it.
ChunkMethod ChooseMethod(const ChunkSurvey& survey);

// Surveys chunks, one at a time. Its tables are its own scratch memory, made
// when first needed and reused from chunk to chunk: one surveyor per job,
// never shared between threads.
class ChunkSurveyor {
public:
    ChunkSurveyor();
    ~ChunkSurveyor();
    ChunkSurveyor(const ChunkSurveyor&) = delete;
    ChunkSurveyor& operator=(const ChunkSurveyor&) = delete;

    // Surveys samples of input[begin, end), each with the up to 32 KiB of
    // input before it that deflate would see, and looks for repeated blocks
    // over the whole chunk where the samples leave a choice. A chunk whose
    // bytes are as evenly spread as random bytes gets a quicker look for
    // repeats first, in every sample, and is surveyed in full only when some
    // are found: compressed audio without structure costs next to nothing.
    ChunkSurvey Survey(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end);

    // The method for input[begin, end): ChooseMethod(Survey(...)), except
    // that a chunk too short to survey is compressed by zlib at level 6.
    ChunkMethod Choose(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end);

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

}  // namespace bankpack
