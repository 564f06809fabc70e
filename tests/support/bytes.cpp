#include "support/bytes.h"

#include <zlib.h>

#include <cmath>
#include <random>

namespace bankpack::test {

Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
    return bytes;
}

Bytes PcmBytes(std::size_t size)
{
    std::mt19937 random(7);
    Bytes bytes(size);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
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

Bytes PatternBytes(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7) % 23);
    return bytes;
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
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
