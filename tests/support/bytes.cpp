/*
 * Makes reproducible input for tests and runs zlib in memory to build and check streams. The
 * random generators seed a fresh engine on each call and share no state, so equal arguments give
 * equal bytes. Some build on others, copying slices over random or PCM bytes to plant repeats at
 * known distances. The helpers that cut or change bytes work on a by-value copy and return it,
 * while PutField writes in place.
 */
#include "support/bytes.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace bankpack::test {

Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(size);
    // Each byte is the low eight bits of one draw. The engine is used without a distribution
    // because the standard fixes the output of mt19937 but not that of the distributions.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
    return bytes;
}

Bytes PcmBytes(std::size_t size)
{
    std::mt19937 random(7);
    Bytes bytes(size);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        // Integer division by the four bytes of a stereo frame gives both its samples the same t,
        // so they differ only by noise of -32 to 31. The peak of 14000 plus noise fits 16 bits.
        const double t = static_cast<double>(i / 4);
        const double wave = 9000 * std::sin(t * 0.031) + 5000 * std::sin(t * 0.0071);
        const auto sample = static_cast<std::int16_t>(wave + static_cast<int>(random() % 64) - 32);
        bytes[i] = static_cast<std::uint8_t>(sample);
        bytes[i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
    }
    return bytes;
}

Bytes RepeatedRandomBlocks(std::size_t size, std::size_t block_size)
{
    const Bytes block = RandomBytes(block_size, 3);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = block[i % block.size()];
    return bytes;
}

Bytes RandomBytesOf(std::size_t size, unsigned values, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine() % values);
    return bytes;
}

Bytes ThreeByteWords(std::size_t size)
{
    const Bytes vocabulary = RandomBytesOf(2048 * 3, 200, 9);
    std::mt19937 engine(13);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 4) {
        const std::size_t word = engine() % 2048;
        const std::uint8_t group[4] = {vocabulary[word * 3], vocabulary[word * 3 + 1],
                                       vocabulary[word * 3 + 2],
                                       static_cast<std::uint8_t>(engine() % 200)};
        // The last group is cut to what is left: with size 10, the round at 8 copies two bytes.
        std::copy_n(group, std::min<std::size_t>(4, size - i),
                    bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return bytes;
}

Bytes SparseRepeats(std::size_t size, std::size_t every)
{
    Bytes bytes = RandomBytes(size, 3);
    // With `every` = 1024 the first round copies bytes 512 to 575 onto 1124 to 1187. A round
    // writes up to at + 164, so `every` must be at least 164 to stay within the checked size.
    for (std::size_t at = every; at + every <= size; at += every)
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at - every / 2), 64,
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 100));
    return bytes;
}

Bytes PcmWithRepeatedBlocks(std::size_t size)
{
    Bytes bytes = PcmBytes(size);
    // The first round copies bytes 12288 to 14335 onto 16384 to 18431. A whole 16 KiB must remain
    // from `at` on, so less than 32 KiB stays plain PCM.
    for (std::size_t at = 16 * 1024; at + 16 * 1024 <= size; at += 16 * 1024)
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at - 4096), 2048,
                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes CutEnd(Bytes bytes, std::size_t drop)
{
    bytes.resize(bytes.size() - drop);
    return bytes;
}

Bytes Cut(Bytes bytes, std::size_t keep)
{
    bytes.resize(keep);
    return bytes;
}

Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t xor_with)
{
    bytes.at(at) ^= xor_with;
    return bytes;
}

Bytes ChangedFromEnd(Bytes bytes, std::size_t back, std::uint8_t xor_with)
{
    // `back` counts from 1, the last byte. With 0, at() throws, as it does when `back` exceeds the
    // size and the index wraps.
    bytes.at(bytes.size() - back) ^= xor_with;
    return bytes;
}

void PutField(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> 8 * i);
}

Bytes PatternBytes(std::size_t size)
{
    Bytes bytes(size);
    // 7 and 23 share no factor, so the values run 0, 7, 14, 21, 5 and on through all of 0 to 22
    // before they repeat.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7) % 23);
    return bytes;
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Compress(const Bytes& bytes, int window_bits, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // Room for the bound lets a single Z_FINISH call complete the stream, so no output loop is
    // needed.
    Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Even empty input compresses to a few bytes, so an empty result means failure.
    return result == Z_STREAM_END ? out : Bytes{};
}

Bytes LengthThenZeros(std::uint32_t length_field, std::size_t zero_mib)
{
    const std::size_t mib = std::size_t{1} << 20;
    // The zlib header, then the field in a stored block of its own.
    Bytes stream = {0x78, 0xDA, 0x00, 0x04, 0x00, 0xFB, 0xFF};
    for (int shift = 0; shift < 32; shift += 8)
        stream.push_back(static_cast<std::uint8_t>(length_field >> shift));
    const uLong field_adler = adler32(1, stream.data() + stream.size() - 4, 4);
    // A MiB of zeros deflated from a fresh start and fully flushed refers to
    // nothing before it and ends on a byte: copies of it follow each other.
    const Bytes zeros(mib, 0);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes piece(deflateBound(&z, mib) + 32);
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(mib);
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    // A flush, unlike Z_FINISH, marks no block as final, so more blocks may follow this piece.
    deflate(&z, Z_FULL_FLUSH);
    piece.resize(z.total_out);
    deflateEnd(&z);
    for (std::size_t i = 0; i < zero_mib; ++i)
        stream.insert(stream.end(), piece.begin(), piece.end());
    // The last block: stored, empty, final.
    stream.insert(stream.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
    // The Adler-32 of n zeros after the start value 1 has a = 1, b = n.
    const std::uint64_t n = zero_mib * mib;
    // For one MiB, 1048576 % 65521 is 240, which gives 0x00F00001.
    const uLong zeros_adler = static_cast<uLong>((n % 65521) << 16 | 1);
    // Joins the two checksums using only the length of the second part, without running over the
    // zeros.
    const uLong adler = adler32_combine(field_adler, zeros_adler, static_cast<z_off_t>(n));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    return stream;
}

Inflated Inflate(const Bytes& stream)
{
    Inflated result;
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return result;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t chunk[65536];
    int rc = Z_OK;
    // Cut-off input ends the loop too: when inflate can make no more progress it returns
    // Z_BUF_ERROR. What the last call put out is still kept.
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        result.bytes.insert(result.bytes.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    result.complete = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return result;
}

std::uint32_t Adler(const Bytes& bytes, std::size_t from)
{
    return static_cast<std::uint32_t>(
        adler32(1, bytes.data() + from, static_cast<uInt>(bytes.size() - from)));
}

std::uint32_t LittleEndianAt(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes.at(offset)) |
           static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

}  // namespace bankpack::test
