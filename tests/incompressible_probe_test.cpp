// The probe that decides whether a chunk is stored rather than compressed.
// It must see through data that looks random but repeats within deflate's
// window, and must not take compressible data for audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "packaging/chunking.h"
#include "packaging/incompressible_probe.h"
#include "support/bytes.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::Bytes;
using test::CaseName;
using test::NamedCase;
using test::PcmBytes;
using test::RandomBytes;
using test::RepeatedRandomBlocks;

constexpr std::size_t kChunk = kChunkSize;

struct TrialCase : NamedCase {
    std::string name;
    std::function<Bytes()> make;
    bool incompressible;
};

const TrialCase kTrialCases[] = {
    {{}, "Random", [] { return RandomBytes(2 * kChunk); }, true},
    {{}, "Pcm", [] { return PcmBytes(2 * kChunk); }, false},
    {{}, "RepeatedRandomBlocks", [] { return RepeatedRandomBlocks(2 * kChunk); }, false},
    // Repeats only from the far end of deflate's reach, behind each sample.
    {{},
     "RandomBlocksRepeatedAfter30000",
     [] { return RepeatedRandomBlocks(2 * kChunk, 30000); },
     false},
    // Repeats beyond deflate's reach give it nothing.
    {{},
     "RandomBlocksRepeatedAfter40000",
     [] { return RepeatedRandomBlocks(2 * kChunk, 40000); },
     true},
    // No repeats, but only 128 byte values: Huffman coding alone gains.
    {{},
     "RandomSevenBitBytes",
     [] {
         Bytes bytes = RandomBytes(2 * kChunk);
         for (auto& byte : bytes) byte &= 0x7F;
         return bytes;
     },
     false},
    // Zeros in the last quarter only: a sample must land there.
    {{},
     "RandomWithZeroTail",
     [] {
         Bytes bytes = RandomBytes(2 * kChunk);
         std::fill(bytes.end() - kChunk / 4, bytes.end(), 0);
         return bytes;
     },
     false},
};

class Probe : public testing::TestWithParam<TrialCase> {};

// The trial decides whether a chunk is stored; it must see through data that
// looks random but repeats within deflate's window.
TEST_P(Probe, JudgesTheSecondChunk)
{
    const Bytes input = GetParam().make();
    EXPECT_EQ(LooksIncompressible(input, kChunk, 2 * kChunk), GetParam().incompressible);
}

INSTANTIATE_TEST_SUITE_P(Chunks, Probe, testing::ValuesIn(kTrialCases), CaseName());

TEST(Probe, JudgesAChunkByItsBytesAndHistoryAlone)
{
    // The same chunk behind the same 32 KiB gets the same verdict wherever it
    // stands: at the start of a buffer, as a chunk is handed to its job, or
    // deep inside the whole input.
    for (const Bytes& input : {RandomBytes(3 * kChunk), RepeatedRandomBlocks(3 * kChunk, 30000),
                               RepeatedRandomBlocks(3 * kChunk, 40000)}) {
        const Bytes handed(input.begin() + static_cast<std::ptrdiff_t>(2 * kChunk - kHistorySize),
                           input.end());
        EXPECT_EQ(LooksIncompressible(handed, kHistorySize, kHistorySize + kChunk),
                  LooksIncompressible(input, 2 * kChunk, 3 * kChunk));
    }
}

}  // namespace
}  // namespace bankpack
