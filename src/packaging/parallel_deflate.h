#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "packaging/deflate_stream.h"

namespace bankpack {

// Writes `input` as one zlib stream, its chunks of `chunk_size` bytes
// compressed on `threads` threads and handed to `sink` in order, on the
// calling thread, as soon as each one's turn comes. Only a bounded number of
// compressed chunks waits at any time. The first failure, in a worker or in
// the sink, stops the workers and reaches the caller; nothing more goes to
// the sink after it. `failing_chunk` is a test hook (see DeflateOptions).
void DeflateInParallel(std::span<const std::uint8_t> input, const StreamSink& sink,
                       std::size_t chunk_size, unsigned threads, std::size_t failing_chunk);

}  // namespace bankpack
