#include "packing/chunk_chooser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "packing/byte_loads.h"
#include "packing/chunking.h"

namespace bankpack {

namespace {

// The survey looks at 8 samples of 8 KiB spread evenly over the chunk, 1/16
// of a 1 MiB chunk: a histogram of their bytes, a greedy walk for repeats
// and, where those leave a choice, a look for repeated blocks over the whole
// chunk cost less than half of ISA-L's quickest pass over it.
constexpr std::size_t kSamples = kSurveySamples;
constexpr std::size_t kSampleSize = 8192;
// Below this a chunk is simply compressed: a survey would cost about as much.
constexpr std::size_t kSurveyMinimum = kSamples * kSampleSize;

// The rule's thresholds, measured per 1 MiB chunk on game music in Ogg
// Vorbis, a Vorbis-compressed soundfont, a PCM soundfont and a mix of the
// three (see README, Benchmark), against what each engine and level makes of
// the chunk and what zlib's level 6 makes of it:
// - Structure: repeats of 8 bytes or more over 4% of the samples, of 4 or
//   more over 5%, or repeated blocks over 0.5% of the chunk (setup data
//   repeated before every sample of a Vorbis soundfont, tables, silence).
//   ISA-L falls 1 to 8% short of level 6 there, libdeflate's level 1 comes
//   within a few tenths of a percent of it at three times its speed, and its
//   level 6 within a tenth where PCM's short repeats fill 3 samples or more
//   (level 1 is 2 to 8% short there). But where repeats of 8 bytes or more
//   cover half the samples, what the 32 KiB before the chunk hold matters,
//   and libdeflate takes no history: a chunk of repeated blocks would grow
//   by a block or more, many times its compressed size. There zlib's level 6,
//   primed, and fast on such data, keeps one stream's size; none of the real
//   audio measured comes near it.
// - Otherwise PCM, for repeats of 3 bytes or more over 20% of 3 samples or
//   more, or over half of one: zlib's level 1, 0.5 to 2.7% smaller than
//   level 6 (level 6 drops 3-byte matches far away, the periods of looped
//   waveforms) and 2 to 4% smaller than ISA-L, which never writes a 3-byte
//   match. Three samples of eight find PCM that fills a third of the chunk;
//   one finds a shorter stretch only where it is plain.
// - Otherwise a few repeats where the bytes are even: those of 8 bytes or
//   more over 0.3% at an entropy of 7.9 bits or more (0.5% below), of 4 or
//   more over 0.6% at 7.96 or more. ISA-L's level 2 comes within about 0.1%
//   of level 6 there, its level 1 a little further.
// - Otherwise ISA-L's level 1 at an entropy of 7.92 bits or less, a gain of
//   1% or more from byte frequencies: compressed audio's container pages and
//   packet lengths, where it is 0.2 to 0.5% smaller than level 6 at a tenth
//   of its cost.
// - Otherwise nothing worth a pass: stored blocks, 0.3 to 0.4% larger than
//   level 6 on the evenest chunks of compressed audio. Those are a third of
//   a bank of game music, whose ISA-L chunks make up for them; storing them
//   halves the time that bank takes.
constexpr double kLongRepeatsForStructure = 0.04;
constexpr double kLongRepeatsForHistory = 0.5;
constexpr double kRepeatsForStructure = 0.05;
constexpr double kRepeatedBlocksForStructure = 0.005;
constexpr std::size_t kSamplesForPcm = 3;
constexpr double kShortRepeatsForPcm = 0.2;
constexpr double kShortRepeatsForPcmInOneSample = 0.5;
constexpr double kEntropyForFewLongRepeats = 7.9;
constexpr double kFewLongRepeatsInEvenBytes = 0.003;
constexpr double kFewLongRepeats = 0.005;
constexpr double kEntropyForFewRepeats = 7.96;
constexpr double kFewRepeats = 0.006;
constexpr double kEntropyForUnevenBytes = 7.92;

// The quick look at random-looking chunks: half the samples, history entered
// every 4th byte (a repeat of 7 bytes or more is still found), and enough
// once repeats of 4 bytes or more cover 1/256 of a sample.
constexpr std::size_t kQuickHistoryStep = 4;
constexpr std::size_t kQuickEnough = kSampleSize / 256;

// Repeated blocks are found through anchors: the places of one byte value,
// the rarest in the samples, so that there are few (about 1 in 256 bytes in
// compressed audio) and a block of 1 KiB holds one almost surely. Where the
// same 8 bytes follow an anchor within deflate's reach, the repeat is
// measured both ways.
constexpr std::size_t kBlockMinimum = 32;
constexpr int kAnchorTableBits = 12;

// Deflate's longest match.
constexpr std::size_t kMaxMatch = 258;
// The full walk's table; the quick look's is smaller, so that a bank of
// compressed audio stored throughout touches little memory for it.
constexpr int kMatchTableBits = 15;
constexpr int kQuickMatchTableBits = 12;

// Deflate's shortest match is 3 bytes: the slot hashes those.
template <int Bits>
std::size_t MatchSlot(const std::uint8_t* p)
{
    return ((LoadLittle32(p) & 0xFFFFFFU) * 2654435761U) >> (32 - Bits);
}

// The last position seen for each hash of 3 bytes, within one sample and its
// history: the position's offset from the history's start, or kNone. Two
// bytes an entry keep the full walk's table at 64 KiB, and emptying it for
// each sample costs a few microseconds, against tens for the sample's walk.
template <int Bits>
class MatchTable {
public:
    static constexpr std::uint16_t kNone = 0xFFFF;

    // The table, emptied for the next sample.
    std::uint16_t* Start()
    {
        last_.fill(kNone);
        return last_.data();
    }

private:
    std::array<std::uint16_t, std::size_t{1} << Bits> last_{};
};

// A sample and its history span far less than 64 KiB: every offset fits an
// entry, and kNone lies past them all.
static_assert(kHistorySize + kSampleSize < MatchTable<kMatchTableBits>::kNone);

// Bytes of a sample covered by repeats, by their length.
struct Repeats {
    std::size_t short_bytes = 0;  // 3 bytes or more
    std::size_t bytes = 0;        // 4 or more
    std::size_t long_bytes = 0;   // 8 or more
};

// Walks input[begin, end) greedily, as a quick match search does, against the
// up to kHistorySize bytes before it (entered every `history_step`th byte)
// and the sample itself. Returns early once repeats of 4 bytes or more cover
// more than `enough` bytes.
template <int Bits>
Repeats FindRepeats(MatchTable<Bits>& table, std::span<const std::uint8_t> input, std::size_t begin,
                    std::size_t end, std::size_t history_step, std::size_t enough)
{
    const std::uint8_t* data = input.data();
    const std::size_t history = begin > kHistorySize ? begin - kHistorySize : 0;
    std::uint16_t* const last = table.Start();
    const auto entry = [history](std::size_t p) { return static_cast<std::uint16_t>(p - history); };
    for (std::size_t p = history; p + 4 <= begin; p += history_step)
        last[MatchSlot<Bits>(data + p)] = entry(p);

    Repeats found;
    std::size_t p = begin;
    while (p + 4 <= end) {
        const std::size_t slot = MatchSlot<Bits>(data + p);
        const std::size_t candidate = history + last[slot];
        last[slot] = entry(p);
        // kNone puts the candidate past p, where the distance fails; its
        // bytes are not read. One branch on both tests, taken only for a
        // match: a third of the positions of compressed audio have no
        // candidate, and a branch on that alone is mispredicted often.
        const bool within = p - candidate - 1 < kHistorySize;
        const std::uint32_t differ =
            ((LoadLittle32(data + std::min(candidate, p)) ^ LoadLittle32(data + p)) & 0xFFFFFFU) |
            static_cast<std::uint32_t>(!within) << 24;
        if (differ == 0) {
            std::size_t length = 3;
            while (length < kMaxMatch && p + length < end &&
                   data[candidate + length] == data[p + length])
                ++length;
            found.short_bytes += length;
            if (length >= 4) found.bytes += length;
            if (length >= 8) found.long_bytes += length;
            if (found.bytes > enough) break;
            p += length;
        } else {
            ++p;
        }
    }
    return found;
}

// Positions + 1 of the last anchor seen under each hash of the 8 bytes from
// it; emptied for each chunk (16 KiB).
using AnchorTable = std::array<std::uint32_t, std::size_t{1} << kAnchorTableBits>;

// The bytes of input[begin, end) covered by repeats of kBlockMinimum bytes or
// more within kHistorySize, found from the anchors `anchor`.
std::size_t FindRepeatedBlocks(AnchorTable& table, std::span<const std::uint8_t> input,
                               std::size_t begin, std::size_t end, std::uint8_t anchor)
{
    table.fill(0);
    const std::uint8_t* data = input.data();
    const std::size_t first = begin > kHistorySize ? begin - kHistorySize : 0;
    const auto offset = [first](std::size_t p) {
        return static_cast<std::uint32_t>(p - first + 1);
    };
    std::size_t covered = 0;
    std::size_t p = first;
    while (p + 8 <= end) {
        const void* found = std::memchr(data + p, anchor, end - 8 + 1 - p);
        if (found == nullptr) break;
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        const std::uint64_t key = LoadLittle64(data + p);
        const std::size_t slot = (key * 0x9E3779B97F4A7C15ULL) >> (64 - kAnchorTableBits);
        const std::uint32_t entry = table[slot];
        table[slot] = offset(p);
        if (entry != 0 && p >= begin) {
            const std::size_t q = first + entry - 1;
            if (p - q <= kHistorySize && LoadLittle64(data + q) == key) {
                std::size_t forward = 8;
                while (p + forward < end && data[q + forward] == data[p + forward]) ++forward;
                std::size_t back = 0;
                while (p - back > begin && q - back > first &&
                       data[q - back - 1] == data[p - back - 1])
                    ++back;
                if (forward + back >= kBlockMinimum) covered += forward + back;
                p += forward;
                continue;
            }
        }
        ++p;
    }
    return covered;
}

// How often each byte value occurs. Runs of one value are common (silence,
// padding), and counting each byte into one table makes every increment wait
// for the one before: four tables, one for each byte of a word, are summed.
std::array<std::uint32_t, 256> CountBytes(std::span<const std::uint8_t> bytes)
{
    std::array<std::array<std::uint32_t, 256>, 4> lanes{};
    std::size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) {
        const std::uint32_t word = LoadLittle32(bytes.data() + i);
        ++lanes[0][word & 0xFF];
        ++lanes[1][word >> 8 & 0xFF];
        ++lanes[2][word >> 16 & 0xFF];
        ++lanes[3][word >> 24];
    }
    for (; i < bytes.size(); ++i) ++lanes[0][bytes[i]];
    std::array<std::uint32_t, 256> counts;
    for (std::size_t b = 0; b < 256; ++b)
        counts[b] = lanes[0][b] + lanes[1][b] + lanes[2][b] + lanes[3][b];
    return counts;
}

// Order-0 entropy in bits per byte, with the Miller-Madow correction for the
// sample's size: 8 KiB of random bytes come out at 8.00 rather than 7.98.
double Entropy(const std::array<std::uint32_t, 256>& counts, std::size_t total)
{
    const double size = static_cast<double>(total);
    double entropy = 0;
    int seen = 0;
    for (const std::uint32_t count : counts) {
        if (count == 0) continue;
        ++seen;
        const double share = count / size;
        entropy -= share * std::log2(share);
    }
    return entropy + (seen - 1) / (2 * size * std::log(2.0));
}

// Structure that a thorough match search pays for, and ISA-L's misses.
bool HasStructure(const ChunkSurvey& survey)
{
    return survey.long_repeats >= kLongRepeatsForStructure ||
           survey.repeats >= kRepeatsForStructure ||
           survey.repeated_blocks >= kRepeatedBlocksForStructure;
}

}  // namespace

// The scratch memory of a survey, each table made when first needed: a bank
// of compressed audio stored throughout touches only the quick look's.
struct ChunkSurveyor::Tables {
    std::unique_ptr<MatchTable<kQuickMatchTableBits>> quick;
    std::unique_ptr<MatchTable<kMatchTableBits>> full;
    std::unique_ptr<AnchorTable> anchors;
};

ChunkMethod ChooseMethod(const ChunkSurvey& survey)
{
    const auto pcm_samples =
        std::count_if(survey.short_repeats.begin(), survey.short_repeats.end(),
                      [](double share) { return share >= kShortRepeatsForPcm; });
    const bool pcm_in_samples = static_cast<std::size_t>(pcm_samples) >= kSamplesForPcm;
    if (survey.long_repeats >= kLongRepeatsForHistory) return ChunkMethod::ZlibLevel6;
    if (HasStructure(survey))
        return pcm_in_samples ? ChunkMethod::LibdeflateLevel6 : ChunkMethod::LibdeflateLevel1;
    const bool pcm_throughout_a_sample =
        std::any_of(survey.short_repeats.begin(), survey.short_repeats.end(),
                    [](double share) { return share >= kShortRepeatsForPcmInOneSample; });
    if (pcm_in_samples || pcm_throughout_a_sample) return ChunkMethod::ZlibLevel1;
    // Where Huffman codes have little to give, fewer repeats count.
    const double few_long_repeats =
        survey.entropy >= kEntropyForFewLongRepeats ? kFewLongRepeatsInEvenBytes : kFewLongRepeats;
    if (survey.long_repeats >= few_long_repeats ||
        (survey.entropy >= kEntropyForFewRepeats && survey.repeats >= kFewRepeats))
        return ChunkMethod::IsalLevel2;
    if (survey.entropy <= kEntropyForUnevenBytes) return ChunkMethod::IsalLevel1;
    return ChunkMethod::Stored;
}

ChunkSurveyor::ChunkSurveyor() : tables_(std::make_unique<Tables>()) {}
ChunkSurveyor::~ChunkSurveyor() = default;

ChunkSurvey ChunkSurveyor::Survey(std::span<const std::uint8_t> input, std::size_t begin,
                                  std::size_t end)
{
    const std::size_t length = end - begin;
    std::size_t offsets[kSamples];
    ChunkSurvey survey;
    double entropy_sum = 0;
    double lowest_entropy = 8;
    std::array<std::uint32_t, 256> all_counts{};
    for (std::size_t s = 0; s < kSamples; ++s) {
        offsets[s] = begin + (length - kSampleSize) * s / (kSamples - 1);
        const std::array<std::uint32_t, 256> counts =
            CountBytes(input.subspan(offsets[s], kSampleSize));
        const double entropy = Entropy(counts, kSampleSize);
        entropy_sum += entropy;
        lowest_entropy = std::min(lowest_entropy, entropy);
        for (std::size_t b = 0; b < 256; ++b) all_counts[b] += counts[b];
    }
    survey.entropy = entropy_sum / kSamples;

    // Every sample as even as random bytes: a quick look for repeats in each,
    // the first and last 8 KiB included, and the full walk only when it finds
    // some.
    if (lowest_entropy > kEntropyForUnevenBytes) {
        if (!tables_->quick) tables_->quick = std::make_unique<MatchTable<kQuickMatchTableBits>>();
        bool any = false;
        for (std::size_t s = 0; s < kSamples && !any; ++s)
            any = FindRepeats(*tables_->quick, input, offsets[s], offsets[s] + kSampleSize,
                              kQuickHistoryStep, kQuickEnough)
                      .bytes > kQuickEnough;
        if (!any) return survey;
    }

    if (!tables_->full) tables_->full = std::make_unique<MatchTable<kMatchTableBits>>();
    Repeats total;
    for (std::size_t s = 0; s < kSamples; ++s) {
        const Repeats found =
            FindRepeats(*tables_->full, input, offsets[s], offsets[s] + kSampleSize, 1,
                        std::numeric_limits<std::size_t>::max());
        survey.short_repeats[s] = static_cast<double>(found.short_bytes) / kSampleSize;
        total.bytes += found.bytes;
        total.long_bytes += found.long_bytes;
    }
    const double sampled = kSamples * kSampleSize;
    survey.repeats = static_cast<double>(total.bytes) / sampled;
    survey.long_repeats = static_cast<double>(total.long_bytes) / sampled;
    // Where the samples already show structure, the whole chunk need not be
    // looked at. Anchors are the rarest byte value the samples hold (the
    // lowest of equals): a value they lack may be missing from the chunk.
    if (!HasStructure(survey)) {
        std::size_t rarest = 0;
        for (std::size_t b = 0; b < 256; ++b)
            if (all_counts[b] != 0 &&
                (all_counts[rarest] == 0 || all_counts[b] < all_counts[rarest]))
                rarest = b;
        if (!tables_->anchors) tables_->anchors = std::make_unique<AnchorTable>();
        survey.repeated_blocks =
            static_cast<double>(FindRepeatedBlocks(*tables_->anchors, input, begin, end,
                                                   static_cast<std::uint8_t>(rarest))) /
            static_cast<double>(length);
    }
    return survey;
}

ChunkMethod ChunkSurveyor::Choose(std::span<const std::uint8_t> input, std::size_t begin,
                                  std::size_t end)
{
    if (end - begin < kSurveyMinimum) return ChunkMethod::ZlibLevel6;
    return ChooseMethod(Survey(input, begin, end));
}

}  // namespace bankpack
