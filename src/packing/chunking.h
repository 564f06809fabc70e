#pragma once

#include <cstddef>

// How a package is cut for compression. Fixed numbers, never derived from the
// machine, so that one package gives the same bytes everywhere.

namespace bankpack {

// Inputs of at least this many bytes are cut into chunks, each written the
// way its survey picks (on worker threads where there are two chunks or
// more; a single chunk on the calling thread); smaller ones go through one
// zlib compressor at the default level. Measured on 2 cores: random bytes of
// 128 KiB are stored 3 times faster than one compressor searches them (1.4
// times at 64 KiB).
inline constexpr std::size_t kParallelMinimum = std::size_t{128} << 10;

// 1 MiB chunks keep a package within a few hundredths of a percent of one
// uninterrupted stream, and are the size the system reads and writes
// fastest here.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// How far back deflate looks for a match: the history each chunk is given
// from the input before it.
inline constexpr std::size_t kHistorySize = 32768;

// Every this many chunks, one takes no history from the input before it, and
// follows an empty stored block (00 00 00 FF FF): a sync point, from which
// an unpacker may inflate that part of the package on a core of its own.
// Chunks written as stored blocks or by libdeflate take none anyway and
// follow one too. Chunks of 4 MiB apart keep the parts of a package within
// a few MiB of an even share, at no cost in size that the real banks show.
inline constexpr std::size_t kFreshChunkEvery = 4;

// Room kept in each chunk's buffer in front of its history, so that a chunk
// written as stored blocks is laid out in place, each block moved back by the
// 5-byte headers in front of it, instead of being copied into fresh memory.
inline constexpr std::size_t kStoredBlockRoom = 5 * (kChunkSize / 65535 + 1);

// The most memory the chunks in flight may take, their input (history and
// chunk) and their output alike: seven chunks of 1 MiB. That is two chunks
// per worker and one being read for up to three workers; more workers share
// the seven, up to six. However many processors the run may use, a
// package's peak memory so stays within the 32 MiB the benchmark holds it
// to, each worker's compressors included (10 to 20 MiB measured on 2
// processors); the price is that a machine with more than six compresses on
// six.
inline constexpr std::size_t kInFlightBudget = std::size_t{16} << 20;

}  // namespace bankpack
