// The walk over deflate blocks, against zlib's inflate as the oracle: with
// Z_BLOCK it stops at every block boundary, and where it stops before the
// final block and after it are the answer. The walk must find the same on
// streams of every kind of block, from zlib and from libdeflate, ending at
// every bit of a byte, and long enough for its second reader; on headers made
// by hand at the edges of what inflate takes; and on damaged streams, where
// it must refuse whatever inflate refuses rather than point anywhere.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packing/deflate_blocks.h"
#include "support/bytes.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::Bytes;
using test::CaseName;
using test::NamedCase;
using test::PcmBytes;
using test::RandomBytes;
using test::RandomBytesOf;
using test::TextBytes;
using test::ThreeByteWords;

// zlib's answer: the final block's start and end, or nothing where inflate
// refuses the data, stops short of the final block's end, or leaves bytes
// after it.
std::optional<FinalBlock> ZlibAnswer(const Bytes& data)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<std::uint8_t> scratch(64 * 1024);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    const auto position = [&] {
        return static_cast<std::size_t>(z.next_in - data.data()) * 8 -
               static_cast<std::size_t>(z.data_type & 63);
    };
    FinalBlock found;
    bool ended = false;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK || (z.data_type & 128) == 0) continue;
        if ((z.data_type & 64) != 0) {
            found.end = position();
            ended = true;
        } else {
            found.start = position();
        }
    }
    const bool whole = rc == Z_STREAM_END && ended && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return found;
}

// The walk's answer against zlib's, in one line for a failure.
std::string Answers(const std::optional<FinalBlock>& walk, const std::optional<FinalBlock>& zlib)
{
    const auto text = [](const std::optional<FinalBlock>& answer) {
        return answer ? std::to_string(answer->start) + ".." + std::to_string(answer->end)
                      : std::string("refused");
    };
    return "walk " + text(walk) + ", zlib " + text(zlib);
}

bool Same(const std::optional<FinalBlock>& a, const std::optional<FinalBlock>& b)
{
    return a.has_value() == b.has_value() && (!a || (a->start == b->start && a->end == b->end));
}

// Raw deflate data from zlib, with a flush of the kind given every `every`
// bytes of input (none for 0).
Bytes ZlibRaw(const Bytes& input, int level, int strategy = Z_DEFAULT_STRATEGY, int flush = 0,
              std::size_t every = 0, int memory_level = 8)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, memory_level, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + input.size() / 8 + 1024);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t done = 0;
    do {
        const std::size_t piece =
            every != 0 ? std::min(every, input.size() - done) : input.size() - done;
        z.next_in = const_cast<Bytef*>(input.data() + done);
        z.avail_in = static_cast<uInt>(piece);
        done += piece;
        EXPECT_NE(deflate(&z, done == input.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    } while (done < input.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Raw deflate data from libdeflate, as the tool has it written.
Bytes LibdeflateRaw(const Bytes& input, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, input.size()));
    out.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(),
                                           out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// Deflate data written bit by bit, for headers no compressor writes.
class BitWriter {
public:
    // `count` bits of `value`, lowest first, as header fields go.
    void Put(std::uint32_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) PutBit(value >> i & 1);
    }
    // A Huffman code, its first bit first.
    void PutCode(std::uint32_t code, unsigned length)
    {
        for (unsigned i = length; i-- > 0;) PutBit(code >> i & 1);
    }
    // Fills the last byte with zeros.
    Bytes Finish() const { return bytes_; }

private:
    void PutBit(std::uint32_t bit)
    {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<std::uint8_t>(bit << (bits_ % 8));
        ++bits_;
    }

    Bytes bytes_;
    std::size_t bits_ = 0;
};

// The canonical codes of RFC 1951 for the given lengths.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths)
{
    std::vector<unsigned> count(16);
    for (const unsigned length : lengths) ++count[length];
    count[0] = 0;
    std::vector<std::uint32_t> next(16);
    for (unsigned length = 1, code = 0; length < 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

// A final block with codes given in its header, of the literal and length
// code lengths and the distance code lengths given, written without repeats
// by a complete code-length code (symbols 0 to 12 of 4 bits, the rest of 5);
// then `symbols`, each a literal or length symbol, or after a length symbol
// its distance symbol, without extra bits.
Bytes DynamicBlock(const std::vector<unsigned>& literal_lengths,
                   const std::vector<unsigned>& distance_lengths,
                   const std::vector<unsigned>& symbols)
{
    static const unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::vector<unsigned> length_code(19);
    for (unsigned s = 0; s < 19; ++s) length_code[s] = s < 13 ? 4 : 5;
    const std::vector<std::uint32_t> length_codes = CanonicalCodes(length_code);
    BitWriter out;
    out.Put(1, 1);
    out.Put(2, 2);
    out.Put(static_cast<std::uint32_t>(literal_lengths.size() - 257), 5);
    out.Put(static_cast<std::uint32_t>(distance_lengths.size() - 1), 5);
    out.Put(19 - 4, 4);
    for (const unsigned symbol : kOrder) out.Put(length_code[symbol], 3);
    for (const auto* lengths : {&literal_lengths, &distance_lengths})
        for (const unsigned length : *lengths)
            out.PutCode(length_codes[length], length_code[length]);
    const std::vector<std::uint32_t> literal_codes = CanonicalCodes(literal_lengths);
    const std::vector<std::uint32_t> distance_codes = CanonicalCodes(distance_lengths);
    bool distance_next = false;
    for (const unsigned symbol : symbols) {
        if (distance_next)
            out.PutCode(distance_codes[symbol], distance_lengths[symbol]);
        else
            out.PutCode(literal_codes[symbol], literal_lengths[symbol]);
        distance_next = !distance_next && symbol > 256;
    }
    return out.Finish();
}

// Lengths with `given` lengths set and the rest 0.
std::vector<unsigned> Lengths(std::size_t count, std::vector<std::pair<unsigned, unsigned>> given)
{
    std::vector<unsigned> lengths(count);
    for (const auto& [symbol, length] : given) lengths[symbol] = length;
    return lengths;
}

// A final block with fixed codes of `symbols` as in DynamicBlock, with each
// length and distance symbol's extra bits, where it has any, zero.
Bytes FixedBlock(const std::vector<unsigned>& symbols)
{
    BitWriter out;
    out.Put(1, 1);
    out.Put(1, 2);
    bool distance_next = false;
    for (const unsigned symbol : symbols) {
        if (distance_next) {
            out.PutCode(symbol, 5);
            if (symbol >= 4) out.Put(0, (symbol - 2) / 2);
        } else if (symbol < 144) {
            out.PutCode(0x30 + symbol, 8);
        } else if (symbol < 256) {
            out.PutCode(0x190 + symbol - 144, 9);
        } else if (symbol < 280) {
            out.PutCode(symbol - 256, 7);
        } else {
            out.PutCode(0xC0 + symbol - 280, 8);
        }
        if (!distance_next && symbol >= 265 && symbol < 285) out.Put(0, (symbol - 261) / 4);
        distance_next = !distance_next && symbol > 256;
    }
    return out.Finish();
}

struct StreamCase : NamedCase {
    std::string name;
    test::Recipe make;
};

const Bytes& Text()
{
    static const Bytes text = TextBytes(
        "Each chunk ends on a byte boundary, so that the chunks join into one zlib stream. ");
    return text;
}

Bytes Repeated(const Bytes& piece, std::size_t times)
{
    Bytes bytes;
    for (std::size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

const StreamCase kStreams[] = {
    {.name = "EmptyZlib", .make = [] { return ZlibRaw({}, 6); }},
    {.name = "EmptyLibdeflate", .make = [] { return LibdeflateRaw({}, 1); }},
    {.name = "OneByteFixed", .make = [] { return ZlibRaw({42}, 6); }},
    {.name = "StoredBlocks", .make = [] { return ZlibRaw(RandomBytes(200'000), 0); }},
    {.name = "FixedCodes", .make = [] { return ZlibRaw(Repeated(Text(), 300), 6, Z_FIXED); }},
    {.name = "HuffmanOnly", .make = [] { return ZlibRaw(PcmBytes(300'000), 6, Z_HUFFMAN_ONLY); }},
    {.name = "RunLengths", .make = [] { return ZlibRaw(PcmBytes(300'000), 6, Z_RLE); }},
    {.name = "ManySmallBlocks",
     .make = [] { return ZlibRaw(ThreeByteWords(400'000), 9, Z_DEFAULT_STRATEGY, 0, 0, 1); }},
    // Empty stored blocks and blocks ended mid-stream between the pieces.
    {.name = "SyncFlushes",
     .make = [] { return ZlibRaw(PcmBytes(200'000), 1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 9000); }},
    {.name = "BlockFlushes",
     .make = [] { return ZlibRaw(Repeated(Text(), 900), 6, Z_DEFAULT_STRATEGY, Z_BLOCK, 777); }},
    {.name = "PartialFlushes",
     .make = [] { return ZlibRaw(RandomBytes(100'000), 6, Z_FIXED, Z_PARTIAL_FLUSH, 5000); }},
    // What the tool has libdeflate write: long blocks of literals with codes
    // of 7 to 9 bits, where the second reader walks, and structure.
    {.name = "LibdeflateFastUnevenBytes",
     .make = [] { return LibdeflateRaw(RandomBytesOf(1 << 20, 200), 1); }},
    {.name = "LibdeflateDefaultUnevenBytes",
     .make = [] { return LibdeflateRaw(RandomBytesOf(600'000, 240), 6); }},
    {.name = "LibdeflatePcm", .make = [] { return LibdeflateRaw(PcmBytes(1 << 20), 6); }},
    {.name = "LibdeflateWords", .make = [] { return LibdeflateRaw(ThreeByteWords(700'000), 1); }},
    {.name = "LibdeflateBest", .make = [] { return LibdeflateRaw(PcmBytes(300'000), 12); }},
    {.name = "LibdeflateRandom", .make = [] { return LibdeflateRaw(RandomBytes(300'000), 1); }},
    // Codes that are not complete, which inflate takes: a single code of one
    // bit, and no distance code at all.
    {.name = "OnlyTheEndOfBlock",
     .make =
         [] {
             return DynamicBlock(Lengths(257, {{256, 1}}), Lengths(1, {}), {256});
         }},
    {.name = "LiteralsWithoutDistances",
     .make =
         [] {
             return DynamicBlock(Lengths(257, {{'a', 1}, {256, 1}}), Lengths(1, {}),
                                 {'a', 'a', 'a', 256});
         }},
    {.name = "OneDistanceCode",
     .make =
         [] {
             return DynamicBlock(Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}), Lengths(2, {{0, 1}}),
                                 {'a', 257, 0, 256});
         }},
    {.name = "FixedMatchAtTheStart",
     .make =
         [] {
             return FixedBlock({'a', 257, 0, 256});
         }},
};

class Stream : public testing::TestWithParam<StreamCase> {};

TEST_P(Stream, FinalBlockIsWhereZlibStopsBeforeAndAfterIt)
{
    const Bytes data = GetParam().make();
    const std::optional<FinalBlock> zlib = ZlibAnswer(data);
    ASSERT_TRUE(zlib.has_value()) << "zlib refuses the stream itself";
    const std::optional<FinalBlock> walk = FindFinalBlock(data);
    EXPECT_TRUE(Same(walk, zlib)) << Answers(walk, zlib);
}

INSTANTIATE_TEST_SUITE_P(Streams, Stream, testing::ValuesIn(kStreams), CaseName());

TEST(FinalBlock, EndsAtEveryBitOfAByte)
{
    std::set<std::size_t> ends;
    for (std::size_t length = 1; length <= 40; ++length) {
        for (const Bytes& input :
             {TextBytes(std::string(length, 'a') + "bc"),
              RandomBytes(length * 7, static_cast<std::uint32_t>(length)),
              RandomBytesOf(length * 13, 16, static_cast<std::uint32_t>(length))}) {
            for (const Bytes& data :
                 {ZlibRaw(input, 6), ZlibRaw(input, 1, Z_FIXED), LibdeflateRaw(input, 1)}) {
                const std::optional<FinalBlock> zlib = ZlibAnswer(data);
                const std::optional<FinalBlock> walk = FindFinalBlock(data);
                ASSERT_TRUE(zlib.has_value());
                EXPECT_TRUE(Same(walk, zlib)) << length << ": " << Answers(walk, zlib);
                ends.insert(zlib->end % 8);
            }
        }
    }
    EXPECT_EQ(ends.size(), 8U);
}

struct RefusedCase : NamedCase {
    std::string name;
    test::Recipe make;
};

// Headers and codes that inflate refuses, each at one edge of the format.
const RefusedCase kRefused[] = {
    {.name = "Empty", .make = [] { return Bytes{}; }},
    {.name = "ReservedBlockType",
     .make =
         [] {
             return Bytes{0x07, 0x00};
         }},
    {.name = "StoredLengthsDisagree",
     .make = [] { return Bytes{0x01, 0x01, 0x00, 0xFF, 0xFF, 0x00}; }},
    {.name = "StoredBlockCutShort",
     .make = [] { return Bytes{0x01, 0x03, 0x00, 0xFC, 0xFF, 1, 2}; }},
    {.name = "NoFinalBlock",
     .make =
         [] {
             return Bytes{0x00, 0x00, 0x00, 0xFF, 0xFF};
         }},
    {.name = "ByteAfterTheFinalBlock",
     .make =
         [] {
             return Bytes{0x03, 0x00, 0x00};
         }},
    {.name = "MatchBeforeTheStart",
     .make =
         [] {
             return FixedBlock({257, 0, 256});
         }},
    {.name = "DistanceFurtherThanProduced",
     .make =
         [] {
             return FixedBlock({'a', 257, 1, 256});
         }},
    {.name = "LengthSymbol286",
     .make =
         [] {
             return FixedBlock({'a', 286, 0, 256});
         }},
    {.name = "DistanceSymbol30",
     .make =
         [] {
             return FixedBlock({'a', 257, 30, 256});
         }},
    {.name = "NoEndOfBlockCode",
     .make =
         [] {
             return DynamicBlock(Lengths(257, {{'a', 1}, {'b', 1}}), Lengths(1, {}), {'a'});
         }},
    {.name = "OverSubscribedLiterals",
     .make =
         [] {
             return DynamicBlock(Lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), Lengths(1, {}),
                                 {'a', 256});
         }},
    // Incomplete with more than one code: only a single one-bit code may
    // leave room.
    {.name = "IncompleteLiterals",
     .make =
         [] {
             return DynamicBlock(Lengths(257, {{'a', 2}, {256, 2}}), Lengths(1, {}), {'a', 256});
         }},
    {.name = "LengthWithoutDistanceCode",
     .make =
         [] {
             return DynamicBlock(Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}), Lengths(1, {}),
                                 {'a', 257, 0, 256});
         }},
    {.name = "TooManyLiteralLengths",
     .make =
         [] {
             return DynamicBlock(Lengths(287, {{'a', 1}, {256, 1}}), Lengths(1, {}), {'a', 256});
         }},
    {.name = "TooManyDistanceLengths",
     .make =
         [] {
             return DynamicBlock(Lengths(257, {{'a', 1}, {256, 1}}), Lengths(31, {}), {'a', 256});
         }},
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, AsByZlib)
{
    const Bytes data = GetParam().make();
    ASSERT_FALSE(ZlibAnswer(data).has_value()) << "zlib takes it";
    EXPECT_FALSE(FindFinalBlock(data).has_value());
}

INSTANTIATE_TEST_SUITE_P(Headers, Refused, testing::ValuesIn(kRefused), CaseName());

struct DamageCase : NamedCase {
    std::string name;
    test::Recipe make;
    // Every how many bits one is flipped, and the data cut short.
    std::size_t flip_every;
    std::size_t cut_every;
};

const DamageCase kDamage[] = {
    {.name = "Dynamic",
     .make = [] { return ZlibRaw(Repeated(Text(), 40), 6); },
     .flip_every = 1,
     .cut_every = 1},
    {.name = "Fixed",
     .make = [] { return ZlibRaw(Repeated(Text(), 20), 6, Z_FIXED); },
     .flip_every = 1,
     .cut_every = 1},
    {.name = "StoredAndCoded",
     .make = [] { return ZlibRaw(RandomBytes(3000), 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 700); },
     .flip_every = 1,
     .cut_every = 1},
    {.name = "LibdeflateHeaders",
     .make = [] { return LibdeflateRaw(RandomBytesOf(20'000, 200), 1); },
     .flip_every = 41,
     .cut_every = 97},
    // Damage where the second reader walks: the walk must go where the
    // damaged codes lead, as inflate does, or refuse.
    {.name = "LibdeflateLongBlocks",
     .make = [] { return LibdeflateRaw(RandomBytesOf(400'000, 200), 1); },
     .flip_every = 12289,
     .cut_every = 6007},
    {.name = "LibdeflateMatches",
     .make = [] { return LibdeflateRaw(ThreeByteWords(200'000), 6); },
     .flip_every = 6007,
     .cut_every = 3001},
};

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, IsRefusedOrWalkedAsByZlib)
{
    const DamageCase& c = GetParam();
    const Bytes data = c.make();
    std::size_t taken = 0;
    for (std::size_t bit = 0; bit < data.size() * 8; bit += c.flip_every) {
        Bytes damaged = data;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        const std::optional<FinalBlock> zlib = ZlibAnswer(damaged);
        const std::optional<FinalBlock> walk = FindFinalBlock(damaged);
        ASSERT_TRUE(Same(walk, zlib)) << "bit " << bit << " flipped: " << Answers(walk, zlib);
        taken += zlib.has_value() ? 1 : 0;
    }
    for (std::size_t size = 0; size < data.size(); size += c.cut_every) {
        const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        const std::optional<FinalBlock> walk = FindFinalBlock(cut);
        ASSERT_FALSE(walk.has_value())
            << "cut to " << size << ": " << Answers(walk, ZlibAnswer(cut));
    }
    Bytes longer = data;
    longer.push_back(0);
    EXPECT_FALSE(FindFinalBlock(longer).has_value());
    // Some damage leaves a stream inflate still takes, elsewhere: those are
    // compared too.
    RecordProperty("flips_inflate_takes", static_cast<int>(taken));
}

INSTANTIATE_TEST_SUITE_P(Streams, Damaged, testing::ValuesIn(kDamage), CaseName());

}  // namespace
}  // namespace bankpack
