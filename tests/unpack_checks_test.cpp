// The package checks over files in memory, served in reads of every size
// from one byte up, so that each boundary of the stream (header, trailer,
// the end of the file) falls across reads somewhere. The packages are made
// by zlib itself and the expected bytes by the test's own oracle.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "support/bytes.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "unpacking/package_checks.h"
#include "unpacking/package_inflater.h"

namespace bankpack::test {
namespace {

// Serves a file `step` bytes a read at most, from wherever it is asked, and
// counts the bytes served.
class MemoryFile {
public:
    MemoryFile(const Bytes& bytes, std::size_t step) : bytes_(bytes), step_(step) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
    {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min({into.size(), step_, bytes_.size() - offset});
        std::memcpy(into.data(), bytes_.data() + offset, n);
        served_ += n;
        return n;
    }
    std::size_t served() const { return served_; }

private:
    const Bytes& bytes_;
    std::size_t step_;
    std::atomic<std::size_t> served_ = 0;
};

struct Checked {
    Verdict verdict;
    Bytes source;  // what the sink was handed
};

Checked Check(PackageKind kind, const Bytes& file, std::size_t step)
{
    MemoryFile memory(file, step);
    PackageInflater inflater(
        [&memory](std::uint64_t offset, std::span<std::uint8_t> into) {
            return memory.ReadAt(offset, into);
        },
        file.size());
    Checked checked;
    checked.verdict = CheckPackage(kind, inflater, [&checked](std::span<const std::uint8_t> bytes) {
        checked.source.insert(checked.source.end(), bytes.begin(), bytes.end());
    });
    return checked;
}

const std::size_t kSteps[] = {1, 2, 3, 5, 4096, std::size_t{1} << 30};

const Bytes kFsb = Concat(RandomBytes(70'000, 61), PatternBytes(70'000));
const Bytes kFev = Concat(TextBytes("events"), RandomBytes(3'000, 62));

TEST(PackageChecks, SoundPackagesGiveTheirSourceInAnyReadSize)
{
    const Bytes bsb = Compress(SoundBankPackage(kFsb));
    const Bytes bev = Compress(EventPackage(kFev, 0x12345678));
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE("reads of " + std::to_string(step));
        const Checked bank = Check(PackageKind::SoundBank, bsb, step);
        EXPECT_TRUE(bank.verdict.intact());
        EXPECT_TRUE(bank.source == kFsb);
        EXPECT_EQ(bank.verdict.bank_checksum, Adler(kFsb));
        const Checked events = Check(PackageKind::Events, bev, step);
        EXPECT_TRUE(events.verdict.intact());
        EXPECT_TRUE(events.source == kFev);
        EXPECT_EQ(events.verdict.bank_checksum, 0x12345678u);
    }
}

TEST(PackageChecks, AnyZlibStreamIsAccepted)
{
    // Packages from other packers may use other levels and smaller windows.
    const Bytes package = SoundBankPackage(kFsb);
    for (const int window_bits : {9, 12, 15}) {
        for (const int level : {0, 1, 9}) {
            SCOPED_TRACE("window bits " + std::to_string(window_bits) + ", level " +
                         std::to_string(level));
            const Checked bank =
                Check(PackageKind::SoundBank, Compress(package, window_bits, level), 4096);
            EXPECT_TRUE(bank.verdict.intact());
            EXPECT_TRUE(bank.source == kFsb);
        }
    }
}

TEST(PackageChecks, EmptySourcesAreIntact)
{
    const Checked bank = Check(PackageKind::SoundBank, Compress(SoundBankPackage({})), 1);
    EXPECT_TRUE(bank.verdict.intact());
    EXPECT_TRUE(bank.source.empty());
    EXPECT_EQ(bank.verdict.bank_checksum, 1u);
    EXPECT_TRUE(
        Check(PackageKind::Events, Compress(EventPackage({}, Bytes{})), 1).verdict.intact());
}

// The stream's own faults, where they fall across reads.
struct StreamFault : NamedCase {
    std::string name;
    Bytes file;
    Damage damage;
};

class StreamFaults : public ::testing::TestWithParam<StreamFault> {};

TEST_P(StreamFaults, AreFoundInAnyReadSize)
{
    for (const std::size_t step : kSteps) {
        SCOPED_TRACE("reads of " + std::to_string(step));
        const Verdict verdict = Check(PackageKind::SoundBank, GetParam().file, step).verdict;
        EXPECT_EQ(verdict.damage, GetParam().damage);
    }
}

const Bytes kFile = Compress(SoundBankPackage(kFsb));

Bytes LastByteChanged(Bytes bytes)
{
    bytes.back() ^= 0x01;
    return bytes;
}
// A zlib header that asks for a preset dictionary: no package can name one.
Bytes WithDictionary()
{
    z_stream z{};
    deflateInit(&z, 6);
    const Bytes dictionary = TextBytes("dictionary");
    deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    const Bytes package = SoundBankPackage(TextBytes("dictionary bank"));
    Bytes out(256);
    z.next_in = const_cast<Bytef*>(package.data());
    z.avail_in = static_cast<uInt>(package.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamFaults,
    ::testing::Values(
        StreamFault{.name = "Empty", .file = {}, .damage = Damage::EmptyFile},
        StreamFault{.name = "OneByteOfHeader", .file = {0x78}, .damage = Damage::Truncated},
        StreamFault{.name = "OneByteNoHeaderStarts", .file = {0x1F}, .damage = Damage::NotZlib},
        StreamFault{
            .name = "HeaderCheckFails", .file = {0x78, 0x9D, 0x00}, .damage = Damage::NotZlib},
        StreamFault{
            .name = "PresetDictionary", .file = WithDictionary(), .damage = Damage::NotZlib},
        StreamFault{.name = "HeaderOnly", .file = {0x78, 0x9C}, .damage = Damage::Truncated},
        StreamFault{.name = "NoTrailer", .file = CutEnd(kFile, 4), .damage = Damage::Truncated},
        StreamFault{
            .name = "ThreeBytesOfTrailer", .file = CutEnd(kFile, 1), .damage = Damage::Truncated},
        StreamFault{.name = "TrailerChanged",
                    .file = LastByteChanged(kFile),
                    .damage = Damage::BadZlibChecksum},
        StreamFault{.name = "OneByteAfter",
                    .file = Concat(kFile, {0}),
                    .damage = Damage::BytesAfterStream}),
    CaseName());

// Serves a zlib stream of a 4-byte length field and then stored blocks of
// zeros that never end, counting what it served. Only past far more than
// any check may read does it stop serving, as a file cut short would: a
// check that reads on past the length then fails its test in seconds
// instead of running for ever.
class EndlessZeros {
public:
    static constexpr std::uint64_t kBound = std::uint64_t{16} << 20;

    explicit EndlessZeros(std::uint32_t length_field)
    {
        // The zlib header (78 01), then the field in a stored block.
        prefix_ = {0x78, 0x01, 0x00, 0x04, 0x00, 0xFB, 0xFF};
        for (int shift = 0; shift < 32; shift += 8)
            prefix_.push_back(static_cast<std::uint8_t>(length_field >> shift));
    }

    // Serves bytes from `offset` on, as a file of 16 MiB would.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
    {
        // Each block: not final, stored, 65535 bytes, all zero.
        static const std::uint8_t kBlockHeader[] = {0x00, 0xFF, 0xFF, 0x00, 0x00};
        if (offset >= kBound) return 0;
        into = into.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), kBound - offset)));
        for (std::uint8_t& byte : into) {
            if (offset < prefix_.size()) {
                byte = prefix_[offset];
            } else {
                const std::size_t at = (offset - prefix_.size()) % (sizeof kBlockHeader + 65535);
                byte = at < sizeof kBlockHeader ? kBlockHeader[at] : 0;
            }
            ++offset;
        }
        served_ += into.size();
        return into.size();
    }
    std::size_t served() const { return served_; }

private:
    Bytes prefix_;
    std::size_t served_ = 0;
};

struct LengthLimit : NamedCase {
    std::string name;
    std::uint32_t length_field;
    Damage damage;
};

class LengthLimits : public ::testing::TestWithParam<LengthLimit> {};

// A package whose data never end costs no more than its length field: the
// check stops there, and has read no more than one input chunk beyond.
TEST_P(LengthLimits, StopAnEndlessPackage)
{
    EndlessZeros endless(GetParam().length_field);
    PackageInflater inflater(
        [&endless](std::uint64_t offset, std::span<std::uint8_t> into) {
            return endless.ReadAt(offset, into);
        },
        EndlessZeros::kBound);
    std::size_t handed_on = 0;
    const Verdict verdict =
        CheckPackage(PackageKind::SoundBank, inflater,
                     [&](std::span<const std::uint8_t> bytes) { handed_on += bytes.size(); });
    EXPECT_EQ(verdict.damage, GetParam().damage);
    const std::size_t length = GetParam().length_field < 0x80000000u ? GetParam().length_field : 0;
    EXPECT_EQ(handed_on, length);
    EXPECT_LE(endless.served(), length + (std::size_t{2} << 20));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LengthLimits,
    ::testing::Values(
        LengthLimit{.name = "Ten", .length_field = 10, .damage = Damage::LongerThanLength},
        LengthLimit{
            .name = "ThreeMiB", .length_field = 3u << 20, .damage = Damage::LongerThanLength},
        LengthLimit{
            .name = "Negative", .length_field = 0xFFFFFFF0u, .damage = Damage::NegativeLength}),
    CaseName());

// The bomb the end-to-end tests use is what it says: one zlib stream of the
// length field and then only zeros, checked here at a smaller size with
// zlib's own inflater.
TEST(TestBytes, LengthThenZerosIsOneZlibStreamOfZeros)
{
    const Bytes stream = LengthThenZeros(10, 3);
    const Inflated inflated = Inflate(stream);
    ASSERT_TRUE(inflated.complete);
    Bytes expected(4 + (std::size_t{3} << 20), 0);
    expected[0] = 10;
    EXPECT_TRUE(inflated.bytes == expected);
    EXPECT_LT(stream.size(), 4u << 10);
}

}  // namespace
}  // namespace bankpack::test
