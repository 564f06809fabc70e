#include "banks.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "measure.h"

namespace bench {

namespace {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint64_t Next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    void Fill(std::uint8_t* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t value = Next();
            std::memcpy(data + i, &value, std::min<std::size_t>(8, size - i));
        }
    }

private:
    std::uint64_t state_;
};

// 16-bit stereo PCM at 44.1 kHz: a few sines and some noise per channel.
void FillPcm(std::uint8_t* data, std::size_t size, std::size_t first_frame, Random& random)
{
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const double t = static_cast<double>(first_frame + i / 4) / 44100.0;
        for (int channel = 0; channel < 2; ++channel) {
            const double wave = 7000 * std::sin(2 * M_PI * (220 + 110 * channel) * t) +
                                3000 * std::sin(2 * M_PI * 1375 * t) +
                                1500 * std::sin(2 * M_PI * 3520 * t + channel);
            const int noise = static_cast<int>(random.Next() % 257) - 128;
            const auto sample = static_cast<std::int16_t>(wave + noise);
            const auto bits = static_cast<std::uint16_t>(sample);
            data[i + 2 * channel] = static_cast<std::uint8_t>(bits);
            data[i + 2 * channel + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
    }
}

}  // namespace

bool IsBankKind(const std::string& kind)
{
    return kind == "random" || kind == "pcm" || kind == "mix" || kind == "repeat";
}

void MakeBank(const std::string& kind, std::size_t size, const std::string& path)
{
    const int fd = CreateFile(path);
    Random random(42);
    Bytes piece(kMiB);
    Bytes block(16 * 1024);
    for (std::size_t offset = 0; offset < size; offset += kMiB) {
        const std::size_t length = std::min(kMiB, size - offset);
        const std::size_t index = offset / kMiB;
        if (kind == "random" || (kind == "mix" && index % 2 == 0)) {
            random.Fill(piece.data(), length);
        } else if (kind == "pcm" || kind == "mix") {
            FillPcm(piece.data(), length, offset / 4, random);
        } else if (kind == "repeat") {
            // Each random 16 KiB block is repeated four times in a row: every
            // byte value is equally common, yet deflate finds the repeats.
            for (std::size_t at = 0; at < length; at += block.size()) {
                if (((offset + at) / block.size()) % 4 == 0)
                    random.Fill(block.data(), block.size());
                std::memcpy(piece.data() + at, block.data(), std::min(block.size(), length - at));
            }
        }
        WriteAll(fd, {piece.data(), length});
    }
    ::close(fd);
}

}  // namespace bench
