#include "packing/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "failure.h"
#include "format/adler32.h"
#include "packing/chunk_chooser.h"
#include "packing/chunking.h"
#include "packing/deflate_engines.h"
#include "platform/platform.h"

namespace bankpack {

namespace {

// 78 9C: deflate with a 32 KiB window, default level, no dictionary.
constexpr std::array<std::uint8_t, 2> kZlibHeader = {0x78, 0x9C};
constexpr int kWindowBits = 15;
// zlib's default memory level: what one uninterrupted stream at the default
// level is measured against.
constexpr int kMemoryLevel = 8;
// A stored block holds at most this many bytes.
constexpr std::size_t kStoredBlockMaximum = 65535;
// An empty stored block on a byte boundary: the sync point in front of a
// chunk that starts afresh.
constexpr std::array<std::uint8_t, 5> kEmptyStoredBlock = {0x00, 0x00, 0x00, 0xFF, 0xFF};

// One zlib compressor, ended on every path out.
class Deflater {
public:
    explicit Deflater(int window_bits)
    {
        const int rc = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits,
                                    kMemoryLevel, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) throw CompressorInitFailure(rc);
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

void Check(int rc)
{
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw CompressorFailure(rc);
}

// A small input through one compressor, zlib wrapper and all, with the
// output handed on 8 KiB at a time.
std::uint32_t WriteWhole(std::span<const std::uint8_t> input, const StreamSink& sink)
{
    Deflater deflater(kWindowBits);
    z_stream& z = deflater.stream();
    std::array<std::uint8_t, 8192> out;
    // Small inputs only come here, so the length fits zlib's count.
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        const int flush = z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&z, flush);
        Check(rc);
        const std::size_t produced = out.size() - z.avail_out;
        if (produced > 0) sink({out.data(), produced});
        if (rc == Z_STREAM_END) break;
    }
    return static_cast<std::uint32_t>(z.adler);
}

// Stored blocks refer to nothing, and libdeflate is given no history.
bool TakesNoHistory(ChunkMethod method)
{
    return method == ChunkMethod::Stored || method == ChunkMethod::LibdeflateLevel1 ||
           method == ChunkMethod::LibdeflateLevel6;
}

// Compresses each chunk by the method its survey picks (chunk_chooser.h),
// with the engine that method names. The zlib compressor with a match search
// is made with the job, before any chunk: one the system will not give fails
// the package before it is written, whatever the bank holds. The other
// engines, and the survey's tables, are made for the first chunk that needs
// them, so that a bank stored throughout touches no more memory than it
// must. All of it is the job's own, reused from chunk to chunk.
class DeflateChunkJob : public ChunkJob {
public:
    DeflateChunkJob() : zlib_(-kWindowBits) {}

    void Run(const ChunkInput& input, ChunkOutput& output) override
    {
        // A chunk that starts afresh is surveyed and written as if the input
        // began with it.
        const bool fresh = input.index % kFreshChunkEvery == 0;
        const std::size_t history_size = fresh ? 0 : input.history;
        const std::span<const std::uint8_t> bytes =
            input.bytes.subspan(input.history - history_size);
        const std::span<const std::uint8_t> history = bytes.first(history_size);
        const std::span<const std::uint8_t> chunk = bytes.subspan(history_size);
        output.adler = UpdateAdler32(1, chunk);
        // The engines size the output buffer themselves: its bytes from the
        // chunk before stay, so that growing it again clears only what it
        // grows by, not a MiB per chunk.
        const ChunkMethod method = surveyor_.Choose(bytes, history_size, bytes.size());
        output.starts_afresh = input.index > 0 && (history.empty() || TakesNoHistory(method));
        switch (method) {
        case ChunkMethod::Stored:
            // In place where the pipeline left room: no copy into memory
            // that would have to be faulted in for a small bank.
            if (input.buffer.size() >= chunk.size() + kStoredBlockRoom)
                output.in_place = LayOutStoredBlocksInPlace(
                    input.buffer, input.buffer.size() - chunk.size(), input.last);
            else {
                output.bytes.clear();
                AppendStoredBlocks(chunk, input.last, output.bytes);
            }
            return;
        case ChunkMethod::IsalLevel1:
        case ChunkMethod::IsalLevel2:
            if (!isal_) isal_ = std::make_unique<IsalDeflater>();
            isal_->Deflate(method == ChunkMethod::IsalLevel1 ? 1 : 2, history, chunk, input.last,
                           output.bytes);
            return;
        case ChunkMethod::LibdeflateLevel1:
        case ChunkMethod::LibdeflateLevel6: {
            // libdeflate takes no history: its chunks start afresh.
            auto& engine =
                method == ChunkMethod::LibdeflateLevel1 ? libdeflate_fast_ : libdeflate_default_;
            if (!engine)
                engine = std::make_unique<LibdeflateDeflater>(
                    method == ChunkMethod::LibdeflateLevel1 ? 1 : 6);
            engine->Deflate(chunk, input.last, output.bytes);
            return;
        }
        case ChunkMethod::ZlibLevel1:
        case ChunkMethod::ZlibLevel6: break;
        }
        z_stream& z = zlib_.stream();
        Reset(z);
        // Right after a reset nothing is pending, so switching the level
        // writes nothing into the stream.
        const int rc = deflateParams(
            &z, method == ChunkMethod::ZlibLevel1 ? 1 : Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) throw CompressorFailure(rc);
        if (!history.empty()) {
            const int set =
                deflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size()));
            if (set != Z_OK) throw CompressorFailure(set);
        }
        Deflate(z, chunk, input.last, output);
    }

private:
    static void Reset(z_stream& z)
    {
        const int rc = deflateReset(&z);
        if (rc != Z_OK) throw CompressorFailure(rc);
    }

    // The chunk as raw deflate data ending on a byte boundary (a sync flush),
    // or with the final block when it is the input's last.
    static void Deflate(z_stream& z, std::span<const std::uint8_t> chunk, bool last,
                        ChunkOutput& output)
    {
        z.next_in = const_cast<Bytef*>(chunk.data());
        z.avail_in = static_cast<uInt>(chunk.size());
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        output.bytes.resize(deflateBound(&z, static_cast<uLong>(chunk.size())) + 64);
        std::size_t produced = 0;
        for (;;) {
            z.next_out = output.bytes.data() + produced;
            z.avail_out = static_cast<uInt>(output.bytes.size() - produced);
            const int rc = deflate(&z, flush);
            Check(rc);
            produced = output.bytes.size() - z.avail_out;
            const bool done = last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0;
            if (done) break;
            output.bytes.resize(output.bytes.size() + 65536);
        }
        output.bytes.resize(produced);
    }

    ChunkSurveyor surveyor_;
    Deflater zlib_;
    std::unique_ptr<IsalDeflater> isal_;
    std::unique_ptr<LibdeflateDeflater> libdeflate_fast_;
    std::unique_ptr<LibdeflateDeflater> libdeflate_default_;
};

// Threads follow the processors this run may use (its affinity, a quota),
// not those the machine has; the pipeline caps them by its memory budget.
unsigned ThreadsToUse(unsigned threads)
{
    return threads != 0 ? threads : platform::UsableProcessorCount();
}

}  // namespace

std::unique_ptr<ChunkJob> MakeDeflateChunkJob()
{
    return std::make_unique<DeflateChunkJob>();
}

namespace {

// Block header: BFINAL bit, type 00, padding to the byte boundary; then LEN
// and its complement NLEN, little-endian.
void PutStoredHeader(std::uint8_t* at, std::size_t length, bool final_block)
{
    const auto len = static_cast<std::uint16_t>(length);
    const auto nlen = static_cast<std::uint16_t>(~len);
    at[0] = static_cast<std::uint8_t>(final_block ? 1 : 0);
    at[1] = static_cast<std::uint8_t>(len & 0xFF);
    at[2] = static_cast<std::uint8_t>(len >> 8);
    at[3] = static_cast<std::uint8_t>(nlen & 0xFF);
    at[4] = static_cast<std::uint8_t>(nlen >> 8);
}

constexpr std::size_t kStoredHeaderSize = 5;

}  // namespace

std::span<const std::uint8_t> LayOutStoredBlocksInPlace(std::span<std::uint8_t> buffer,
                                                        std::size_t offset, bool last)
{
    const std::size_t length = buffer.size() - offset;
    const std::size_t blocks =
        std::max<std::size_t>(1, (length + kStoredBlockMaximum - 1) / kStoredBlockMaximum);
    const std::size_t start = offset - kStoredHeaderSize * blocks;
    // Each block moves back by the headers still to come in front of it, the
    // first the furthest: a block's new place ends before its old one starts
    // or overlaps only its own old place, so going front to back nothing is
    // overwritten before it has moved.
    std::size_t to = start;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t from = offset + block * kStoredBlockMaximum;
        const std::size_t size = std::min(kStoredBlockMaximum, length - (from - offset));
        PutStoredHeader(buffer.data() + to, size, last && block + 1 == blocks);
        std::memmove(buffer.data() + to + kStoredHeaderSize, buffer.data() + from, size);
        to += kStoredHeaderSize + size;
    }
    return buffer.subspan(start, to - start);
}

void AppendStoredBlocks(std::span<const std::uint8_t> data, bool last, ChunkBytes& out)
{
    out.reserve(out.size() + data.size() + 5 * (data.size() / kStoredBlockMaximum + 1));
    std::size_t position = 0;
    do {
        const std::size_t length = std::min(kStoredBlockMaximum, data.size() - position);
        const bool final_block = last && position + length == data.size();
        std::uint8_t header[kStoredHeaderSize];
        PutStoredHeader(header, length, final_block);
        out.insert(out.end(), header, header + kStoredHeaderSize);
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(position),
                   data.begin() + static_cast<std::ptrdiff_t>(position + length));
        position += length;
    } while (position < data.size());
}

std::uint32_t WriteChunkedZlibStream(std::uint64_t input_size, const InputReader& read,
                                     const StreamSink& sink, unsigned threads,
                                     const ChunkJobMaker& make_job)
{
    sink(kZlibHeader);
    uLong adler = adler32(0L, Z_NULL, 0);
    RunChunkPipeline(input_size, read, make_job, ThreadsToUse(threads),
                     [&](const ChunkOutput& output, std::size_t chunk_length) {
                         if (output.starts_afresh) sink(kEmptyStoredBlock);
                         sink(output.data());
                         adler = adler32_combine(adler, output.adler,
                                                 static_cast<z_off_t>(chunk_length));
                     });
    const std::array<std::uint8_t, 4> trailer = {
        static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
        static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    sink(trailer);
    return static_cast<std::uint32_t>(adler);
}

std::uint32_t WriteZlibStream(std::uint64_t input_size, const InputReader& read,
                              const StreamSink& sink, unsigned threads)
{
    if (input_size < kParallelMinimum) {
        std::vector<std::uint8_t> input(static_cast<std::size_t>(input_size));
        read(input);
        return WriteWhole(input, sink);
    }
    return WriteChunkedZlibStream(input_size, read, sink, threads, MakeDeflateChunkJob);
}

}  // namespace bankpack
