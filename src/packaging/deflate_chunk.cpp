#include "packaging/deflate_chunk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "failure.h"
#include "packaging/deflate_adler.h"

namespace bankpack {

namespace {

// How far back deflate looks for a match: the history a chunk is given.
constexpr std::size_t kHistorySize = 32768;

// The trial looks at a few samples spread over the chunk. Compressed audio,
// the usual content of a bank, shrinks nowhere; anything that deflate can
// shrink shows it in some sample.
constexpr std::size_t kTrialSamples = 4;
constexpr std::size_t kTrialSampleSize = 8192;
// Below this a chunk is simply compressed: a trial would cost about as much.
constexpr std::size_t kTrialMinimumChunk = 64 * 1024;

// Deflate gains from repeats or from uneven byte frequencies. A sample is
// judged to have something to gain when repeats of 4 bytes or more (found
// within deflate's 32 KiB reach, the history before the sample included)
// cover more than 1/256 of it, or when its byte entropy is below 7.95 bits:
// the empirical entropy of 8 KiB of random bytes is 7.978, and a Huffman code
// cannot pay for its own table below about 0.4% of gain.
constexpr std::size_t kRepeatShare = 256;
constexpr double kEntropyLimit = 7.95;

// History positions are entered every 4th byte: a repeat of 7 bytes or more
// is still found, at a quarter of the cost.
constexpr std::size_t kHistoryStep = 4;
constexpr int kMatchTableBits = 14;

std::uint32_t Load32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::size_t MatchSlot(const std::uint8_t* p)
{
    return (Load32(p) * 2654435761U) >> (32 - kMatchTableBits);
}

// A stored block holds at most this many bytes.
constexpr std::size_t kStoredBlockMaximum = 65535;

// A flush value deflate rejects with Z_STREAM_ERROR: the test hook makes the
// real compressor fail rather than faking its result.
constexpr int kRejectedFlush = -1;

}  // namespace

ChunkDeflater::ChunkDeflater()
{
    const int rc =
        deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw CompressorInitFailure(rc);
}

ChunkDeflater::~ChunkDeflater()
{
    deflateEnd(&stream_);
}

void ChunkDeflater::Prime(std::span<const std::uint8_t> input, std::size_t begin)
{
    int rc = deflateReset(&stream_);
    if (rc != Z_OK) throw CompressorFailure(rc);
    const std::size_t from = begin > kHistorySize ? begin - kHistorySize : 0;
    if (begin == from) return;
    rc = deflateSetDictionary(&stream_, input.data() + from, static_cast<uInt>(begin - from));
    if (rc != Z_OK) throw CompressorFailure(rc);
}

bool ChunkDeflater::LooksIncompressible(std::span<const std::uint8_t> input, std::size_t begin,
                                        std::size_t end)
{
    const std::size_t length = end - begin;
    if (length < kTrialMinimumChunk) return false;
    for (std::size_t s = 0; s < kTrialSamples; ++s) {
        const std::size_t offset = begin + (length - kTrialSampleSize) * s / (kTrialSamples - 1);
        if (SampleHasGain(input, offset, offset + kTrialSampleSize)) return false;
    }
    return true;
}

bool ChunkDeflater::SampleHasGain(std::span<const std::uint8_t> input, std::size_t begin,
                                  std::size_t end)
{
    const std::uint8_t* data = input.data();
    // Cleared for every sample, so that the verdict depends on the input
    // alone and not on what this thread looked at before: the package must
    // come out the same whatever the thread count.
    match_table_.assign(std::size_t{1} << kMatchTableBits, 0);
    const std::size_t history = begin > kHistorySize ? begin - kHistorySize : 0;
    for (std::size_t p = history; p + 4 <= begin; p += kHistoryStep)
        match_table_[MatchSlot(data + p)] = static_cast<std::uint32_t>(p);

    std::size_t repeated = 0;
    std::size_t p = begin;
    while (p + 4 <= end) {
        std::uint32_t& slot = match_table_[MatchSlot(data + p)];
        const std::size_t candidate = slot;
        slot = static_cast<std::uint32_t>(p);
        if (candidate < p && p - candidate <= kHistorySize &&
            Load32(data + candidate) == Load32(data + p)) {
            std::size_t match = 4;
            while (p + match < end && data[candidate + match] == data[p + match]) ++match;
            repeated += match;
            if (repeated * kRepeatShare > end - begin) return true;
            p += match;
        } else {
            ++p;
        }
    }

    std::array<std::uint32_t, 256> counts{};
    for (std::size_t i = begin; i < end; ++i) ++counts[data[i]];
    const double size = static_cast<double>(end - begin);
    double entropy = 0;
    for (const std::uint32_t count : counts) {
        if (count == 0) continue;
        const double share = count / size;
        entropy -= share * std::log2(share);
    }
    return entropy < kEntropyLimit;
}

void ChunkDeflater::Compress(std::span<const std::uint8_t> input, std::size_t begin,
                             std::size_t end, bool last, bool fail, DeflatedChunk& out)
{
    const std::span<const std::uint8_t> chunk = input.subspan(begin, end - begin);
    out.adler = UpdateAdler32(1, chunk);
    out.bytes.clear();

    if (!fail && LooksIncompressible(input, begin, end)) {
        // zlib at level 6 would search this chunk for nothing and then store
        // it anyway; storing it directly gives the same size at memcpy speed.
        AppendStoredBlocks(chunk, last, out.bytes);
        return;
    }

    Prime(input, begin);
    stream_.next_in = const_cast<Bytef*>(chunk.data());
    stream_.avail_in = static_cast<uInt>(chunk.size());
    // A sync flush ends a chunk on a byte boundary with an empty stored
    // block, so the next chunk's data can simply follow it.
    const int flush = fail ? kRejectedFlush : last ? Z_FINISH : Z_SYNC_FLUSH;
    out.bytes.resize(deflateBound(&stream_, static_cast<uLong>(chunk.size())) + 64);
    std::size_t produced = 0;
    for (;;) {
        stream_.next_out = out.bytes.data() + produced;
        stream_.avail_out = static_cast<uInt>(out.bytes.size() - produced);
        const int rc = deflate(&stream_, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw CompressorFailure(rc);
        produced = out.bytes.size() - stream_.avail_out;
        const bool done =
            last ? rc == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0;
        if (done) break;
        out.bytes.resize(out.bytes.size() + 65536);
    }
    out.bytes.resize(produced);
}

void AppendStoredBlocks(std::span<const std::uint8_t> data, bool last,
                        std::vector<std::uint8_t>& out)
{
    out.reserve(out.size() + data.size() + 5 * (data.size() / kStoredBlockMaximum + 1));
    std::size_t position = 0;
    do {
        const std::size_t length = std::min(kStoredBlockMaximum, data.size() - position);
        const bool final_block = last && position + length == data.size();
        // Block header: BFINAL bit, type 00, padding to the byte boundary;
        // then LEN and its complement NLEN, little-endian.
        const auto len = static_cast<std::uint16_t>(length);
        const auto nlen = static_cast<std::uint16_t>(~len);
        const std::uint8_t header[5] = {
            static_cast<std::uint8_t>(final_block ? 1 : 0), static_cast<std::uint8_t>(len & 0xFF),
            static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(nlen & 0xFF),
            static_cast<std::uint8_t>(nlen >> 8)};
        out.insert(out.end(), header, header + 5);
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(position),
                   data.begin() + static_cast<std::ptrdiff_t>(position + length));
        position += length;
    } while (position < data.size());
}

}  // namespace bankpack
