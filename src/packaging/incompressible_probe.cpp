#include "packaging/incompressible_probe.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "packaging/chunking.h"

namespace bankpack {

namespace {

// The probe looks at a few samples spread over the chunk. Compressed audio,
// the usual content of a bank, shrinks nowhere; anything deflate can shrink
// shows it in some sample.
constexpr std::size_t kSamples = 4;
constexpr std::size_t kSampleSize = 8192;
// Below this a chunk is simply compressed: a probe would cost about as much.
constexpr std::size_t kProbeMinimum = 64 * 1024;

// Deflate gains from repeats or from uneven byte frequencies. A sample is
// judged to have something to gain when repeats of 4 bytes or more (found
// within deflate's 32 KiB reach, the history before the sample included)
// cover more than 1/256 of it, or when its byte entropy is below 7.95 bits:
// the empirical entropy of 8 KiB of random bytes is 7.978, and a Huffman code
// cannot pay for its own table below about 0.4% of gain.
constexpr std::size_t kRepeatShare = 256;
constexpr double kEntropyLimit = 7.95;

// History positions are entered every 4th byte: a repeat of 7 bytes or more
// is still found, at a quarter of the cost.
constexpr std::size_t kHistoryStep = 4;
constexpr int kMatchTableBits = 14;

std::uint32_t Load32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::size_t MatchSlot(const std::uint8_t* p)
{
    return (Load32(p) * 2654435761U) >> (32 - kMatchTableBits);
}

// The last position seen for each hash of 4 bytes, within one sample and
// its history. An entry holds the position's offset from the history's start
// (a sample and its history span far less than 64 KiB) tagged with the
// sample it belongs to, so that starting a sample empties the table without
// clearing it: the probe runs four times per chunk.
class MatchTable {
public:
    // Empties the table for a sample whose history starts at `base`.
    void Start(std::size_t base)
    {
        base_ = base;
        if (++sample_ == 0) {
            entries_.fill(0);
            sample_ = 1;
        }
    }
    // The position last stored under `slot` in this sample, or none, and
    // `position` stored in its place.
    std::optional<std::size_t> Swap(std::size_t slot, std::size_t position)
    {
        const std::uint32_t entry = entries_[slot];
        entries_[slot] = static_cast<std::uint32_t>(sample_) << 16 |
                         static_cast<std::uint32_t>(position - base_);
        if (entry >> 16 != sample_) return std::nullopt;
        return base_ + (entry & 0xFFFF);
    }

private:
    std::array<std::uint32_t, std::size_t{1} << kMatchTableBits> entries_{};
    std::size_t base_ = 0;
    std::uint16_t sample_ = 0;
};

MatchTable& MatchTableOfThisThread()
{
    thread_local const auto table = std::make_unique<MatchTable>();
    return *table;
}

bool HasRepeats(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end)
{
    const std::uint8_t* data = input.data();
    MatchTable& table = MatchTableOfThisThread();
    const std::size_t history = begin > kHistorySize ? begin - kHistorySize : 0;
    table.Start(history);
    for (std::size_t p = history; p + 4 <= begin; p += kHistoryStep)
        table.Swap(MatchSlot(data + p), p);

    std::size_t repeated = 0;
    std::size_t p = begin;
    while (p + 4 <= end) {
        const std::optional<std::size_t> candidate = table.Swap(MatchSlot(data + p), p);
        if (candidate && *candidate < p && p - *candidate <= kHistorySize &&
            Load32(data + *candidate) == Load32(data + p)) {
            std::size_t match = 4;
            while (p + match < end && data[*candidate + match] == data[p + match]) ++match;
            repeated += match;
            if (repeated * kRepeatShare > end - begin) return true;
            p += match;
        } else {
            ++p;
        }
    }
    return false;
}

bool HasUnevenBytes(std::span<const std::uint8_t> sample)
{
    std::array<std::uint32_t, 256> counts{};
    for (const std::uint8_t byte : sample) ++counts[byte];
    const double size = static_cast<double>(sample.size());
    double entropy = 0;
    for (const std::uint32_t count : counts) {
        if (count == 0) continue;
        const double share = count / size;
        entropy -= share * std::log2(share);
    }
    return entropy < kEntropyLimit;
}

}  // namespace

bool LooksIncompressible(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end)
{
    const std::size_t length = end - begin;
    if (length < kProbeMinimum) return false;
    for (std::size_t s = 0; s < kSamples; ++s) {
        const std::size_t offset = begin + (length - kSampleSize) * s / (kSamples - 1);
        if (HasRepeats(input, offset, offset + kSampleSize) ||
            HasUnevenBytes(input.subspan(offset, kSampleSize)))
            return false;
    }
    return true;
}

}  // namespace bankpack
