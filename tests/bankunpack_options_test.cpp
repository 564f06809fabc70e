// bankunpack's lines for what users of gzip, zstd and xz expect of it: a
// package without its pair, --quiet, --list and --recursive. The driver
// runs in-process over files held in memory; its lines and status are
// compared byte for byte. (The real program runs these too, fewer rows:
// bankunpack_runs_test.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bankunpack/driver.h"
#include "platform/platform.h"
#include "support/bytes.h"
#include "support/memory_files.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/texts.h"
#include "support/unpack_in_memory.h"

namespace bankpack::test {
namespace {

const Bytes& ListedBank()
{
    static const Bytes bytes = Concat(RandomBytes(40'000, 3), PcmBytes(40'000));
    return bytes;
}
const Bytes& ListedBsbFile()
{
    static const Bytes bytes = Compress(SoundBankPackage(ListedBank()));
    return bytes;
}
const Bytes& ListedBevFile()
{
    static const Bytes bytes = Compress(EventPackage(TextBytes("events"), ListedBank()));
    return bytes;
}

// ---- A package without its pair ---------------------------------------------------

struct LoneCase : NamedCase {
    std::string name;
    std::function<void(MemoryFiles&)> files;
    std::vector<std::string> args;
    std::string out;
    UnpackStatus status;
};

class LonePackages : public ::testing::TestWithParam<LoneCase> {};

TEST_P(LonePackages, NameTheirPartner)
{
    MemoryFiles files;
    GetParam().files(files);
    const MemoryRun run = UnpackInMemory(files, GetParam().args);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.status, GetParam().status);
}

constexpr auto kLone = UnpackStatus::PackageMissing;

INSTANTIATE_TEST_SUITE_P(
    Table, LonePackages,
    ::testing::Values(
        LoneCase{.name = "SoundBankPackageChecked",
                 .files = [](MemoryFiles& f) { f.AddFile("music.bsb", ListedBsbFile()); },
                 .args = {"--check", "music.bsb"},
                 .out = Checked("music.bsb") + PartnerMissing("music.bsb", "music.bev"),
                 .status = kLone},
        // Still unpacked: the bank is whole on its own.
        LoneCase{
            .name = "EventPackageUnpacked",
            .files = [](MemoryFiles& f) { f.AddFile("music.bev", ListedBevFile()); },
            .args = {"music.bev"},
            .out = Unpacked("music.bev", "music.fev") + PartnerMissing("music.bev", "music.bsb"),
            .status = kLone},
        // The partner is looked for in lower case, and named so.
        LoneCase{.name = "UpperCaseExtension",
                 .files = [](MemoryFiles& f) { f.AddFile("banks/MUSIC.BEV", ListedBevFile()); },
                 .args = {"-t", "banks/MUSIC.BEV"},
                 .out = Checked("banks/MUSIC.BEV") +
                        PartnerMissing("banks/MUSIC.BEV", "banks/MUSIC.bsb"),
                 .status = kLone},
        // Neither a folder nor a FIFO is a partner: never opened, so nothing
        // waits on it.
        LoneCase{
            .name = "PartnerIsAFolder",
            .files =
                [](MemoryFiles& f) {
                    f.AddFile("music.bsb", ListedBsbFile()).Add("music.bev", EntryKind::Folder);
                },
            .args = {"-t", "music.bsb"},
            .out = Checked("music.bsb") + PartnerMissing("music.bsb", "music.bev"),
            .status = kLone},
        LoneCase{.name = "PartnerIsAFifo",
                 .files =
                     [](MemoryFiles& f) {
                         f.AddFile("music.bev", ListedBevFile()).Add("music.bsb", EntryKind::Fifo);
                     },
                 .args = {"-t", "music.bev"},
                 .out = Checked("music.bev") + PartnerMissing("music.bev", "music.bsb"),
                 .status = kLone},
        // A damaged package without its pair: both said, the highest status.
        LoneCase{
            .name = "DamagedAndAlone",
            .files = [](MemoryFiles& f) { f.AddFile("music.bsb", CutEnd(ListedBsbFile(), 1)); },
            .args = {"-t", "music.bsb"},
            .out = Damaged("music.bsb", kTruncated) + PartnerMissing("music.bsb", "music.bev"),
            .status = UnpackStatus::Damaged},
        // A package refused a source of its own is still one of a pair.
        LoneCase{
            .name = "RefusedAndAlone",
            .files =
                [](MemoryFiles& f) {
                    f.AddFile("music.bsb", ListedBsbFile()).AddFile("music.fsb", TextBytes("mine"));
                },
            .args = {"music.bsb"},
            .out = Refused("music.fsb") + PartnerMissing("music.bsb", "music.bev"),
            .status = kLone},
        // One line per pair, whichever of its packages is named how often:
        // named as it was named last, the partner as first formed.
        LoneCase{.name = "NamedTwice",
                 .files = [](MemoryFiles& f) { f.AddFile("music.bsb", ListedBsbFile()); },
                 .args = {"-t", "music.bsb", "./music.bsb"},
                 .out = Checked("music.bsb") + Checked("./music.bsb") +
                        PartnerMissing("./music.bsb", "music.bev"),
                 .status = kLone},
        // The lines of the pairs come after the packages', in the order the
        // pairs were met.
        LoneCase{.name = "SeveralPairs",
                 .files =
                     [](MemoryFiles& f) {
                         f.AddFile("b.bev", ListedBevFile())
                             .AddFile("a.bsb", ListedBsbFile())
                             .AddFile("c.bsb", ListedBsbFile())
                             .AddFile("c.bev", ListedBevFile());
                     },
                 .args = {"-t", "b.bev", "c.bsb", "a.bsb"},
                 .out = Checked("b.bev") + Checked("c.bsb") + Checked("a.bsb") +
                        PartnerMissing("b.bev", "b.bsb") + PairTogether("c.bsb", "c.bev") +
                        PartnerMissing("a.bsb", "a.bev"),
                 .status = kLone},
        // A package that is not there has no pair to speak of.
        LoneCase{.name = "BothMissing",
                 .files = [](MemoryFiles&) {},
                 .args = {"-t", "music.bsb", "music.bev"},
                 .out = Missing("music.bsb") + Missing("music.bev"),
                 .status = kLone},
        // --quiet keeps only what is wrong.
        LoneCase{.name = "QuietKeepsTheLoneLine",
                 .files = [](MemoryFiles& f) { f.AddFile("music.bsb", ListedBsbFile()); },
                 .args = {"-q", "music.bsb"},
                 .out = PartnerMissing("music.bsb", "music.bev"),
                 .status = kLone},
        LoneCase{
            .name = "QuietWithAnIntactPairSaysNothing",
            .files =
                [](MemoryFiles& f) {
                    f.AddFile("music.bsb", ListedBsbFile()).AddFile("music.bev", ListedBevFile());
                },
            .args = {"-qt", "music.bsb", "music.bev"},
            .out = "",
            .status = UnpackStatus::AllIntact},
        LoneCase{
            .name = "QuietKeepsEveryKindOfWrong",
            .files =
                [](MemoryFiles& f) {
                    f.AddFile("music.bsb", ListedBsbFile())
                        .AddFile("music.fsb", TextBytes("mine"))
                        .AddFile("broken.bev", TextBytes("no zlib"));
                },
            .args = {"--quiet", "music.bsb", "gone.bsb", "broken.bev"},
            .out = Refused("music.fsb") + Missing("gone.bsb") + Damaged("broken.bev", kNotZlib) +
                   PartnerMissing("music.bsb", "music.bev") +
                   PartnerMissing("broken.bev", "broken.bsb"),
            .status = UnpackStatus::Damaged}),
    CaseName());

// ---- --list -------------------------------------------------------------------------

// A package file whose header says what `package` says, padded with junk to
// `size` bytes: the list reads only the header, so the junk, and a stream
// that never ends, go unseen; the sizes come from the header and the file.
Bytes HeadOf(const Bytes& package, std::size_t size)
{
    Bytes file = Compress(package, 15, 0);
    file.resize(64);
    file.resize(size, 0xA5);
    return file;
}

TEST(List, ShowsTheSizesTheHeadersGiveAndTheBankChecksum)
{
    const Bytes bank = RandomBytes(4000, 9);
    MemoryFiles files;
    files.AddFile("banks/music.bsb", HeadOf(SoundBankPackage(bank), 1000))
        .AddFile("banks/music.bev", HeadOf(EventPackage(RandomBytes(300, 8), bank), 200))
        .AddFile("empty.bsb", HeadOf(SoundBankPackage({}), 120))
        .AddFile("empty.bev", HeadOf(EventPackage({}, 0x0A0B0C0Du), 90));
    const auto names = files.Names();
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08x", Adler(bank));

    const MemoryRun run = UnpackInMemory(
        files, {"-l", "banks/music.bsb", "banks/music.bev", "empty.bev", "empty.bsb"});

    EXPECT_EQ(run.status, UnpackStatus::AllIntact);
    EXPECT_EQ(run.out, kListHeading +
                           ListRow("банк", "1000", "4000", "25,0%", "—", "banks/music.bsb") +
                           ListRow("события", "200", "300", "66,7%", checksum, "banks/music.bev") +
                           ListRow("события", "90", "0", "—", "0a0b0c0d", "empty.bev") +
                           ListRow("банк", "120", "0", "—", "—", "empty.bsb") +
                           ListRow("всего", "1410", "4300", "32,8%") + kListNote);
    EXPECT_EQ(files.Names(), names) << "a file was written";
}

TEST(List, SaysWhatIsMissingLoneOrDamagedAndEndsWithTheHighestStatus)
{
    MemoryFiles files;
    files.AddFile("music.bsb", HeadOf(SoundBankPackage(Bytes(3000)), 600))
        .AddFile("bad.bsb", TextBytes("not zlib"))
        .Add("folder.bsb", EntryKind::Folder);

    const MemoryRun run =
        UnpackInMemory(files, {"--list", "gone.bev", "folder.bsb", "music.bsb", "bad.bsb"});

    EXPECT_EQ(run.status, UnpackStatus::Damaged);
    EXPECT_EQ(run.out, kListHeading + Missing("gone.bev") + NotAFile("folder.bsb") +
                           ListRow("банк", "600", "3000", "20,0%", "—", "music.bsb") +
                           Damaged("bad.bsb", kNotZlib) + Lone("music.bsb") + Lone("bad.bsb") +
                           kListNote);
}

// As `xz -l` reads an index rather than the data: of a package of MiBs,
// the list reads a few KiB, whereas --check reads it all.
TEST(List, ReadsOnlyThePackagesFirstBytes)
{
    const Bytes bank = RandomBytes(3'000'000, 12);
    MemoryFiles files;
    files.AddFile("music.bsb", Compress(SoundBankPackage(bank), 15, 0))
        .AddFile("music.bev", Compress(EventPackage(RandomBytes(2'000'000, 13), bank), 15, 0));

    const MemoryRun listed = UnpackInMemory(files, {"-lq", "music.bsb", "music.bev"});
    EXPECT_EQ(listed.status, UnpackStatus::AllIntact) << listed.out;
    EXPECT_LE(files.BytesRead("music.bsb"), 8192u);
    EXPECT_LE(files.BytesRead("music.bev"), 8192u);

    UnpackInMemory(files, {"-tq", "music.bsb"});
    EXPECT_GT(files.BytesRead("music.bsb"), 3'000'000u);
}

TEST(List, QuietLeavesTheRowsAlone)
{
    MemoryFiles files;
    files.AddFile("music.bsb", HeadOf(SoundBankPackage(Bytes(2000)), 500))
        .AddFile("music.bev", HeadOf(EventPackage(Bytes(100), Bytes(2000)), 50));
    const MemoryRun run = UnpackInMemory(files, {"-lq", "music.bsb", "music.bev"});
    EXPECT_EQ(run.status, UnpackStatus::AllIntact);
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08x", Adler(Bytes(2000)));
    EXPECT_EQ(run.out, ListRow("банк", "500", "2000", "25,0%", "—", "music.bsb") +
                           ListRow("события", "50", "100", "50,0%", checksum, "music.bev"));
}

TEST(List, ShowsANameAsTheLinesDo)
{
    MemoryFiles files;
    files.AddFile("a\nb.bsb", HeadOf(SoundBankPackage(Bytes(10)), 20));
    const MemoryRun run = UnpackInMemory(files, {"-lq", "a\nb.bsb"});
    EXPECT_EQ(run.out, ListRow("банк", "20", "10", "200,0%", "—", "a\\nb.bsb") + Lone("a\\nb.bsb"));
}

// ---- --recursive ------------------------------------------------------------------

// A path below a folder named without a separator, as a search joins it on
// this system: "a/b" is a\b on Windows.
std::string FoundPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', platform::PathSeparator());
    return path;
}

TEST(Recursive, ChecksATreeAndSaysWhatItCouldNotList)
{
    MemoryFiles files;
    files.Add("banks", EntryKind::Folder)
        .AddFile("banks/music.bsb", ListedBsbFile())
        .AddFile("banks/music.bev", ListedBevFile())
        .AddFile("banks/readme.txt", TextBytes("not a package"))
        .Add("banks/sfx", EntryKind::Folder)
        .AddFile("banks/sfx/door.bsb", ListedBsbFile())
        .Add("banks/locked", EntryKind::Folder)
        .MakeUnlistable("banks/locked");

    const MemoryRun run = UnpackInMemory(files, {"-rt", "banks"});

    EXPECT_EQ(run.status, kLone);
    EXPECT_EQ(run.out,
              Unlistable(FoundPath("banks/locked")) + Checked(FoundPath("banks/music.bev")) +
                  Checked(FoundPath("banks/music.bsb")) + Checked(FoundPath("banks/sfx/door.bsb")) +
                  PairTogether(FoundPath("banks/music.bsb"), FoundPath("banks/music.bev")) +
                  Lone(FoundPath("banks/sfx/door.bsb")));
}

TEST(Recursive, QuietOnACleanTreeSaysNothing)
{
    MemoryFiles files;
    files.Add("a", EntryKind::Folder)
        .Add("a/b", EntryKind::Folder)
        .AddFile("a/b/x.bsb", ListedBsbFile())
        .AddFile("a/b/x.bev", ListedBevFile());
    const MemoryRun run = UnpackInMemory(files, {"-rqt", "a"});
    EXPECT_EQ(run.status, UnpackStatus::AllIntact);
    EXPECT_EQ(run.out, "");
}

TEST(Recursive, AnEmptyTreeHasNothingToSay)
{
    MemoryFiles files;
    files.Add("empty", EntryKind::Folder);
    const MemoryRun run = UnpackInMemory(files, {"-rt", "empty"});
    EXPECT_EQ(run.status, UnpackStatus::AllIntact);
    EXPECT_EQ(run.out, "");
}

TEST(Recursive, ListsATree)
{
    MemoryFiles files;
    files.Add("t", EntryKind::Folder).AddFile("t/x.bsb", HeadOf(SoundBankPackage(Bytes(8)), 16));
    const MemoryRun run = UnpackInMemory(files, {"-rl", "t"});
    EXPECT_EQ(run.status, kLone);
    EXPECT_EQ(run.out, kListHeading +
                           ListRow("банк", "16", "8", "200,0%", "—", FoundPath("t/x.bsb")) +
                           Lone(FoundPath("t/x.bsb")) + kListNote);
}

}  // namespace
}  // namespace bankpack::test
