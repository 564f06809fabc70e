#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "packaging/chunk_pipeline.h"

// Writes a package as exactly one zlib stream: header 78 9C, deflate data at
// zlib's default level, the Adler-32 of the whole input, nothing after.
//
// How it is fast and stays the same everywhere. An input below
// kParallelMinimum goes through one compressor. A larger one is cut into
// fixed chunks of kChunkSize (chunking.h), never sized by the machine, and
// each chunk is compressed on its own by a raw deflate primed with the
// kHistorySize bytes before it, so it finds the matches one uninterrupted
// stream would, and ends with a sync flush on a byte boundary, so the next
// chunk's data can simply follow; the last chunk ends with the final block.
// A chunk in which the incompressible probe (incompressible_probe.h) finds
// nothing, as in compressed audio, is written as stored blocks at the speed
// of a copy instead of being searched by zlib for nothing (zlib would store
// it anyway). The chunks' own Adler-32 values are joined with
// adler32_combine into the trailer. The chunk pipeline (chunk_pipeline.h)
// reads the chunks, has them compressed on worker threads and hands them on
// in order, with a bounded number in flight, and stops everything at the
// first failure: nothing reaches the sink after it. The bytes do not depend
// on the number of threads.

namespace bankpack {

// Receives the stream in order, piece by piece, on the calling thread. It
// may throw (a failed write), which ends the compression.
using StreamSink = std::function<void(std::span<const std::uint8_t>)>;

// Compresses `input_size` bytes handed over by `read` in order into `sink`,
// and returns their Adler-32, the stream's trailer. `threads` 0 means one
// per hardware thread. A compressor failure throws a Compression failure.
std::uint32_t WriteZlibStream(std::uint64_t input_size, const InputReader& read,
                              const StreamSink& sink, unsigned threads = 0);

// The same over bytes in memory.
std::uint32_t WriteZlibStream(std::span<const std::uint8_t> input, const StreamSink& sink,
                              unsigned threads = 0);

// The chunked path with a job of the caller's, which tests use to watch a
// failing job stop the stream.
std::uint32_t WriteChunkedZlibStream(std::uint64_t input_size, const InputReader& read,
                                     const StreamSink& sink, unsigned threads,
                                     const ChunkJobMaker& make_job);

// The job that compresses one chunk: stored blocks where the probe finds
// nothing to gain, else raw deflate at level 6 primed with the chunk's
// history.
std::unique_ptr<ChunkJob> MakeDeflateChunkJob();

// Appends `data` as stored deflate blocks; the last one is the final block
// when `last`.
void AppendStoredBlocks(std::span<const std::uint8_t> data, bool last,
                        std::vector<std::uint8_t>& out);

}  // namespace bankpack
