#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "format/adler32.h"
#include "packing/chunk_chooser.h"
#include "packing/chunking.h"
#include "packing/deflate_engines.h"
#include "packing/zlib_stream.h"
#include "support/bytes.h"
#include "support/chunk_method_names.h"
#include "support/named_case.h"
#include "support/oracle.h"

namespace bankpack {
namespace {

using test::Bytes;
using test::CaseName;
using test::IsPackage;
using test::NamedCase;
using test::PcmBytes;
using test::PcmWithRepeatedBlocks;
using test::RandomBytes;
using test::RandomBytesOf;
using test::RepeatedRandomBlocks;
using test::SparseRepeats;
using test::TextBytes;
using test::ThreeByteWords;

// The methods the survey picks, one chunk of each kind in turn, so that one
// stream switches between all of them; a short last chunk is zlib's level 6
// too.
const ChunkMethod kMethodsInTurn[] = {ChunkMethod::Stored,           ChunkMethod::IsalLevel1,
                                      ChunkMethod::IsalLevel2,       ChunkMethod::LibdeflateLevel1,
                                      ChunkMethod::LibdeflateLevel6, ChunkMethod::ZlibLevel1,
                                      ChunkMethod::ZlibLevel6};
constexpr std::size_t kKinds = std::size(kMethodsInTurn);

Bytes EveryMethodInTurn(std::size_t size)
{
    const Bytes kinds[kKinds] = {RandomBytes(size, 21),       RandomBytesOf(size, 200),
                                 SparseRepeats(size, 4096),   SparseRepeats(size, 1024),
                                 PcmWithRepeatedBlocks(size), ThreeByteWords(size),
                                 RepeatedRandomBlocks(size)};
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = kinds[(i / kChunkSize) % kKinds][i];
    return bytes;
}

// Runs of `run` bytes, random and PCM in turn.
Bytes Alternating(std::size_t size, std::size_t run)
{
    const Bytes random = RandomBytes(size, 5);
    Bytes bytes = PcmBytes(size);
    for (std::size_t i = 0; i < size; ++i)
        if ((i / run) % 2 == 0) bytes[i] = random[i];
    return bytes;
}

// Hands `input` over in order, as a source would.
InputReader ReaderOf(std::span<const std::uint8_t> input)
{
    return [input, read = std::size_t{0}](std::span<std::uint8_t> into) mutable {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(read), into.size(), into.begin());
        read += into.size();
    };
}

// A sink that collects the stream in `out`.
StreamSink AppendTo(Bytes& out)
{
    return [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
    };
}

Bytes Compress(std::span<const std::uint8_t> input, unsigned threads = 0)
{
    Bytes out;
    WriteZlibStream(input.size(), ReaderOf(input), AppendTo(out), threads);
    return out;
}

// The size one zlib call at level 6 gives, the yardstick for chunking.
std::size_t ZlibSize(const Bytes& input)
{
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), 6),
              Z_OK);
    return size;
}

struct Case : NamedCase {
    std::string name;
    std::function<Bytes()> make;
};

const Case kCases[] = {
    {{}, "Empty", [] { return Bytes{}; }},
    {{}, "SmallPcm", [] { return PcmBytes(5000); }},
    {{}, "JustBelowParallelPcm", [] { return PcmBytes(kParallelMinimum - 1); }},
    {{}, "ParallelMinimumRandom", [] { return RandomBytes(kParallelMinimum); }},
    {{}, "OneChunkLessOneRandom", [] { return RandomBytes(kChunkSize - 1); }},
    {{}, "TwoChunksPcm", [] { return PcmBytes(2 * kChunkSize); }},
    {{}, "TwoChunksAndOneBytePcm", [] { return PcmBytes(2 * kChunkSize + 1); }},
    {{}, "TwoChunksLessOnePcm", [] { return PcmBytes(2 * kChunkSize - 1); }},
    {{}, "ThreeChunksRandom", [] { return RandomBytes(3 * kChunkSize); }},
    {{}, "ThreeChunksAndOneByteRandom", [] { return RandomBytes(3 * kChunkSize + 1); }},
    {{}, "RandomAndPcmByChunk", [] { return Alternating(4 * kChunkSize + 777, kChunkSize); }},
    {{}, "RandomAndPcmWithinChunks", [] { return Alternating(3 * kChunkSize, kChunkSize / 3); }},
    {{}, "RepeatedRandomBlocks", [] { return RepeatedRandomBlocks(3 * kChunkSize + 12345); }},
    {{}, "SevenBitRandom", [] { return RandomBytesOf(2 * kChunkSize + 5, 128); }},
    {{}, "ThreeByteWords", [] { return ThreeByteWords(2 * kChunkSize + 77); }},
    {{}, "EveryMethodInTurn", [] { return EveryMethodInTurn(kKinds * kChunkSize + 999); }},
    // Each method as the last chunk, which ends the stream with its own
    // final block.
    {{}, "EveryMethodLast", [] { return EveryMethodInTurn(kKinds * kChunkSize); }},
};

class DeflateStreamCase : public testing::TestWithParam<Case> {};

TEST_P(DeflateStreamCase, InflatesToInputAndIsTheSameForAnyThreadCount)
{
    const Bytes input = GetParam().make();
    const Bytes by_default = Compress(input);

    EXPECT_TRUE(IsPackage(by_default, input));

    // Chunking and storing must not cost size against one level-6 stream.
    EXPECT_LE(by_default.size(), ZlibSize(input) * 1002 / 1000 + 16);

    for (const unsigned threads : {1U, 2U, 7U})
        EXPECT_TRUE(Compress(input, threads) == by_default) << threads << " threads differ";
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeflateStreamCase, testing::ValuesIn(kCases), CaseName());

// The stream above switches between all the methods, as the survey sees it.
TEST(ChunkedStream, EveryMethodInTurnTakesEveryMethod)
{
    const Bytes input = EveryMethodInTurn(kKinds * kChunkSize + 999);
    ChunkSurveyor surveyor;
    for (std::size_t chunk = 0; chunk < kKinds; ++chunk)
        EXPECT_EQ(MethodName(surveyor.Choose(input, chunk * kChunkSize, (chunk + 1) * kChunkSize)),
                  std::string(MethodName(kMethodsInTurn[chunk])))
            << "chunk " << chunk;
    EXPECT_EQ(surveyor.Choose(input, kKinds * kChunkSize, input.size()), ChunkMethod::ZlibLevel6);
}

// Complete raw deflate data, final block and all, as zlib writes it.
Bytes RawDeflate(const Bytes& input, int level)
{
    return test::Compress(input, -15, level);
}

// Inflates raw deflate data with zlib; empty unless it ends exactly with its
// final block.
Bytes InflateRaw(const Bytes& data)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(2 * kChunkSize);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(rc == Z_STREAM_END && z.avail_in == 0 ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

// Pieces whose final block ends at every bit of a byte, in blocks of each
// kind (stored, fixed and dynamic codes) and more than one block, made
// joinable and followed by more data: zlib inflates the whole to both.
TEST(FinalBlock, IsMadeJoinableWhereverItEnds)
{
    const Bytes after = TextBytes("and the chunk after it");
    std::set<std::size_t> growths;
    const auto check = [&](const Bytes& input, int level) {
        const Bytes raw = RawDeflate(input, level);
        ChunkBytes made(raw.begin(), raw.end());
        MakeJoinable(made);
        const Bytes piece(made.begin(), made.end());
        growths.insert(piece.size() - raw.size());
        Bytes joined = piece;
        const Bytes rest = RawDeflate(after, 6);
        joined.insert(joined.end(), rest.begin(), rest.end());
        Bytes expected = input;
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_TRUE(InflateRaw(joined) == expected) << input.size() << " bytes at level " << level;
        // Without the following data the piece is no complete stream.
        EXPECT_TRUE(InflateRaw(piece).empty());
    };
    for (std::size_t length = 1; length <= 24; ++length) {
        check(TextBytes(std::string(length, 'a') + "bc"), 6);
        check(RandomBytes(length * 7, static_cast<std::uint32_t>(length)), 6);
    }
    check(RandomBytes(200'000), 0);
    check(ThreeByteWords(600'000), 1);
    check(PcmBytes(kChunkSize), 6);
    // Both ways to end: the empty block's header in the padding, or a byte
    // more for it.
    EXPECT_EQ(growths, (std::set<std::size_t>{4, 5}));
}

TEST(FinalBlock, DataWithoutAFinalBlockIsAFailure)
{
    const Bytes whole = RawDeflate(PcmBytes(100'000), 6);
    ChunkBytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    EXPECT_THROW(MakeJoinable(cut), Failure);
    const Bytes small = RawDeflate(PcmBytes(1000), 6);
    ChunkBytes longer(small.begin(), small.end());
    longer.push_back(0);
    EXPECT_THROW(MakeJoinable(longer), Failure);
}

struct ShapeCase : NamedCase {
    std::string name;
    std::uint64_t input_size;
    unsigned threads;
    unsigned workers;
    std::size_t slots;
};

const ShapeCase kShapeCases[] = {
    // A bank smaller than a chunk: one buffer of its own size, one worker.
    {{}, "OneMegabyteBank", 1'000'000, 2, 1, 1},
    {{}, "TwoChunksOnTwoProcessors", 2 * kChunkSize, 2, 2, 2},
    {{}, "ManyChunksOnTwoProcessors", 256 * kChunkSize, 2, 2, 5},
    {{}, "ManyChunksOnOneProcessor", 256 * kChunkSize, 1, 1, 3},
    // However many processors, the chunks in flight stay within the budget.
    {{}, "ManyChunksOnFourProcessors", 256 * kChunkSize, 4, 4, 7},
    {{}, "ManyChunksOnSixtyFourProcessors", 256 * kChunkSize, 64, 6, 7},
    {{}, "ThreeChunksOnSixtyFourProcessors", 3 * kChunkSize, 64, 3, 3},
};

class PipelineShapeCase : public testing::TestWithParam<ShapeCase> {};

TEST_P(PipelineShapeCase, FitsTheInputAndTheMemoryBudget)
{
    const ShapeCase& c = GetParam();
    const PipelineShape shape = ShapePipeline(c.input_size, c.threads);
    EXPECT_EQ(shape.workers, c.workers);
    EXPECT_EQ(shape.slots, c.slots);
    EXPECT_EQ(shape.slot_bytes,
              kStoredBlockRoom + kHistorySize + std::min<std::uint64_t>(c.input_size, kChunkSize));
    // Each chunk in flight holds its input and about as much output.
    EXPECT_LE(2 * shape.slots * shape.slot_bytes, kInFlightBudget);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PipelineShapeCase, testing::ValuesIn(kShapeCases), CaseName());

// Asked for far more threads than the budget affords, the stream starts no
// more jobs than that and comes out the same.
TEST(ChunkedStream, StartsNoMoreWorkersThanTheBudgetAffords)
{
    const Bytes input = RandomBytes(12 * kChunkSize + 3);
    Bytes out;
    std::atomic<unsigned> jobs = 0;
    WriteChunkedZlibStream(input.size(), ReaderOf(input), AppendTo(out), 64, [&] {
        ++jobs;
        return MakeDeflateChunkJob();
    });
    EXPECT_EQ(jobs, ShapePipeline(input.size(), 64).workers);
    EXPECT_TRUE(out == Compress(input, 1));
}

TEST(Adler32, MatchesZlibAtEveryLengthAndStart)
{
    const Bytes random = RandomBytes(70000);
    const Bytes ones(70000, 0xFF);  // the largest sums
    for (const Bytes* data : {&random, &ones}) {
        for (const std::size_t size : {0, 1, 15, 16, 17, 5552, 16384, 16385, 40000, 69990}) {
            for (const std::size_t start : {0, 3}) {
                const std::span<const std::uint8_t> range(data->data() + start, size);
                const auto expected = static_cast<std::uint32_t>(
                    adler32(7, range.data(), static_cast<uInt>(range.size())));
                EXPECT_EQ(UpdateAdler32(7, range), expected) << size << " from " << start;
            }
        }
    }
}

TEST(Adler32, SuffixTakenApartFromTheWhole)
{
    // What adler32_combine joins, AdlerOfSuffix takes apart: at every split,
    // with long suffixes (lengths beyond the modulus) and the largest sums.
    const Bytes random = RandomBytes(300'000);
    const Bytes ones(300'000, 0xFF);
    for (const Bytes* data : {&random, &ones}) {
        const auto whole =
            static_cast<std::uint32_t>(adler32(1, data->data(), static_cast<uInt>(data->size())));
        for (const std::size_t split : {0, 1, 4, 16, 65520, 65521, 65522, 200'000, 300'000}) {
            const auto prefix =
                static_cast<std::uint32_t>(adler32(1, data->data(), static_cast<uInt>(split)));
            const auto suffix = static_cast<std::uint32_t>(
                adler32(1, data->data() + split, static_cast<uInt>(data->size() - split)));
            EXPECT_EQ(AdlerOfSuffix(whole, prefix, data->size() - split), suffix) << split;
            EXPECT_EQ(CombineAdler32(prefix, suffix, data->size() - split), whole) << split;
        }
    }
}

TEST(Adler32, JoinedOverLengthsBeyondFourGiB)
{
    // Parts of a package that inflates to more than 4 GiB join as zlib's own
    // join does, where its length is 64 bits wide.
    if (sizeof(z_off_t) < 8) GTEST_SKIP() << "zlib's join takes lengths of 32 bits here";
    for (const std::uint64_t length : {std::uint64_t{1} << 32, (std::uint64_t{5} << 32) + 65523}) {
        for (const std::uint32_t first : {1u, 0xFFF0FFF0u, 0x12345678u}) {
            const std::uint32_t second = 0xABCD1234u % 65521 | (0x4321u << 16);
            EXPECT_EQ(CombineAdler32(first, second, length),
                      static_cast<std::uint32_t>(
                          adler32_combine(first, second, static_cast<z_off_t>(length))))
                << length << " " << first;
        }
    }
}

// Every package can be split: every fourth chunk takes no history and
// follows an empty stored block, where a fresh inflate gives the rest of the
// input, even where each chunk around it is written primed (PCM, zlib).
// Chunks that take none anyway (stored blocks) follow one too.
TEST(ChunkedStream, SyncPointsWhereChunksStartAfresh)
{
    struct Bank {
        const char* name;
        Bytes input;
        std::size_t every;  // a sync point every this many chunks
    };
    const Bank banks[] = {
        {"pcm", PcmBytes(9 * kChunkSize + 4321), kFreshChunkEvery},
        {"random", RandomBytes(3 * kChunkSize, 9), 1},
    };
    for (const Bank& bank : banks) {
        SCOPED_TRACE(bank.name);
        const Bytes file = Compress(bank.input);
        // Where zlib's own inflate is at each block boundary: the last one
        // at each count of bytes inflated.
        std::vector<std::pair<std::size_t, std::size_t>> boundaries;  // bytes out, file offset
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        Bytes out(kChunkSize);
        z.next_in = const_cast<Bytef*>(file.data() + 2);
        z.avail_in = static_cast<uInt>(file.size() - 2);
        for (int rc = Z_OK; rc == Z_OK;) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_BLOCK);
            if ((z.data_type & 128) != 0 && (z.data_type & 7) == 0)
                boundaries.emplace_back(z.total_out, z.next_in - file.data());
        }
        inflateEnd(&z);
        const std::uint8_t empty_block[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
        for (std::size_t chunk = bank.every; chunk * kChunkSize < bank.input.size();
             chunk += bank.every) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            std::size_t at = 0;
            for (const auto& [inflated, offset] : boundaries)
                if (inflated == chunk * kChunkSize) at = offset;
            ASSERT_GE(at, sizeof empty_block);
            EXPECT_TRUE(std::equal(std::begin(empty_block), std::end(empty_block),
                                   file.begin() + static_cast<std::ptrdiff_t>(at - 5)));
            // A fresh start there gives the rest; the trailer follows.
            const Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(at), file.end() - 4);
            const Bytes expected(
                bank.input.begin() + static_cast<std::ptrdiff_t>(chunk * kChunkSize),
                bank.input.end());
            z_stream fresh{};
            ASSERT_EQ(inflateInit2(&fresh, -15), Z_OK);
            Bytes inflated(expected.size() + 1);
            fresh.next_in = const_cast<Bytef*>(rest.data());
            fresh.avail_in = static_cast<uInt>(rest.size());
            fresh.next_out = inflated.data();
            fresh.avail_out = static_cast<uInt>(inflated.size());
            EXPECT_EQ(inflate(&fresh, Z_FINISH), Z_STREAM_END);
            inflated.resize(fresh.total_out);
            inflateEnd(&fresh);
            EXPECT_TRUE(inflated == expected);
        }
    }
}

TEST(StoredBlocks, InflateToTheDataAtEverySize)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535},
                                   std::size_t{65536}, std::size_t{200000}, kChunkSize}) {
        const Bytes data = RandomBytes(size);
        ChunkBytes blocks;
        AppendStoredBlocks(data, true, blocks);
        Bytes stream(2 + blocks.size());
        stream[0] = 0x78;
        stream[1] = 0x9C;
        std::copy(blocks.begin(), blocks.end(), stream.begin() + 2);
        const uLong adler = adler32(adler32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(size));
        for (int shift = 24; shift >= 0; shift -= 8)
            stream.push_back(static_cast<std::uint8_t>(adler >> shift));
        EXPECT_TRUE(IsPackage(stream, data)) << size;

        // Laid out in place behind the room a chunk's buffer keeps, the
        // blocks are the same bytes.
        Bytes buffer(kStoredBlockRoom, 0xEE);
        buffer.insert(buffer.end(), data.begin(), data.end());
        const std::span<const std::uint8_t> in_place =
            LayOutStoredBlocksInPlace(buffer, kStoredBlockRoom, true);
        EXPECT_TRUE(
            std::equal(in_place.begin(), in_place.end(), stream.begin() + 2, stream.end() - 4) &&
            in_place.size() == stream.size() - 6)
            << size;
    }
}

// An ISA-L chunk is primed with the 32 KiB before it, as one stream would
// have it: a chunk of random bytes that repeats its history is written as
// matches into it (most of them: level 1 searches little), and zlib, given
// that history, inflates it back. Unprimed, it would take all its 32 KiB.
TEST(IsalChunks, TakeTheHistoryBeforeThem)
{
    const Bytes history = RandomBytes(32 * 1024, 41);
    const Bytes& chunk = history;
    for (const int level : {1, 2}) {
        IsalDeflater deflater;
        ChunkBytes out;
        deflater.Deflate(level, history, chunk, true, out);
        EXPECT_LT(out.size(), history.size() / 2) << "level " << level << ": not primed";

        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        ASSERT_EQ(inflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size())),
                  Z_OK);
        Bytes inflated(chunk.size() + 1);
        z.next_in = out.data();
        z.avail_in = static_cast<uInt>(out.size());
        z.next_out = inflated.data();
        z.avail_out = static_cast<uInt>(inflated.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "level " << level;
        inflated.resize(inflated.size() - z.avail_out);
        inflateEnd(&z);
        EXPECT_TRUE(inflated == chunk) << "level " << level << ": not the chunk";
    }
}

struct StopCase : NamedCase {
    std::string name;
    unsigned threads;
    std::size_t failing_chunk;
};

const StopCase kStopCases[] = {
    {{}, "FirstChunkOneThread", 1, 0},
    {{}, "ThirdChunkOneThread", 1, 2},
    {{}, "ThirdChunkThreeThreads", 3, 2},
    {{}, "LastChunkTwoThreads", 2, 4},
};

// Compresses as the tool does, except that the job fails on the chunk that
// starts with `failing_start`, as the input has it.
class FailingJob : public ChunkJob {
public:
    explicit FailingJob(std::span<const std::uint8_t> failing_start) : failing_start_(failing_start)
    {
    }
    void Run(const ChunkInput& input, ChunkOutput& output) override
    {
        const auto chunk = input.bytes.subspan(input.history);
        if (std::equal(failing_start_.begin(), failing_start_.end(), chunk.begin()))
            throw CompressorFailure(Z_STREAM_ERROR);
        real_->Run(input, output);
    }

private:
    std::span<const std::uint8_t> failing_start_;
    std::unique_ptr<ChunkJob> real_ = MakeDeflateChunkJob();
};

class WorkerFailure : public testing::TestWithParam<StopCase> {};

// A failing job reaches the caller, and the sink has by then received
// nothing of the failing chunk or any later one.
TEST_P(WorkerFailure, ReachesTheCallerAndStopsTheOutput)
{
    const Bytes input = PcmBytes(4 * kChunkSize + 100);
    const StopCase& c = GetParam();
    Bytes received;
    try {
        const std::span<const std::uint8_t> failing_start(
            input.data() + c.failing_chunk * kChunkSize, 64);
        WriteChunkedZlibStream(input.size(), ReaderOf(input), AppendTo(received), c.threads,
                               [&] { return std::make_unique<FailingJob>(failing_start); });
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::CompressionError);
    }
    const test::Inflated inflated = test::Inflate(received);
    EXPECT_FALSE(inflated.complete);
    EXPECT_LE(inflated.bytes.size(), c.failing_chunk * kChunkSize);
    EXPECT_TRUE(std::equal(inflated.bytes.begin(), inflated.bytes.end(), input.begin()));
}

INSTANTIATE_TEST_SUITE_P(Chunks, WorkerFailure, testing::ValuesIn(kStopCases), CaseName());

struct SinkCase : NamedCase {
    std::string name;
    std::size_t input_size;
    int failing_call;
};

const SinkCase kSinkCases[] = {
    {{}, "OneCompressorFirstCall", 100000, 1},
    {{}, "ChunksFirstCall", 4 * kChunkSize, 1},
    {{}, "ChunksSecondChunk", 4 * kChunkSize, 3},
    {{}, "ChunksTrailer", 2 * kChunkSize, 4},
};

class ThrowingSink : public testing::TestWithParam<SinkCase> {};

// A failed write ends the compression at once: the sink's exception reaches
// the caller and the sink is not called again.
TEST_P(ThrowingSink, EndsTheCompression)
{
    struct WriteFailed {};
    const Bytes input = PcmBytes(GetParam().input_size);
    int calls = 0;
    EXPECT_THROW(WriteZlibStream(
                     input.size(), ReaderOf(input),
                     [&](std::span<const std::uint8_t>) {
                         if (++calls == GetParam().failing_call) throw WriteFailed{};
                     },
                     2),
                 WriteFailed);
    EXPECT_EQ(calls, GetParam().failing_call);
}

INSTANTIATE_TEST_SUITE_P(Calls, ThrowingSink, testing::ValuesIn(kSinkCases), CaseName());

}  // namespace
}  // namespace bankpack
