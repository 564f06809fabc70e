// bankpack's driver run in-process over files held in memory: every size at
// the edges of the one-compressor path, of a chunk and of the event file's
// pieces packs every byte, checked with zlib's own inflater. (A few rows
// run the real program: bankpack_runs_test.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bankpack/driver.h"
#include "packing/chunking.h"
#include "support/bytes.h"
#include "support/memory_files.h"
#include "support/named_case.h"
#include "support/oracle.h"

namespace bankpack::test {
namespace {

struct SizeCase : NamedCase {
    std::string name;
    std::size_t fsb_size;
    std::size_t fev_size;
};

class SizesInMemory : public ::testing::TestWithParam<SizeCase> {};

// Compressed audio and PCM in one bank, so that stored and deflated chunks
// meet.
Bytes HalfNoiseHalfPcm(std::size_t size)
{
    Bytes bytes = RandomBytes(size / 2, 8);
    const Bytes pcm = PcmBytes(size - bytes.size());
    bytes.insert(bytes.end(), pcm.begin(), pcm.end());
    return bytes;
}

TEST_P(SizesInMemory, PackEveryByte)
{
    const Bytes fsb = HalfNoiseHalfPcm(GetParam().fsb_size);
    const Bytes fev = HalfNoiseHalfPcm(GetParam().fev_size);
    MemoryFiles files;
    files.AddFile("music.fsb", fsb).AddFile("music.fev", fev);

    EXPECT_EQ(Program::Convert({"music.fsb"}, files), Outcome::ConversionDone);

    const auto bsb = files.Contents("music.bsb");
    const auto bev = files.Contents("music.bev");
    ASSERT_TRUE(bsb && bev) << "a package is missing";
    EXPECT_TRUE(IsPackage(*bsb, SoundBankPackage(fsb))) << "music.bsb";
    EXPECT_TRUE(IsPackage(*bev, EventPackage(fev, fsb))) << "music.bev";
}

constexpr std::size_t kOneCompressorLimit = kParallelMinimum;

INSTANTIATE_TEST_SUITE_P(
    Table, SizesInMemory,
    ::testing::Values(SizeCase{.name = "Empty", .fsb_size = 0, .fev_size = 0},
                      SizeCase{.name = "OneByte", .fsb_size = 1, .fev_size = 1},
                      // Packages just below and at the size that goes to several threads.
                      SizeCase{.name = "JustBelowChunking",
                               .fsb_size = kOneCompressorLimit - 5,
                               .fev_size = kOneCompressorLimit - 17},
                      SizeCase{.name = "AtChunking",
                               .fsb_size = kOneCompressorLimit - 4,
                               .fev_size = kOneCompressorLimit - 16},
                      // A package of exactly one chunk, and one byte more.
                      SizeCase{.name = "ExactlyOneChunk",
                               .fsb_size = kChunkSize - 4,
                               .fev_size = kChunkSize - 16},
                      SizeCase{.name = "OneChunkAndAByte",
                               .fsb_size = kChunkSize - 3,
                               .fev_size = kChunkSize - 15},
                      SizeCase{.name = "SeveralChunks",
                               .fsb_size = 3 * kChunkSize + 12345,
                               .fev_size = 2 * kChunkSize + 1}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
