#pragma once

// Bytes for the tests, and zlib's own inflater to check what the tool wrote.
// Portable: the Windows tests use them too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bankpack::test {

using Bytes = std::vector<std::uint8_t>;

// How a table row makes its bytes: only when its test runs, so that a test
// program starts at once however much data its tables describe.
using Recipe = std::function<Bytes()>;

// Bytes that look like compressed audio, the same for the same seed.
Bytes RandomBytes(std::size_t size, std::uint32_t seed = 1);
// 16-bit stereo PCM: two sines plus a little noise. Deflate shrinks it some.
Bytes PcmBytes(std::size_t size);
// Random blocks of `block_size` repeated: they look random byte by byte, yet
// deflate shrinks them many times when a block is within its 32 KiB reach.
Bytes RepeatedRandomBlocks(std::size_t size, std::size_t block_size = 16 * 1024);
// Random bytes of which each byte is drawn from `values` equally likely ones:
// nothing repeats, yet Huffman codes gain.
Bytes RandomBytesOf(std::size_t size, unsigned values, std::uint32_t seed = 11);
// 3-byte words from a vocabulary of 2048, each followed by a random byte, all
// of 200 byte values: full of 3-byte repeats and few longer ones, its bytes
// uneven, as PCM is.
Bytes ThreeByteWords(std::size_t size);
// Random bytes with 64 bytes from `every` / 2 back copied in every `every`
// bytes: repeats of 64 bytes over 64 / `every` of bytes as even as random
// ones, the first of each MiB reaching into the MiB before.
Bytes SparseRepeats(std::size_t size, std::size_t every);
// PCM with a 2 KiB block from 4 KiB back every 16 KiB: structure among
// PCM's short repeats.
Bytes PcmWithRepeatedBlocks(std::size_t size);
// Bytes that deflate well.
Bytes PatternBytes(std::size_t size);
// `a` followed by `b`.
Bytes Concat(Bytes a, const Bytes& b);
// `bytes` less its last `drop` bytes.
Bytes CutEnd(Bytes bytes, std::size_t drop);
// The first `keep` bytes of `bytes`.
Bytes Cut(Bytes bytes, std::size_t keep);
// `bytes` with the byte at `at`, or `back` from the end, XORed with `xor_with`.
Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t xor_with);
Bytes ChangedFromEnd(Bytes bytes, std::size_t back, std::uint8_t xor_with);
// Puts `value` at `at` as a 32-bit little-endian field.
void PutField(Bytes& bytes, std::size_t at, std::uint32_t value);
Bytes TextBytes(const std::string& text);

struct Inflated {
    bool complete = false;  // one whole zlib stream that ends exactly at the end of the input
    Bytes bytes;            // what it inflated to, as far as it went
};

// `bytes` compressed by zlib's own deflate: `window_bits` 8 to 15 make a zlib
// stream, -15 bare deflate data and 31 a gzip file (see deflateInit2).
Bytes Compress(const Bytes& bytes, int window_bits = 15, int level = 6);

// A zlib stream of `length_field` (4 bytes, little-endian) followed by
// `zero_mib` MiB of zeros, about a thousandth of their size: built from one
// deflated MiB repeated, so that it costs no more to make than that.
Bytes LengthThenZeros(std::uint32_t length_field, std::size_t zero_mib);

// Inflates a package file with zlib's own inflater.
Inflated Inflate(const Bytes& stream);

// zlib's Adler-32 of `bytes` from `from` on.
std::uint32_t Adler(const Bytes& bytes, std::size_t from = 0);
std::uint32_t LittleEndianAt(const Bytes& bytes, std::size_t offset);

}  // namespace bankpack::test
