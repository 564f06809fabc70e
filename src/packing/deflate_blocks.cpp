#include "packing/deflate_blocks.h"

#include <array>
#include <cstring>

#include "packing/byte_loads.h"

// The layout walked here is RFC 1951's: blocks one after the other, each with
// a 3-bit header (the final bit, then the type), bits taken from the lowest
// bit of each byte up and Huffman codes from their first bit. A stored block
// skips to the next byte, gives its length and that length's complement,
// then its bytes; a block with codes, fixed or given in its header, runs to
// its end-of-block code. Of each code only its length counts here, and of a
// length or distance only whether inflate would take it: symbols that no
// code may stand for, a repeat with no length before it, lengths over what
// the header said, a distance back past the start of the data.

namespace bankpack {

namespace {

constexpr int kMaxCodeLength = 15;
// The farthest a distance reaches back.
constexpr std::size_t kHistory = 32768;

// What a table entry says, in one 32-bit word: bits 0-7 how many bits the
// symbol takes in all (its code and, for a length or distance, the extra
// bits after it), bits 8-11 the code's own length, bits 12-14 its kind,
// bits 16-31 a length's or distance's base value, or where a link's
// subtable starts. A zero word is an invalid code.
enum Kind : std::uint32_t {
    kInvalid = 0,
    kLiteral = 1,
    kEndOfBlock = 2,
    kLength = 3,
    kDistance = 4,
    kLink = 5,
};

constexpr std::uint32_t KindOf(std::uint32_t entry)
{
    return entry >> 12 & 7;
}
constexpr unsigned BitsOf(std::uint32_t entry)
{
    return entry & 0xFF;
}
constexpr std::uint32_t BaseOf(std::uint32_t entry)
{
    return entry >> 16;
}

// A symbol's entry before its code is known: its kind, base value and extra
// bits. Its code's length is added when the table is built.
constexpr std::uint32_t Shape(Kind kind, std::uint32_t base = 0, std::uint32_t extra = 0)
{
    return static_cast<std::uint32_t>(kind) << 12 | base << 16 | extra;
}

constexpr std::uint32_t WithCodeLength(std::uint32_t shape, unsigned length)
{
    return shape + length + (length << 8);
}

// The value of the extra bits after a symbol's code.
constexpr std::uint32_t ExtraOf(std::uint64_t bits, std::uint32_t entry)
{
    const unsigned code = entry >> 8 & 0xF;
    const unsigned extra = BitsOf(entry) - code;
    return static_cast<std::uint32_t>(bits >> code) & ((1U << extra) - 1);
}

// Lengths 3 to 258 (symbols 257 to 285) and distances 1 to 32768 (0 to 29).
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr std::size_t kLiteralSymbols = 288;  // 286 and 287 stand for nothing
constexpr std::size_t kDistanceSymbols = 32;  // nor do 30 and 31
constexpr std::size_t kLengthCodeSymbols = 19;

constexpr std::array<std::uint32_t, kLiteralSymbols> kLiteralShapes = [] {
    std::array<std::uint32_t, kLiteralSymbols> shapes{};
    for (std::uint32_t s = 0; s < 256; ++s) shapes[s] = Shape(kLiteral);
    shapes[256] = Shape(kEndOfBlock);
    for (std::uint32_t s = 0; s < kLengthBase.size(); ++s)
        shapes[257 + s] = Shape(kLength, kLengthBase[s], kLengthExtra[s]);
    return shapes;
}();

constexpr std::array<std::uint32_t, kDistanceSymbols> kDistanceShapes = [] {
    std::array<std::uint32_t, kDistanceSymbols> shapes{};
    for (std::uint32_t s = 0; s < kDistanceBase.size(); ++s)
        shapes[s] = Shape(kDistance, kDistanceBase[s], kDistanceExtra[s]);
    return shapes;
}();

// A code-length symbol's base value is the symbol itself.
constexpr std::array<std::uint32_t, kLengthCodeSymbols> kLengthCodeShapes = [] {
    std::array<std::uint32_t, kLengthCodeSymbols> shapes{};
    for (std::uint32_t s = 0; s < kLengthCodeSymbols; ++s) shapes[s] = Shape(kLiteral, s);
    return shapes;
}();

// The order in which a dynamic header gives the code-length code's lengths.
constexpr std::array<std::uint8_t, kLengthCodeSymbols> kLengthCodeOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A Huffman code's decoding table: entries for the next PrimaryBits bits,
// and for longer codes a link to a subtable for the bits after those. Each
// code of that length or less fills every entry whose low bits are its bits.
template <int PrimaryBits, int MaxLength, std::size_t Symbols>
class DecodeTable {
public:
    // Builds the table of the code whose lengths are `lengths`; false when
    // they make no code inflate takes: more codes of some length than the
    // lengths before leave room for, or too few to fill the code, except
    // that a code other than the code-length code may be a single code of
    // one bit, or, for distances, empty.
    bool Build(std::span<const std::uint8_t> lengths, const std::uint32_t* shapes,
               bool partial_allowed)
    {
        std::array<unsigned, MaxLength + 1> count{};
        for (const std::uint8_t length : lengths) ++count[length];
        count[0] = 0;
        int left = 1;
        int longest = 0;
        for (int length = 1; length <= MaxLength; ++length) {
            left = 2 * left - static_cast<int>(count[length]);
            if (left < 0) return false;
            if (count[length] != 0) longest = length;
        }
        if (left > 0 && !(partial_allowed && longest <= 1)) return false;

        std::array<unsigned, MaxLength + 1> next{};
        for (int length = 1, code = 0; length <= MaxLength; ++length) {
            code = (code + static_cast<int>(count[length - 1])) << 1;
            next[length] = static_cast<unsigned>(code);
        }
        std::memset(entries_.data(), 0, kPrimary * sizeof(std::uint32_t));
        std::size_t links = 0;
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0) continue;
            const unsigned code = Reversed(next[length]++, length);
            const std::uint32_t entry = WithCodeLength(shapes[symbol], length);
            if (length <= PrimaryBits) {
                for (std::size_t i = code; i < kPrimary; i += std::size_t{1} << length)
                    entries_[i] = entry;
                continue;
            }
            std::uint32_t& link = entries_[code & (kPrimary - 1)];
            if (KindOf(link) != kLink) {
                const std::size_t start = kPrimary + links++ * kSub;
                std::memset(entries_.data() + start, 0, kSub * sizeof(std::uint32_t));
                link = Shape(kLink, static_cast<std::uint32_t>(start));
            }
            const std::size_t start = BaseOf(link);
            for (std::size_t i = code >> PrimaryBits; i < kSub;
                 i += std::size_t{1} << (length - PrimaryBits))
                entries_[start + i] = entry;
        }
        return true;
    }

    // The entry for the code at the bottom of `bits`.
    std::uint32_t Lookup(std::uint64_t bits) const
    {
        const std::uint32_t entry = entries_[bits & (kPrimary - 1)];
        if (KindOf(entry) != kLink) [[likely]]
            return entry;
        return entries_[BaseOf(entry) + (bits >> PrimaryBits & (kSub - 1))];
    }

private:
    static constexpr std::size_t kPrimary = std::size_t{1} << PrimaryBits;
    static constexpr std::size_t kSub = std::size_t{1} << (MaxLength - PrimaryBits);

    static unsigned Reversed(unsigned code, unsigned length)
    {
        unsigned reversed = 0;
        for (unsigned i = 0; i < length; ++i) reversed |= (code >> i & 1) << (length - 1 - i);
        return reversed;
    }

    // Every symbol with a code longer than PrimaryBits has its first bits
    // in one link at most, so there are no more subtables than symbols.
    std::array<std::uint32_t, kPrimary + (MaxLength > PrimaryBits ? Symbols * kSub : 0)> entries_;
};

// Literal and length codes are mostly 7 to 9 bits long in compressed audio:
// 10 bits decode nearly all in one look, from 4 KiB.
using LiteralTable = DecodeTable<10, kMaxCodeLength, kLiteralSymbols>;
using DistanceTable = DecodeTable<8, kMaxCodeLength, kDistanceSymbols>;
using LengthCodeTable = DecodeTable<7, 7, kLengthCodeSymbols>;

// The codes of a block with fixed codes, built once.
struct FixedCodes {
    LiteralTable literals;
    DistanceTable distances;

    FixedCodes()
    {
        std::array<std::uint8_t, kLiteralSymbols> lengths{};
        for (std::size_t s = 0; s < kLiteralSymbols; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        literals.Build(lengths, kLiteralShapes.data(), false);
        std::array<std::uint8_t, kDistanceSymbols> distance_lengths;
        distance_lengths.fill(5);
        distances.Build(distance_lengths, kDistanceShapes.data(), false);
    }
};

// Bits of the data from the lowest of each byte up, at least 56 at hand
// after each Refill. Past the end of the data it reads zeros, counted: a
// block that takes them runs past the data.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data)
        : start_(data.data()), next_(data.data()), end_(data.data() + data.size())
    {
    }

    // False once the walk is further past the end of the data than a
    // refill's worth: no block may go on there.
    bool Refill()
    {
        if (end_ - next_ >= 8) [[likely]] {
            // Bytes past those counted may enter the word too; they are the
            // data's own, which the next refill puts in the same place.
            bits_ |= LoadLittle64(next_) << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return true;
        }
        while (count_ < 56) {
            std::uint64_t byte = 0;
            if (next_ < end_)
                byte = *next_++;
            else
                ++zeros_;
            bits_ |= byte << count_;
            count_ += 8;
        }
        return zeros_ <= 8;
    }

    std::uint64_t bits() const { return bits_; }
    void Take(unsigned count)
    {
        bits_ >>= count;
        count_ -= count;
    }

    // Bits taken since the start.
    std::size_t Position() const
    {
        return (static_cast<std::size_t>(next_ - start_) + zeros_) * 8 - count_;
    }

    // Goes on from bit `position` of the data, which is no further than its
    // end.
    void MoveTo(std::size_t position)
    {
        next_ = start_ + position / 8;
        bits_ = 0;
        count_ = 0;
        zeros_ = 0;
        Refill();
        Take(static_cast<unsigned>(position % 8));
    }

private:
    const std::uint8_t* start_;
    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::size_t zeros_ = 0;
};

enum class Walked { kCode, kEndOfBlock, kRefused };

// Walks one code: a literal, a length and its distance, or the end of the
// block. With `produced`, a distance must not reach back past the start of
// the data; once 32 KiB have been produced no distance can, and none is
// checked.
template <bool kCheckDistance>
[[gnu::always_inline]] inline Walked WalkCode(BitReader& in, const LiteralTable& literals,
                                              const DistanceTable& distances, std::size_t& produced)
{
    if (!in.Refill()) return Walked::kRefused;
    const std::uint32_t entry = literals.Lookup(in.bits());
    const std::uint32_t kind = KindOf(entry);
    if (kind == kLiteral) [[likely]] {
        in.Take(BitsOf(entry));
        if constexpr (kCheckDistance) ++produced;
        return Walked::kCode;
    }
    if (kind == kEndOfBlock) {
        in.Take(BitsOf(entry));
        return Walked::kEndOfBlock;
    }
    if (kind != kLength) return Walked::kRefused;
    // A length's code and extra bits take 20 bits at most, a distance's 28:
    // both fit in what one refill gives.
    const std::size_t length = BaseOf(entry) + ExtraOf(in.bits(), entry);
    in.Take(BitsOf(entry));
    const std::uint32_t code = distances.Lookup(in.bits());
    if (KindOf(code) != kDistance) return Walked::kRefused;
    if constexpr (kCheckDistance) {
        const std::size_t distance = BaseOf(code) + ExtraOf(in.bits(), code);
        if (distance > produced) return Walked::kRefused;
        produced += length;
    }
    in.Take(BitsOf(code));
    return Walked::kCode;
}

// How far ahead of the walk a second reader starts, and how many of its first
// codes are kept to find where the two meet: a reader that starts at any bit
// of a block's codes soon falls in step with the codes themselves, mostly
// within a few codes, since the codes of a Huffman code never overlap.
constexpr std::size_t kAhead = 16384;
constexpr std::size_t kMeetWithin = 1024;

// Walks the rest of a block's codes, from `in`, at about twice the speed of a
// walk code by code, which must wait for each code's length before it can
// look up the next: a second reader starts kAhead bits ahead and walks
// alongside, each a chain of lookups of its own. Where the first reader,
// arriving, stands where the second one stood, their walks are one from
// there on, and the second one's becomes the walk; where they never meet
// (the block ends before the second reader's start, or the two fall out of
// step), the second reader's work is dropped. Only once 32 KiB have been
// produced, as no distance is checked. Returns the block's end, or false.
bool WalkCodesInTwo(BitReader& reader, const LiteralTable& literals, const DistanceTable& distances,
                    std::size_t data_bits)
{
    // The readers are locals, kept in registers, rather than written back to
    // memory for every code that a read of the data might alias.
    BitReader in = reader;
    const auto finish = [&](bool valid) {
        reader = in;
        return valid;
    };
    std::size_t unchecked = 0;
    std::array<std::size_t, kMeetWithin> stood;
    for (;;) {
        const std::size_t ahead = in.Position() + kAhead;
        if (ahead + 2 * kAhead > data_bits) break;
        BitReader second = in;
        second.MoveTo(ahead);
        Walked walked = Walked::kCode;
        // The first reader's start: the second reader's first codes are kept.
        std::size_t kept = 0;
        for (; kept < kMeetWithin && walked == Walked::kCode; ++kept) {
            stood[kept] = second.Position();
            walked = WalkCode<false>(second, literals, distances, unchecked);
            const Walked first = WalkCode<false>(in, literals, distances, unchecked);
            if (first == Walked::kEndOfBlock) return finish(true);
            if (first == Walked::kRefused) return finish(false);
        }
        // Both walk until the first arrives where the second started.
        while (in.Position() < ahead) {
            if (walked == Walked::kCode)
                walked = WalkCode<false>(second, literals, distances, unchecked);
            const Walked first = WalkCode<false>(in, literals, distances, unchecked);
            if (first == Walked::kEndOfBlock) return finish(true);
            if (first == Walked::kRefused) return finish(false);
        }
        // Where the first reader stands among the second one's first codes.
        std::size_t meet = 0;
        for (;;) {
            const std::size_t at = in.Position();
            while (meet < kept && stood[meet] < at) ++meet;
            if (meet == kept || stood[meet] == at) break;
            if (walked == Walked::kCode)
                walked = WalkCode<false>(second, literals, distances, unchecked);
            const Walked first = WalkCode<false>(in, literals, distances, unchecked);
            if (first == Walked::kEndOfBlock) return finish(true);
            if (first == Walked::kRefused) return finish(false);
        }
        if (meet == kept) continue;
        // In step: the second reader's walk is the block's own, where it
        // ended or refused a code too.
        in = second;
        if (walked == Walked::kEndOfBlock) return finish(true);
        if (walked == Walked::kRefused) return finish(false);
    }
    for (;;) {
        const Walked walked = WalkCode<false>(in, literals, distances, unchecked);
        if (walked != Walked::kCode) return finish(walked == Walked::kEndOfBlock);
    }
}

// Walks a block's codes up to and with its end-of-block code, counting the
// bytes they stand for in `produced` until no distance can reach back past
// the start of the data; false at a code inflate refuses or such a distance.
// The reader is copied in and out: kept in registers, rather than written
// back to memory for every code that the tables' reads might alias.
bool WalkCodes(BitReader& reader, const LiteralTable& literals, const DistanceTable& distances,
               std::size_t& produced, std::size_t data_bits)
{
    BitReader in = reader;
    bool ended = false;
    while (produced < kHistory) {
        const Walked walked = WalkCode<true>(in, literals, distances, produced);
        if (walked == Walked::kRefused) return false;
        if (walked == Walked::kEndOfBlock) {
            ended = true;
            break;
        }
    }
    if (!ended && !WalkCodesInTwo(in, literals, distances, data_bits)) return false;
    reader = in;
    return true;
}

// Reads a dynamic block's header, after its 3 header bits, into the tables;
// false for a header inflate refuses.
bool ReadCodes(BitReader& in, LiteralTable& literals, DistanceTable& distances)
{
    if (!in.Refill()) return false;
    const std::size_t literal_count = 257 + (in.bits() & 31);
    const std::size_t distance_count = 1 + (in.bits() >> 5 & 31);
    const std::size_t length_code_count = 4 + (in.bits() >> 10 & 15);
    in.Take(14);
    if (literal_count > 286 || distance_count > 30) return false;

    std::array<std::uint8_t, kLengthCodeSymbols> length_code_lengths{};
    for (std::size_t i = 0; i < length_code_count; ++i) {
        if (!in.Refill()) return false;
        length_code_lengths[kLengthCodeOrder[i]] = static_cast<std::uint8_t>(in.bits() & 7);
        in.Take(3);
    }
    LengthCodeTable length_code;
    if (!length_code.Build(length_code_lengths, kLengthCodeShapes.data(), false)) return false;

    // The literal and distance code lengths form one sequence: a repeat may
    // run from one into the other.
    std::array<std::uint8_t, 286 + 30> lengths;
    const std::size_t total = literal_count + distance_count;
    for (std::size_t i = 0; i < total;) {
        if (!in.Refill()) return false;
        const std::uint32_t entry = length_code.Lookup(in.bits());
        if (KindOf(entry) == kInvalid) return false;
        in.Take(BitsOf(entry));
        const std::uint32_t symbol = BaseOf(entry);
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        std::size_t repeat = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + (in.bits() & 3);
            in.Take(2);
        } else if (symbol == 17) {
            repeat = 3 + (in.bits() & 7);
            in.Take(3);
        } else {
            repeat = 11 + (in.bits() & 127);
            in.Take(7);
        }
        if (repeat > total - i) return false;
        std::memset(lengths.data() + i, value, repeat);
        i += repeat;
    }
    // A block with no end-of-block code could never end.
    if (lengths[256] == 0) return false;
    return literals.Build({lengths.data(), literal_count}, kLiteralShapes.data(), true) &&
           distances.Build({lengths.data() + literal_count, distance_count}, kDistanceShapes.data(),
                           true);
}

}  // namespace

std::optional<FinalBlock> FindFinalBlock(std::span<const std::uint8_t> data)
{
    static const FixedCodes fixed;
    BitReader in(data);
    LiteralTable literals;
    DistanceTable distances;
    std::size_t produced = 0;
    for (;;) {
        if (!in.Refill()) return std::nullopt;
        const std::size_t start = in.Position();
        const auto header = static_cast<unsigned>(in.bits() & 7);
        in.Take(3);
        switch (header >> 1) {
        case 0: {
            // Stored: the bits left in this byte are skipped, whatever they
            // are.
            const std::size_t offset = (in.Position() + 7) / 8;
            if (offset + 4 > data.size()) return std::nullopt;
            const std::size_t length = data[offset] | data[offset + 1] << 8;
            const std::size_t complement = data[offset + 2] | data[offset + 3] << 8;
            if (length != (~complement & 0xFFFF)) return std::nullopt;
            if (length > data.size() - offset - 4) return std::nullopt;
            produced += length;
            in.MoveTo((offset + 4 + length) * 8);
            break;
        }
        case 1:
            if (!WalkCodes(in, fixed.literals, fixed.distances, produced, data.size() * 8))
                return std::nullopt;
            break;
        case 2:
            if (!ReadCodes(in, literals, distances) ||
                !WalkCodes(in, literals, distances, produced, data.size() * 8))
                return std::nullopt;
            break;
        default: return std::nullopt;
        }
        const std::size_t end = in.Position();
        if (end > data.size() * 8) return std::nullopt;
        if ((header & 1) != 0) {
            if ((end + 7) / 8 != data.size()) return std::nullopt;
            return FinalBlock{.start = start, .end = end};
        }
    }
}

}  // namespace bankpack
