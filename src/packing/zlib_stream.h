#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "packing/chunk_pipeline.h"

// Writes a package as exactly one zlib stream: header 78 9C, deflate data, the
// Adler-32 of the whole input, nothing after.
//
// How it is fast and stays the same everywhere. An input below
// kParallelMinimum goes through one zlib compressor at its default level. A
// larger one is cut into fixed chunks of kChunkSize (chunking.h), never sized
// by the machine, and each chunk is compressed on its own, ending on a byte
// boundary (a sync flush, or the empty stored block one ends with) so that
// the next chunk's data can simply follow; the last chunk ends with the final
// block. Each chunk gets the cheapest engine and level its survey finds
// worth its cost (chunk_chooser.h): stored blocks at the speed of a copy
// where deflate would gain nothing, ISA-L where byte frequencies and a few
// repeats gain (compressed audio's container pages), libdeflate for setup
// data and tables, zlib's level 1 for PCM's short repeats, zlib's level 6 for
// a last chunk too short to survey. ISA-L and zlib chunks are primed with
// the kHistorySize bytes before them, so they find the matches one
// uninterrupted stream would; libdeflate takes no history. Every engine and
// level used writes the same bytes on every processor (deflate_engines.h).
// The chunks' own Adler-32 values are joined with adler32_combine into the
// trailer. The chunk pipeline (chunk_pipeline.h) reads the chunks, has them
// compressed on worker threads and hands them on in order, with a bounded
// number in flight, and stops everything at the first failure: nothing
// reaches the sink after it. The bytes depend on the input alone, never on
// the number of threads or the machine.

namespace bankpack {

// Receives the stream in order, piece by piece, on the calling thread. It
// may throw (a failed write), which ends the compression.
using StreamSink = std::function<void(std::span<const std::uint8_t>)>;

// Compresses `input_size` bytes handed over by `read` in order into `sink`,
// and returns their Adler-32, the stream's trailer. `threads` 0 means one per
// processor the run may use (platform::UsableProcessorCount). A compressor
// failure throws a Compression failure.
std::uint32_t WriteZlibStream(std::uint64_t input_size, const InputReader& read,
                              const StreamSink& sink, unsigned threads = 0);

// The chunked path with a job of the caller's, which tests use to watch a
// failing job stop the stream.
std::uint32_t WriteChunkedZlibStream(std::uint64_t input_size, const InputReader& read,
                                     const StreamSink& sink, unsigned threads,
                                     const ChunkJobMaker& make_job);

// The job that compresses one chunk by the method its survey picks: stored
// blocks, or raw deflate by ISA-L, libdeflate or zlib at the level picked.
std::unique_ptr<ChunkJob> MakeDeflateChunkJob();

// Appends `data` as stored deflate blocks; the last one is the final block
// when `last`.
void AppendStoredBlocks(std::span<const std::uint8_t> data, bool last, ChunkBytes& out);

// The same blocks laid out in place: `buffer` from `offset` on is the data,
// with room for a 5-byte header per block of 65,535 bytes in front of it
// (kStoredBlockRoom for a chunk). Returns where the blocks now are.
std::span<const std::uint8_t> LayOutStoredBlocksInPlace(std::span<std::uint8_t> buffer,
                                                        std::size_t offset, bool last);

}  // namespace bankpack
