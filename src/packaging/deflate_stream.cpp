#include "packaging/deflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <thread>

#include "failure.h"
#include "packaging/deflate_options.h"
#include "packaging/parallel_deflate.h"

namespace bankpack {

namespace {

// Ends the compressor on every path out of DeflateStream; its result tells
// nothing once the stream is finished or abandoned.
class Deflater {
public:
    Deflater()
    {
        const int rc =
            deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) throw CompressorInitFailure(rc);
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

// One compressor over the whole input.
void DeflateWhole(std::span<const std::uint8_t> input, const StreamSink& sink)
{
    Deflater deflater;
    z_stream& z = deflater.stream();
    std::array<std::uint8_t, 8192> chunk;

    // The whole package goes in as one input; a package is always below 2^31
    // bytes, so its length fits zlib's count.
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());

    int flush = Z_NO_FLUSH;
    for (;;) {
        if (z.avail_in == 0) flush = Z_FINISH;
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        const int rc = deflate(&z, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw CompressorFailure(rc);
        const std::size_t produced = chunk.size() - z.avail_out;
        if (produced > 0) sink({chunk.data(), produced});
        if (rc == Z_STREAM_END) break;
    }
}

}  // namespace

void DeflateStream(std::span<const std::uint8_t> input, const StreamSink& sink,
                   const DeflateOptions& options)
{
    if (input.size() < kParallelDeflateMinimum) {
        DeflateWhole(input, sink);
        return;
    }
    unsigned threads = options.threads;
    if (threads == 0) threads = std::max(std::thread::hardware_concurrency(), 1U);
    DeflateInParallel(input, sink, kDeflateChunkSize, threads, options.failing_chunk);
}

void DeflateStream(std::span<const std::uint8_t> input, const StreamSink& sink)
{
    DeflateStream(input, sink, DeflateOptions{});
}

}  // namespace bankpack
