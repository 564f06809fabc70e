#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "packing/chunk_bytes.h"

// An ordered pipeline over an input read chunk by chunk: a reader thread
// reads each chunk into a small ring of reused buffers, worker threads run a
// job on each, and the calling thread hands the results on in input order.
// The ring is sized to the input and capped by a memory budget, so that the
// memory in flight stays within it whatever the number of threads asked for.
// It knows nothing of compression; the job does (see zlib_stream.h).

namespace bankpack {

// One chunk as a job sees it: up to kHistorySize bytes of the input before
// the chunk (fewer at the start), then the chunk itself.
struct ChunkInput {
    std::span<const std::uint8_t> bytes;  // the history, then the chunk
    std::size_t history = 0;              // how many of `bytes` come before the chunk
    std::size_t index = 0;                // the chunk's place in the input, from 0
    bool last = false;                    // the input's last chunk
    // The buffer `bytes` ends, with kStoredBlockRoom bytes or more in front
    // of the chunk; the job may overwrite it (the pipeline keeps the history
    // the next chunk needs apart). Empty when there is no such room.
    std::span<std::uint8_t> buffer;
};

// What a job makes of one chunk. Its buffer is reused from chunk to chunk.
struct ChunkOutput {
    ChunkBytes bytes;
    // When not empty, the chunk's data instead of `bytes`: laid out in the
    // input's buffer, valid until the chunk is emitted.
    std::span<const std::uint8_t> in_place;
    std::uint32_t adler = 1;  // Adler-32 of the chunk alone
    // The chunk takes nothing from the input before it, and is to follow an
    // empty stored block: a sync point, where an unpacker may start afresh.
    bool starts_afresh = false;

    std::span<const std::uint8_t> data() const
    {
        return in_place.empty() ? std::span<const std::uint8_t>(bytes) : in_place;
    }
};

// The work done on each chunk: one object per thread, one chunk at a time.
// A failure is thrown, and stops the whole pipeline.
class ChunkJob {
public:
    virtual ~ChunkJob() = default;
    virtual void Run(const ChunkInput& input, ChunkOutput& output) = 0;
};
using ChunkJobMaker = std::function<std::unique_ptr<ChunkJob>()>;

// Fills `into` with the next into.size() bytes of the input, in order, or
// throws. Called on the reader thread, or on the calling thread for an input
// of one chunk or when no thread can be started; never on two threads at
// once.
using InputReader = std::function<void(std::span<std::uint8_t> into)>;

// Takes each chunk's output, in input order, on the calling thread; the
// chunk was `chunk_length` bytes of input. May throw, which stops the
// pipeline.
using ChunkEmitter = std::function<void(const ChunkOutput& output, std::size_t chunk_length)>;

// Runs `input_size` bytes, cut into chunks of kChunkSize, through the job on
// up to `threads` worker threads: no more than there are chunks, nor than
// the memory budget (kInFlightBudget) has chunks in flight for. The first
// failure anywhere (reader, job, emitter) stops the workers and reaches the
// caller; no output is emitted after it. An input of one chunk, which
// threads could not speed up, is done on the calling thread, as is every
// input when the system will start no threads; the output is the same.
void RunChunkPipeline(std::uint64_t input_size, const InputReader& read,
                      const ChunkJobMaker& make_job, unsigned threads, const ChunkEmitter& emit);

// How the pipeline sizes itself for an input: its worker threads and the
// buffers of its ring. Pure, so that the budget is tested without threads.
struct PipelineShape {
    unsigned workers = 1;
    std::size_t slots = 1;       // chunks in flight at most
    std::size_t slot_bytes = 0;  // the input buffer of each: room, history and chunk
};
PipelineShape ShapePipeline(std::uint64_t input_size, unsigned threads);

}  // namespace bankpack
