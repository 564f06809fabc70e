// The choice of how each chunk is compressed, without zlib: the rule over
// surveys, and the survey over bytes whose nature is known. It must see
// through data that looks random but repeats within deflate's window, tell
// PCM's short repeats from structure worth a thorough search, and never take
// compressible data for compressed audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "packaging/chunk_strategy.h"
#include "packaging/chunking.h"
#include "support/bytes.h"
#include "support/named_case.h"

namespace bankpack {

// Failures name the methods.
void PrintTo(ChunkMethod method, std::ostream* os)
{
    *os << MethodName(method);
}

namespace {

using test::Bytes;
using test::CaseName;
using test::NamedCase;
using test::PcmBytes;
using test::RandomBytes;
using test::RandomBytesOf;
using test::RepeatedRandomBlocks;
using test::ThreeByteWords;

constexpr std::size_t kChunk = kChunkSize;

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
    {.name = "CompressedAudioPages",
     .survey = {.entropy = 7.90,
                .repeats = 0.01,
                .long_repeats = 0.002,
                .short_repeats = ShortRepeatsIn(8, 0.05)},
     .method = ChunkMethod::HuffmanOnly},
    {.name = "HuffmanGainAtItsThreshold",
     .survey = {.entropy = 7.952},
     .method = ChunkMethod::HuffmanOnly},
    {.name = "HuffmanGainJustBelowItsThreshold",
     .survey = {.entropy = 7.9521},
     .method = ChunkMethod::Stored},
    {.name = "LongRepeatsAtTheirThreshold",
     .survey = {.entropy = 7.99, .repeats = 0.005, .long_repeats = 0.003},
     .method = ChunkMethod::Default},
    {.name = "LongRepeatsJustBelowTheirThreshold",
     .survey = {.entropy = 7.99, .repeats = 0.005, .long_repeats = 0.0029},
     .method = ChunkMethod::Stored},
    {.name = "ManyRepeatsOfFourBytes",
     .survey = {.entropy = 7.9, .repeats = 0.05},
     .method = ChunkMethod::Default},
    {.name = "RepeatsOfFourBytesJustBelowTheirThreshold",
     .survey = {.entropy = 7.9, .repeats = 0.0499},
     .method = ChunkMethod::HuffmanOnly},
    {.name = "Pcm",
     .survey = {.entropy = 7.6, .repeats = 0.02, .short_repeats = ShortRepeatsIn(8, 0.3)},
     .method = ChunkMethod::Fast},
    // PCM in two samples of eight: a quarter of the chunk.
    {.name = "PcmInAQuarterOfTheChunk",
     .survey = {.entropy = 7.95, .short_repeats = ShortRepeatsIn(2, 0.2)},
     .method = ChunkMethod::Fast},
    {.name = "ShortRepeatsInOneSampleOnly",
     .survey = {.entropy = 7.95, .short_repeats = ShortRepeatsIn(1, 0.49)},
     .method = ChunkMethod::HuffmanOnly},
    // Plain PCM in one sample: a stretch of it.
    {.name = "ShortRepeatsThroughoutOneSample",
     .survey = {.entropy = 7.95, .short_repeats = ShortRepeatsIn(1, 0.5)},
     .method = ChunkMethod::Fast},
    {.name = "ShortRepeatsJustBelowTheirThreshold",
     .survey = {.entropy = 7.99, .short_repeats = ShortRepeatsIn(8, 0.1999)},
     .method = ChunkMethod::Stored},
    // Bytes too even for Huffman codes to gain much: fewer repeats decide.
    {.name = "FewLongRepeatsInEvenBytes",
     .survey = {.entropy = 7.9, .long_repeats = 0.003},
     .method = ChunkMethod::Default},
    {.name = "FewLongRepeatsInUnevenBytes",
     .survey = {.entropy = 7.8, .long_repeats = 0.0049},
     .method = ChunkMethod::HuffmanOnly},
    {.name = "LongRepeatsInUnevenBytes",
     .survey = {.entropy = 7.8, .long_repeats = 0.005},
     .method = ChunkMethod::Default},
    {.name = "FewRepeatsInTheEvenestBytes",
     .survey = {.entropy = 7.96, .repeats = 0.006},
     .method = ChunkMethod::Default},
    {.name = "FewRepeatsInLessEvenBytes",
     .survey = {.entropy = 7.959, .repeats = 0.006},
     .method = ChunkMethod::Stored},
    {.name = "RepeatedBlocks",
     .survey = {.entropy = 7.9, .repeated_blocks = 0.005},
     .method = ChunkMethod::Default},
    {.name = "FewRepeatedBlocks",
     .survey = {.entropy = 7.9, .repeated_blocks = 0.0049},
     .method = ChunkMethod::HuffmanOnly},
    // Silence in PCM: repeats of every length; the thorough search wins.
    {.name = "SilenceInPcm",
     .survey = {.entropy = 6.0,
                .repeats = 0.5,
                .long_repeats = 0.05,
                .short_repeats = ShortRepeatsIn(8, 0.8)},
     .method = ChunkMethod::Default},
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

const SurveyCase kSurveyCases[] = {
    {.name = "Random",
     .make = [] { return RandomBytes(2 * kChunk); },
     .method = ChunkMethod::Stored},
    // No repeats, but only 128 byte values: Huffman codes alone gain 1/8.
    {.name = "RandomSevenBitBytes",
     .make = [] { return RandomBytesOf(2 * kChunk, 128); },
     .method = ChunkMethod::HuffmanOnly},
    // 240 values: an entropy of 7.91 bits, a gain of about 1%.
    {.name = "RandomBytesOf240Values",
     .make = [] { return RandomBytesOf(2 * kChunk, 240); },
     .method = ChunkMethod::HuffmanOnly},
    {.name = "RepeatedRandomBlocks",
     .make = [] { return RepeatedRandomBlocks(2 * kChunk); },
     .method = ChunkMethod::Default},
    // Repeats only from the far end of deflate's reach, behind each sample.
    {.name = "RandomBlocksRepeatedAfter30000",
     .make = [] { return RepeatedRandomBlocks(2 * kChunk, 30000); },
     .method = ChunkMethod::Default},
    // Repeats beyond deflate's reach give it nothing.
    {.name = "RandomBlocksRepeatedAfter40000",
     .make = [] { return RepeatedRandomBlocks(2 * kChunk, 40000); },
     .method = ChunkMethod::Stored},
    // Zeros in the last eighth only: a sample must land there.
    {.name = "RandomWithZeroTail",
     .make =
         [] {
             Bytes bytes = RandomBytes(2 * kChunk);
             std::fill(bytes.end() - kChunk / 8, bytes.end(), 0);
             return bytes;
         },
     .method = ChunkMethod::Default},
    {.name = "ThreeByteWords",
     .make = [] { return ThreeByteWords(2 * kChunk); },
     .method = ChunkMethod::Fast},
    // Uneven bytes (Huffman codes gain), and a 1 KiB block repeated 8 times
    // 12 KiB apart between the first two samples, where no sample sees it:
    // 0.8% of the chunk.
    {.name = "RepeatedBlockBetweenSamples",
     .make =
         [] {
             Bytes bytes = RandomBytesOf(2 * kChunk, 200);
             const Bytes block = RandomBytes(1024, 17);
             for (std::size_t copy = 0; copy < 8; ++copy)
                 std::copy(
                     block.begin(), block.end(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(kChunk + 40'000 + copy * 12'288));
             return bytes;
         },
     .method = ChunkMethod::Default},
    {.name = "NoRepeatedBlock",
     .make = [] { return RandomBytesOf(2 * kChunk, 200); },
     .method = ChunkMethod::HuffmanOnly},
};

class Survey : public testing::TestWithParam<SurveyCase> {};

TEST_P(Survey, LeadsToTheMethodTheBytesCallFor)
{
    const Bytes input = GetParam().make();
    EXPECT_EQ(ChooseChunkMethod(input, kChunk, 2 * kChunk), GetParam().method);
}

INSTANTIATE_TEST_SUITE_P(Chunks, Survey, testing::ValuesIn(kSurveyCases), CaseName());

TEST(Survey, FindsRandomBytesEvenlySpread)
{
    // The entropy is corrected for the samples' size: random bytes are at 8
    // bits, not below the Huffman threshold by the samples' own unevenness.
    const Bytes input = RandomBytes(kChunk);
    const ChunkSurvey survey = SurveyChunk(input, 0, kChunk);
    EXPECT_NEAR(survey.entropy, 8.0, 0.005);
    EXPECT_EQ(survey.repeats, 0);
}

// Uneven bytes with 2 KiB blocks repeated between the last chunk's first two
// samples, where no sample sees them: one from the chunk before, 22,000 bytes
// back, and one three times, 16 KiB apart.
Bytes BlocksRepeatedAcrossAChunkBoundary(std::size_t chunks)
{
    Bytes bytes = RandomBytesOf(chunks * kChunk, 200, 23);
    const auto at = [&](std::size_t offset) {
        return bytes.begin() + static_cast<std::ptrdiff_t>((chunks - 1) * kChunk + offset);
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
    for (const Bytes& input : {RandomBytes(3 * kChunk), RepeatedRandomBlocks(3 * kChunk, 30000),
                               ThreeByteWords(3 * kChunk), PcmBytes(3 * kChunk),
                               BlocksRepeatedAcrossAChunkBoundary(3)}) {
        const Bytes handed(input.begin() + static_cast<std::ptrdiff_t>(2 * kChunk - kHistorySize),
                           input.end());
        const ChunkSurvey whole = SurveyChunk(input, 2 * kChunk, 3 * kChunk);
        SurveyChunk(input, kChunk, 2 * kChunk);
        const ChunkSurvey alone = SurveyChunk(handed, kHistorySize, kHistorySize + kChunk);
        EXPECT_EQ(alone.entropy, whole.entropy);
        EXPECT_TRUE(alone.short_repeats == whole.short_repeats);
        EXPECT_EQ(alone.repeats, whole.repeats);
        EXPECT_EQ(alone.long_repeats, whole.long_repeats);
        EXPECT_EQ(alone.repeated_blocks, whole.repeated_blocks);
    }
    // The repeated blocks are found, from the history too.
    const Bytes blocks = BlocksRepeatedAcrossAChunkBoundary(3);
    EXPECT_GE(SurveyChunk(blocks, 2 * kChunk, 3 * kChunk).repeated_blocks, 4 * 2000.0 / kChunk);
}

TEST(Survey, LeavesShortChunksToTheDefaultLevel)
{
    const Bytes input = RandomBytes(kChunk);
    EXPECT_EQ(ChooseChunkMethod(input, 0, 64 * 1024 - 1), ChunkMethod::Default);
}

}  // namespace
}  // namespace bankpack
