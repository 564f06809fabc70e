#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace bankpack {

// Receives the compressed stream in order, piece by piece. It is called on
// the thread that called DeflateStream, never from a worker, and may throw
// (a failed write ends the compression).
using StreamSink = std::function<void(std::span<const std::uint8_t>)>;

// Compresses `input` as exactly one zlib stream (78 9C header, deflate data
// at zlib's default level, Adler-32 trailer) and hands it to `sink`.
// A compressor failure throws Failure of kind Compression.
void DeflateStream(std::span<const std::uint8_t> input, const StreamSink& sink);

}  // namespace bankpack
