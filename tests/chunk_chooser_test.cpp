// The choice of how each chunk is compressed, without compressing: the rule
// over surveys, and the survey over bytes whose nature is known. It must see
// through data that looks random but repeats within deflate's window, wherever
// in the chunk, tell PCM's short repeats from structure worth a thorough
// search, and never take compressible data for compressed audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "packing/chunk_chooser.h"
#include "packing/chunking.h"
#include "support/bytes.h"
#include "support/chunk_method_names.h"
#include "support/named_case.h"

namespace bankpack {

namespace {

using test::Bytes;
using test::CaseName;
using test::NamedCase;
using test::PcmBytes;
using test::PcmWithRepeatedBlocks;
using test::RandomBytes;
using test::RandomBytesOf;
using test::RepeatedRandomBlocks;
using test::SparseRepeats;
using test::ThreeByteWords;

struct RuleCase : NamedCase {
    std::string name;
    ChunkSurvey survey;
    ChunkMethod method;
};

// Samples in which 3-byte repeats cover `share`, the rest with none.
std::array<double, kSurveySamples> ShortRepeatsIn(std::size_t samples, double share)
{
    std::array<double, kSurveySamples> shares{};
    for (std::size_t s = 0; s < samples; ++s) shares[s] = share;
    return shares;
}

const RuleCase kRuleCases[] = {
    {.name = "RandomBytes",
     .survey = {.entropy = 8.0, .short_repeats = ShortRepeatsIn(8, 0.006)},
     .method = ChunkMethod::Stored},
    // Compressed audio's container pages: byte frequencies and a few short
    // repeats to gain, which ISA-L's quickest search finds.
    {.name = "CompressedAudioPages",
     .survey = {.entropy = 7.90,
                .repeats = 0.01,
                .long_repeats = 0.002,
                .short_repeats = ShortRepeatsIn(8, 0.05)},
     .method = ChunkMethod::IsalLevel1},
    {.name = "UnevenBytesAtTheirThreshold",
     .survey = {.entropy = 7.92},
     .method = ChunkMethod::IsalLevel1},
    {.name = "UnevenBytesJustAboveTheirThreshold",
     .survey = {.entropy = 7.9201},
     .method = ChunkMethod::Stored},
    // A few repeats where the bytes are even: ISA-L's level 2.
    {.name = "FewLongRepeatsInEvenBytes",
     .survey = {.entropy = 7.99, .repeats = 0.005, .long_repeats = 0.003},
     .method = ChunkMethod::IsalLevel2},
    {.name = "FewLongRepeatsJustBelowTheirThreshold",
     .survey = {.entropy = 7.99, .repeats = 0.005, .long_repeats = 0.0029},
     .method = ChunkMethod::Stored},
    {.name = "FewLongRepeatsInUnevenBytes",
     .survey = {.entropy = 7.8, .long_repeats = 0.0049},
     .method = ChunkMethod::IsalLevel1},
    {.name = "LongRepeatsInUnevenBytes",
     .survey = {.entropy = 7.8, .long_repeats = 0.005},
     .method = ChunkMethod::IsalLevel2},
    {.name = "FewRepeatsInTheEvenestBytes",
     .survey = {.entropy = 7.96, .repeats = 0.006},
     .method = ChunkMethod::IsalLevel2},
    {.name = "FewRepeatsInLessEvenBytes",
     .survey = {.entropy = 7.959, .repeats = 0.006},
     .method = ChunkMethod::Stored},
    // Structure, where ISA-L falls short: libdeflate.
    {.name = "LongRepeatsAtTheirThreshold",
     .survey = {.entropy = 7.9, .repeats = 0.04, .long_repeats = 0.04},
     .method = ChunkMethod::LibdeflateLevel1},
    {.name = "LongRepeatsJustBelowTheirThreshold",
     .survey = {.entropy = 7.9, .repeats = 0.0399, .long_repeats = 0.0399},
     .method = ChunkMethod::IsalLevel2},
    {.name = "ManyRepeatsOfFourBytes",
     .survey = {.entropy = 7.9, .repeats = 0.05},
     .method = ChunkMethod::LibdeflateLevel1},
    {.name = "RepeatsOfFourBytesJustBelowTheirThreshold",
     .survey = {.entropy = 7.9, .repeats = 0.0499},
     .method = ChunkMethod::IsalLevel1},
    {.name = "RepeatedBlocks",
     .survey = {.entropy = 7.9, .repeated_blocks = 0.005},
     .method = ChunkMethod::LibdeflateLevel1},
    {.name = "FewRepeatedBlocks",
     .survey = {.entropy = 7.9, .repeated_blocks = 0.0049},
     .method = ChunkMethod::IsalLevel1},
    // Repeats so dense that the history before the chunk counts: zlib,
    // which is given it.
    {.name = "DenseLongRepeats",
     .survey = {.entropy = 7.9, .repeats = 0.5, .long_repeats = 0.5},
     .method = ChunkMethod::ZlibLevel6},
    {.name = "LongRepeatsJustShortOfDense",
     .survey = {.entropy = 7.9,
                .repeats = 0.5,
                .long_repeats = 0.4999,
                .short_repeats = ShortRepeatsIn(8, 0.6)},
     .method = ChunkMethod::LibdeflateLevel6},
    // Silence in PCM: repeats of every length in every sample.
    {.name = "SilenceInPcm",
     .survey = {.entropy = 6.0,
                .repeats = 0.5,
                .long_repeats = 0.05,
                .short_repeats = ShortRepeatsIn(8, 0.8)},
     .method = ChunkMethod::LibdeflateLevel6},
    {.name = "StructureWithShortRepeatsInTwoSamples",
     .survey = {.entropy = 7.6, .repeats = 0.1, .short_repeats = ShortRepeatsIn(2, 0.6)},
     .method = ChunkMethod::LibdeflateLevel1},
    // PCM: zlib's level 1 and its 3-byte matches.
    {.name = "Pcm",
     .survey = {.entropy = 7.6, .repeats = 0.02, .short_repeats = ShortRepeatsIn(8, 0.3)},
     .method = ChunkMethod::ZlibLevel1},
    // PCM in three samples of eight: a third of the chunk.
    {.name = "PcmInAThirdOfTheChunk",
     .survey = {.entropy = 7.95, .short_repeats = ShortRepeatsIn(3, 0.2)},
     .method = ChunkMethod::ZlibLevel1},
    {.name = "ShortRepeatsInTwoSamplesOnly",
     .survey = {.entropy = 7.9, .short_repeats = ShortRepeatsIn(2, 0.49)},
     .method = ChunkMethod::IsalLevel1},
    // Plain PCM in one sample: a stretch of it.
    {.name = "ShortRepeatsThroughoutOneSample",
     .survey = {.entropy = 7.95, .short_repeats = ShortRepeatsIn(1, 0.5)},
     .method = ChunkMethod::ZlibLevel1},
    {.name = "ShortRepeatsJustBelowTheirThreshold",
     .survey = {.entropy = 7.99, .short_repeats = ShortRepeatsIn(8, 0.1999)},
     .method = ChunkMethod::Stored},
};

class Rule : public testing::TestWithParam<RuleCase> {};

TEST_P(Rule, PicksTheCheapestMethodWorthItsCost)
{
    EXPECT_EQ(ChooseMethod(GetParam().survey), GetParam().method);
}

INSTANTIATE_TEST_SUITE_P(Surveys, Rule, testing::ValuesIn(kRuleCases), CaseName());

struct SurveyCase : NamedCase {
    std::string name;
    std::function<Bytes()> make;
    ChunkMethod method;
};

// Random bytes whose last 8 KiB repeat the 8 KiB 16 KiB before them: even
// bytes throughout, and repeats in the last sample only.
Bytes RepeatsInTheLastSample(std::size_t size)
{
    Bytes bytes = RandomBytes(size, 4);
    std::copy_n(bytes.end() - 24 * 1024, 8 * 1024, bytes.end() - 8 * 1024);
    return bytes;
}

const SurveyCase kSurveyCases[] = {
    {.name = "Random",
     .make = [] { return RandomBytes(2 * kChunkSize); },
     .method = ChunkMethod::Stored},
    // No repeats, but only 128 byte values: Huffman codes alone gain 1/8,
    // and there is nothing else to find.
    {.name = "RandomSevenBitBytes",
     .make = [] { return RandomBytesOf(2 * kChunkSize, 128); },
     .method = ChunkMethod::IsalLevel1},
    // 240 values: an entropy of 7.91 bits, a gain of about 1%.
    {.name = "RandomBytesOf240Values",
     .make = [] { return RandomBytesOf(2 * kChunkSize, 240); },
     .method = ChunkMethod::IsalLevel1},
    // Repeats throughout, from the chunk's first bytes on into the history
    // before it, which only zlib is given.
    {.name = "RepeatedRandomBlocks",
     .make = [] { return RepeatedRandomBlocks(2 * kChunkSize); },
     .method = ChunkMethod::ZlibLevel6},
    // Repeats only from the far end of deflate's reach, behind each sample.
    {.name = "RandomBlocksRepeatedAfter30000",
     .make = [] { return RepeatedRandomBlocks(2 * kChunkSize, 30000); },
     .method = ChunkMethod::ZlibLevel6},
    {.name = "SparseRepeats",
     .make = [] { return SparseRepeats(2 * kChunkSize, 1024); },
     .method = ChunkMethod::LibdeflateLevel1},
    {.name = "PcmWithRepeatedBlocks",
     .make = [] { return PcmWithRepeatedBlocks(2 * kChunkSize); },
     .method = ChunkMethod::LibdeflateLevel6},
    // Repeats beyond deflate's reach give it nothing.
    {.name = "RandomBlocksRepeatedAfter40000",
     .make = [] { return RepeatedRandomBlocks(2 * kChunkSize, 40000); },
     .method = ChunkMethod::Stored},
    // Zeros in the last eighth only: a sample must land there.
    {.name = "RandomWithZeroTail",
     .make =
         [] {
             Bytes bytes = RandomBytes(2 * kChunkSize);
             std::fill(bytes.end() - kChunkSize / 8, bytes.end(), 0);
             return bytes;
         },
     .method = ChunkMethod::LibdeflateLevel1},
    // Repeats in the chunk's last 8 KiB alone, its bytes as even as random
    // ones: the quick look must reach the last sample.
    {.name = "RepeatsOnlyInTheLastEightKiB",
     .make = [] { return RepeatsInTheLastSample(2 * kChunkSize); },
     .method = ChunkMethod::LibdeflateLevel1},
    // Repeats over 1.6% of even bytes.
    {.name = "FewLongRepeatsInRandomBytes",
     .make = [] { return SparseRepeats(2 * kChunkSize, 4096); },
     .method = ChunkMethod::IsalLevel2},
    {.name = "ThreeByteWords",
     .make = [] { return ThreeByteWords(2 * kChunkSize); },
     .method = ChunkMethod::ZlibLevel1},
    {.name = "Pcm",
     .make = [] { return PcmBytes(2 * kChunkSize); },
     .method = ChunkMethod::ZlibLevel1},
    // Uneven bytes, and a 1 KiB block repeated 8 times 12 KiB apart between
    // the first two samples, where no sample sees it: 0.8% of the chunk.
    {.name = "RepeatedBlockBetweenSamples",
     .make =
         [] {
             Bytes bytes = RandomBytesOf(2 * kChunkSize, 200);
             const Bytes block = RandomBytes(1024, 17);
             for (std::size_t copy = 0; copy < 8; ++copy)
                 std::copy(block.begin(), block.end(),
                           bytes.begin() +
                               static_cast<std::ptrdiff_t>(kChunkSize + 40'000 + copy * 12'288));
             return bytes;
         },
     .method = ChunkMethod::LibdeflateLevel1},
    {.name = "NoRepeatedBlock",
     .make = [] { return RandomBytesOf(2 * kChunkSize, 200); },
     .method = ChunkMethod::IsalLevel1},
};

class Survey : public testing::TestWithParam<SurveyCase> {};

TEST_P(Survey, LeadsToTheMethodTheBytesCallFor)
{
    const Bytes input = GetParam().make();
    ChunkSurveyor surveyor;
    EXPECT_EQ(surveyor.Choose(input, kChunkSize, 2 * kChunkSize), GetParam().method);
}

INSTANTIATE_TEST_SUITE_P(Chunks, Survey, testing::ValuesIn(kSurveyCases), CaseName());

TEST(Survey, FindsRandomBytesEvenlySpread)
{
    // The entropy is corrected for the samples' size: random bytes are at 8
    // bits, not below the Huffman threshold by the samples' own unevenness.
    const Bytes input = RandomBytes(kChunkSize);
    const ChunkSurvey survey = ChunkSurveyor().Survey(input, 0, kChunkSize);
    EXPECT_NEAR(survey.entropy, 8.0, 0.005);
    EXPECT_EQ(survey.repeats, 0);
}
// Uneven bytes with 2 KiB blocks repeated between the last chunk's first two
// samples, where no sample sees them: one from the chunk before, 22,000 bytes
// back, and one three times, 16 KiB apart.
Bytes BlocksRepeatedAcrossAChunkBoundary(std::size_t chunks)
{
    Bytes bytes = RandomBytesOf(chunks * kChunkSize, 200, 23);
    const auto at = [&](std::size_t offset) {
        return bytes.begin() + static_cast<std::ptrdiff_t>((chunks - 1) * kChunkSize + offset);
    };
    std::copy_n(at(0) - 10'000, 2048, at(12'000));
    for (const std::size_t offset : {56'000, 72'000, 88'000})
        std::copy_n(at(40'000), 2048, at(offset));
    return bytes;
}

TEST(Survey, JudgesAChunkByItsBytesAndHistoryAlone)
{
    // The same chunk behind the same 32 KiB gets the same survey wherever it
    // stands: at the start of a buffer, as a chunk is handed to its job, or
    // deep inside the whole input, and whatever was surveyed before it.
    // One surveyor does all, as a job's does chunk after chunk.
    ChunkSurveyor surveyor;
    for (const Bytes& input :
         {RandomBytes(3 * kChunkSize), RepeatedRandomBlocks(3 * kChunkSize, 30000),
          ThreeByteWords(3 * kChunkSize), PcmBytes(3 * kChunkSize),
          BlocksRepeatedAcrossAChunkBoundary(3), RepeatsInTheLastSample(3 * kChunkSize)}) {
        const Bytes handed(
            input.begin() + static_cast<std::ptrdiff_t>(2 * kChunkSize - kHistorySize),
            input.end());
        const ChunkSurvey whole = surveyor.Survey(input, 2 * kChunkSize, 3 * kChunkSize);
        surveyor.Survey(input, kChunkSize, 2 * kChunkSize);
        const ChunkSurvey alone = surveyor.Survey(handed, kHistorySize, kHistorySize + kChunkSize);
        EXPECT_EQ(alone.entropy, whole.entropy);
        EXPECT_TRUE(alone.short_repeats == whole.short_repeats);
        EXPECT_EQ(alone.repeats, whole.repeats);
        EXPECT_EQ(alone.long_repeats, whole.long_repeats);
        EXPECT_EQ(alone.repeated_blocks, whole.repeated_blocks);
    }
    // The repeated blocks are found, from the history too.
    const Bytes blocks = BlocksRepeatedAcrossAChunkBoundary(3);
    EXPECT_GE(surveyor.Survey(blocks, 2 * kChunkSize, 3 * kChunkSize).repeated_blocks,
              4 * 2000.0 / kChunkSize);
}

TEST(Survey, LeavesShortChunksToZlibsDefaultLevel)
{
    const Bytes input = RandomBytes(kChunkSize);
    EXPECT_EQ(ChunkSurveyor().Choose(input, 0, 64 * 1024 - 1), ChunkMethod::ZlibLevel6);
}

}  // namespace
}  // namespace bankpack
