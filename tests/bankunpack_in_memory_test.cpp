// What bankunpack calls a damaged package, for every kind of damage to the
// stream and to both layouts: the driver run in-process over files held in
// memory, its lines, its status, and nothing written. (A few rows run the
// real program: bankunpack_runs_test.)

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bankunpack/driver.h"
#include "support/bytes.h"
#include "support/memory_files.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/texts.h"
#include "support/unpack_in_memory.h"

namespace bankpack::test {
namespace {

// The banks the damaged packages are made from: compressible and not, so
// that both stored and compressed blocks stand in the stream.
constexpr std::size_t kFsbSize = 300'000;
constexpr std::size_t kFevSize = 50'006;

const Bytes& Fsb()
{
    static const Bytes bytes = Concat(PatternBytes(kFsbSize / 2), RandomBytes(kFsbSize / 2, 21));
    return bytes;
}
const Bytes& Fev()
{
    static const Bytes bytes = Concat(TextBytes("events"), PatternBytes(kFevSize - 6));
    return bytes;
}

// The first deflate block given the reserved block type, 3.
Bytes WithReservedBlockType(Bytes stream)
{
    stream.at(2) |= 0x06;
    return stream;
}
// A package whose header field at `at` says `value`.
Bytes WithField(Bytes package, std::size_t at, std::uint32_t value)
{
    PutField(package, at, value);
    return Compress(package);
}

const Bytes& BankPackage()
{
    static const Bytes bytes = SoundBankPackage(Fsb());
    return bytes;
}
const Bytes& BankFile()
{
    static const Bytes bytes = Compress(BankPackage());
    return bytes;
}
const Bytes& EventsPackage()
{
    static const Bytes bytes = EventPackage(Fev(), Fsb());
    return bytes;
}
const Bytes& EventsFile()
{
    static const Bytes bytes = Compress(EventsPackage());
    return bytes;
}
constexpr auto kBankLength = static_cast<long long>(kFsbSize);
constexpr auto kBodyLength = static_cast<long long>(kFevSize + 8);

struct DamageCase : NamedCase {
    std::string name;
    std::string package;  // music.bsb or music.bev
    Recipe file = [] { return Bytes{}; };
    std::string reason;
    // Whether the package's first bytes show it, so that --list, which
    // reads only those, says it too.
    bool in_the_head = false;
};

class DamagedPackages : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPackages, AreReportedAndWriteNothing)
{
    const DamageCase& c = GetParam();
    MemoryFiles files;
    files.AddFile(c.package, c.file());
    const std::string source = c.package.ends_with(".bsb") ? "music.fsb" : "music.fev";
    const auto names = files.Names();

    const MemoryRun run = UnpackInMemory(files, {c.package});

    EXPECT_EQ(run.status, UnpackStatus::Damaged);
    EXPECT_EQ(run.out, Damaged(c.package, c.reason) + Lone(c.package));
    EXPECT_EQ(files.Names(), names) << "a file was written";

    // Told to replace an earlier source, it keeps it as it was.
    const Bytes earlier = TextBytes("the bank of an earlier unpacking");
    files.AddFile(source, earlier);
    const MemoryRun forced = UnpackInMemory(files, {"--force", c.package});
    EXPECT_EQ(forced.status, UnpackStatus::Damaged);
    EXPECT_EQ(forced.out, Damaged(c.package, c.reason) + Lone(c.package));
    EXPECT_EQ(files.Contents(source), earlier);
}

// --list reads only a package's first bytes: damage there it reports as
// the full check does; damage further on only the full check finds.
TEST_P(DamagedPackages, AreListedAsFarAsTheirHeadsTell)
{
    const DamageCase& c = GetParam();
    MemoryFiles files;
    files.AddFile(c.package, c.file());
    const auto names = files.Names();

    const MemoryRun run = UnpackInMemory(files, {"--list", c.package});

    EXPECT_EQ(files.Names(), names) << "a file was written";
    if (c.in_the_head) {
        EXPECT_EQ(run.status, UnpackStatus::Damaged);
        EXPECT_EQ(run.out,
                  kListHeading + Damaged(c.package, c.reason) + Lone(c.package) + kListNote);
    } else {
        EXPECT_EQ(run.status, UnpackStatus::PackageMissing);
        EXPECT_EQ(run.out.find("ERROR: Пакет"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.package + "\r\n"), std::string::npos) << "no row: " << run.out;
    }
}

Bytes Gzip(const Bytes& bytes)
{
    return Compress(bytes, 31);
}
Bytes BareDeflate(const Bytes& bytes)
{
    return Compress(bytes, -15);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedPackages,
    ::testing::Values(
        // The zlib stream, shown on a sound-bank package.
        DamageCase{
            .name = "EmptyFile", .package = "music.bsb", .reason = kEmptyFile, .in_the_head = true},
        DamageCase{.name = "CutInTheHeader",
                   .package = "music.bsb",
                   .file = [] { return Cut(BankFile(), 1); },
                   .reason = kTruncated,
                   .in_the_head = true},
        DamageCase{.name = "CutInTheDeflateData",
                   .package = "music.bsb",
                   .file = [] { return Cut(BankFile(), BankFile().size() / 2); },
                   .reason = kTruncated},
        DamageCase{.name = "CutBeforeTheTrailer",
                   .package = "music.bsb",
                   .file = [] { return CutEnd(BankFile(), 4); },
                   .reason = kTruncated},
        DamageCase{.name = "CutInTheTrailer",
                   .package = "music.bsb",
                   .file = [] { return CutEnd(BankFile(), 1); },
                   .reason = kTruncated},
        // The first block's type made the reserved one.
        DamageCase{.name = "FlippedBlockType",
                   .package = "music.bsb",
                   .file = [] { return WithReservedBlockType(BankFile()); },
                   .reason = kBadDeflateData,
                   .in_the_head = true},
        // A byte of stored data inflates all the same, to other bytes.
        DamageCase{.name = "FlippedStoredByte",
                   .package = "music.bsb",
                   .file = [] { return Changed(Compress(BankPackage(), 15, 0), 5000, 0x10); },
                   .reason = kBadZlibChecksum},
        DamageCase{.name = "FlippedTrailer",
                   .package = "music.bsb",
                   .file = [] { return ChangedFromEnd(BankFile(), 1, 0x01); },
                   .reason = kBadZlibChecksum},
        DamageCase{.name = "BytesAfterTheStream",
                   .package = "music.bsb",
                   .file = [] { return Concat(BankFile(), TextBytes("\n")); },
                   .reason = kBytesAfterStream},
        DamageCase{.name = "ASecondStream",
                   .package = "music.bsb",
                   .file = [] { return Concat(BankFile(), BankFile()); },
                   .reason = kBytesAfterStream},
        DamageCase{.name = "BareDeflateData",
                   .package = "music.bsb",
                   .file = [] { return BareDeflate(BankPackage()); },
                   .reason = kNotZlib,
                   .in_the_head = true},
        // A window larger than deflate's 32 KiB (CINFO 8): zlib itself
        // refuses such a stream.
        DamageCase{.name = "WindowOver32KiB",
                   .package = "music.bsb",
                   .file =
                       [] {
                           Bytes file = BankFile();
                           file.at(0) = 0x88;
                           file.at(1) = 0x1C;  // (0x88 * 256 + 0x1C) is a multiple of 31
                           return file;
                       },
                   .reason = kNotZlib,
                   .in_the_head = true},
        DamageCase{.name = "GzipFile",
                   .package = "music.bsb",
                   .file = [] { return Gzip(BankPackage()); },
                   .reason = kNotZlib,
                   .in_the_head = true},
        // The sound-bank layout.
        DamageCase{.name = "NoBankLength",
                   .package = "music.bsb",
                   .file = [] { return Compress(TextBytes("abc")); },
                   .reason = kNoHeader,
                   .in_the_head = true},
        DamageCase{.name = "LengthClaimsMore",
                   .package = "music.bsb",
                   .file = [] { return WithField(BankPackage(), 0, kFsbSize + 1); },
                   .reason = ShorterThanLength(kBankLength + 1, kBankLength)},
        DamageCase{.name = "LengthClaimsLess",
                   .package = "music.bsb",
                   .file = [] { return WithField(BankPackage(), 0, kFsbSize - 1); },
                   .reason = LongerThanLength(kBankLength - 1)},
        DamageCase{.name = "NegativeLength",
                   .package = "music.bsb",
                   .file = [] { return WithField(BankPackage(), 0, 0xFFFFFFFF); },
                   .reason = NegativeLength(-1),
                   .in_the_head = true},
        DamageCase{.name = "FlippedLengthByte",
                   .package = "music.bsb",
                   .file = [] { return Compress(Changed(BankPackage(), 2, 0x01)); },
                   .reason = ShorterThanLength(kBankLength + 0x10000, kBankLength)},
        // 1 GiB of zeros in about 1 MiB, behind a length of 10: stopped
        // after the tenth byte.
        DamageCase{.name = "Bomb",
                   .package = "music.bsb",
                   .file = [] { return LengthThenZeros(10, 1024); },
                   .reason = LongerThanLength(10)},
        // The event layout: each header field changed.
        DamageCase{.name = "EventsCut",
                   .package = "music.bev",
                   .file = [] { return CutEnd(EventsFile(), 9); },
                   .reason = kTruncated},
        DamageCase{.name = "NoEventHeader",
                   .package = "music.bev",
                   .file = [] { return Compress(Cut(EventsPackage(), 15)); },
                   .reason = kNoHeader,
                   .in_the_head = true},
        DamageCase{.name = "FlippedBodyChecksum",
                   .package = "music.bev",
                   .file = [] { return Compress(Changed(EventsPackage(), 1, 0x40)); },
                   .reason = kBadBodyChecksum},
        DamageCase{.name = "BodyLengthClaimsMore",
                   .package = "music.bev",
                   .file = [] { return WithField(EventsPackage(), 4, kFevSize + 9); },
                   .reason = ShorterThanLength(kBodyLength + 1, kBodyLength)},
        DamageCase{.name = "BodyLengthClaimsLess",
                   .package = "music.bev",
                   .file = [] { return WithField(EventsPackage(), 4, kFevSize + 7); },
                   .reason = LongerThanLength(kBodyLength - 1)},
        DamageCase{.name = "BodyLengthShorterThanTheHeader",
                   .package = "music.bev",
                   .file = [] { return WithField(EventsPackage(), 4, 7); },
                   .reason = LongerThanLength(7),
                   .in_the_head = true},
        DamageCase{.name = "NegativeBodyLength",
                   .package = "music.bev",
                   .file = [] { return WithField(EventsPackage(), 4, 0x80000000); },
                   .reason = NegativeLength(-2147483648LL),
                   .in_the_head = true},
        DamageCase{.name = "ConstantNotOne",
                   .package = "music.bev",
                   .file = [] { return Compress(Changed(EventsPackage(), 8, 0x03)); },
                   .reason = BadConstant(2),
                   .in_the_head = true},
        DamageCase{.name = "FlippedBankChecksum",
                   .package = "music.bev",
                   .file = [] { return Compress(Changed(EventsPackage(), 13, 0x80)); },
                   .reason = kBadBodyChecksum},
        DamageCase{.name = "FlippedEventByte",
                   .package = "music.bev",
                   .file = [] { return Compress(Changed(EventsPackage(), 100, 0x01)); },
                   .reason = kBadBodyChecksum}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
