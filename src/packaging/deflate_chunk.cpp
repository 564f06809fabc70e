#include "packaging/deflate_chunk.h"

#include <algorithm>

#include "packaging/zlib_failure.h"

namespace bankpack {

namespace {

// How far back deflate looks for a match: the history a chunk is given.
constexpr std::size_t kHistorySize = 32768;

// The trial compresses a few samples spread over the chunk. Compressed
// audio, the usual content of a bank, shrinks nowhere; anything that
// deflate can shrink shows it in any sample. Each sample carries its own
// 32 KiB of history, so data that looks random but repeats within deflate's
// reach (a random block repeated) is seen to shrink, as it would in the real
// compression.
constexpr std::size_t kTrialSamples = 4;
constexpr std::size_t kTrialSampleSize = 8192;
// Below this a chunk is simply compressed: a trial would cost about as much.
constexpr std::size_t kTrialMinimumChunk = 64 * 1024;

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
    if (rc != Z_OK) throw InitFailure(rc);
}

ChunkDeflater::~ChunkDeflater()
{
    deflateEnd(&stream_);
}

void ChunkDeflater::Prime(std::span<const std::uint8_t> input, std::size_t begin)
{
    int rc = deflateReset(&stream_);
    if (rc != Z_OK) throw DeflateFailure(rc);
    const std::size_t from = begin > kHistorySize ? begin - kHistorySize : 0;
    if (begin == from) return;
    rc = deflateSetDictionary(&stream_, input.data() + from, static_cast<uInt>(begin - from));
    if (rc != Z_OK) throw DeflateFailure(rc);
}

bool ChunkDeflater::LooksIncompressible(std::span<const std::uint8_t> input, std::size_t begin,
                                        std::size_t end)
{
    const std::size_t length = end - begin;
    if (length < kTrialMinimumChunk) return false;
    trial_output_.resize(deflateBound(&stream_, kTrialSampleSize));
    for (std::size_t s = 0; s < kTrialSamples; ++s) {
        const std::size_t offset = begin + (length - kTrialSampleSize) * s / (kTrialSamples - 1);
        Prime(input, offset);
        stream_.next_in = const_cast<Bytef*>(input.data() + offset);
        stream_.avail_in = static_cast<uInt>(kTrialSampleSize);
        stream_.next_out = trial_output_.data();
        stream_.avail_out = static_cast<uInt>(trial_output_.size());
        const int rc = deflate(&stream_, Z_FINISH);
        if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) throw DeflateFailure(rc);
        // Level 6 stores a sample it cannot shrink, which costs a few bytes
        // more than the sample: any smaller output means there is something
        // to gain, and the chunk gets the full search.
        if (rc == Z_STREAM_END && stream_.total_out < kTrialSampleSize) return false;
    }
    return true;
}

void ChunkDeflater::Compress(std::span<const std::uint8_t> input, std::size_t begin,
                             std::size_t end, bool last, bool fail, DeflatedChunk& out)
{
    const std::span<const std::uint8_t> chunk = input.subspan(begin, end - begin);
    // A chunk is at most a few MiB, far below zlib's 32-bit count.
    out.adler = static_cast<std::uint32_t>(
        adler32(adler32(0L, Z_NULL, 0), chunk.data(), static_cast<uInt>(chunk.size())));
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
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw DeflateFailure(rc);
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
