#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "packaging/deflate_stream.h"

// The knobs of DeflateStream that only tests and the benchmark turn. The
// tool itself calls the two-argument DeflateStream, which uses the defaults.
namespace bankpack {

// Inputs of at least this many bytes are cut into chunks of kDeflateChunkSize
// and compressed on several threads; smaller ones go through one compressor.
// Measured on 2 cores: random bytes of 128 KiB are stored 3 times faster than
// one compressor searches them (1.4 times at 64 KiB), while compressible
// input of that size pays about 7% for the thread start and the trial.
inline constexpr std::size_t kParallelDeflateMinimum = std::size_t{128} << 10;

// The chunk size is fixed, never derived from the thread count, so one input
// gives the same package bytes on every machine. 1 MiB chunks keep the
// package within a few hundredths of a percent of one uninterrupted stream.
inline constexpr std::size_t kDeflateChunkSize = std::size_t{1} << 20;

struct DeflateOptions {
    // Compressing threads; 0 means one per hardware thread.
    unsigned threads = 0;
    // Test hook: the worker that compresses this chunk makes its compressor
    // fail, so tests can watch a failure travel from a worker to the caller.
    std::size_t failing_chunk = std::numeric_limits<std::size_t>::max();
};

void DeflateStream(std::span<const std::uint8_t> input, const StreamSink& sink,
                   const DeflateOptions& options);

}  // namespace bankpack
