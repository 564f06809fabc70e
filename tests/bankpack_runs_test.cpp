// The program run as a user runs it: real files in a fresh folder, the real
// exit status and the exact bytes on standard output and standard error.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packing/chunking.h"
#include "support/files.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/scene.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

// Checks both packages of `base` in `dir` against what their sources make.
void ExpectPackages(const TempDir& dir, const std::string& base, const Bytes& fsb, const Bytes& fev)
{
    EXPECT_TRUE(IsPackage(ReadFile(dir / (base + ".bsb")), SoundBankPackage(fsb)))
        << base << ".bsb";
    EXPECT_TRUE(IsPackage(ReadFile(dir / (base + ".bev")), EventPackage(fev, fsb)))
        << base << ".bev";
}

TEST(Conversion, PacksThePairAndSaysSo)
{
    TempDir dir;
    // Big enough to span many output chunks; half noise, half pattern.
    Bytes fsb = RandomBytes(300'000, 1);
    const Bytes pattern = PatternBytes(300'000);
    fsb.insert(fsb.end(), pattern.begin(), pattern.end());
    const Bytes fev = TextBytes("event data");
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);

    const RunResult run = RunTool({.args = {"music.fev"}, .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kSuccess);
    EXPECT_EQ(run.err, "");
    ExpectPackages(dir, "music", fsb, fev);
    EXPECT_EQ(dir.Names(),
              (std::set<std::string>{"music.fsb", "music.fev", "music.bsb", "music.bev"}));
}

TEST(Conversion, EmptySourcesGiveHeaderOnlyPackages)
{
    TempDir dir;
    WriteFile(dir / "empty.fsb", {});
    WriteFile(dir / "empty.fev", {});
    const RunResult run = RunTool({.args = {"empty.fsb"}, .cwd = dir.path()});
    EXPECT_EQ(run.exit_code, 0);
    // Four zero bytes behind the header; the trailer is their Adler-32.
    const Bytes bsb = ReadFile(dir / "empty.bsb");
    ASSERT_GE(bsb.size(), 6u);
    EXPECT_EQ(Bytes(bsb.end() - 4, bsb.end()), (Bytes{0x00, 0x04, 0x00, 0x01}));
    ExpectPackages(dir, "empty", {}, {});
}

// Whatever form the argument takes, the pair is looked up, and written, in
// the current folder.
struct ArgumentForm : NamedCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> extra_files;  // besides the pair
    std::string base = "music";            // the pair's base name, in its own case
};

class ArgumentForms : public ::testing::TestWithParam<ArgumentForm> {};

TEST_P(ArgumentForms, PackTheSamePair)
{
    const std::string& base = GetParam().base;
    TempDir dir;
    const Bytes fsb = RandomBytes(5000, 2), fev = RandomBytes(700, 3);
    WriteFile(dir / (base + ".fsb"), fsb);
    WriteFile(dir / (base + ".fev"), fev);
    std::filesystem::create_directory(dir / "elsewhere");
    for (const auto& name : GetParam().extra_files) WriteFile(dir / name, TextBytes("other"));

    const RunResult run = RunTool({.args = GetParam().args, .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kSuccess);
    ExpectPackages(dir, base, fsb, fev);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / (base + ".bsb")));
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentForms,
                         ::testing::Values(ArgumentForm{.name = "FsbFile", .args = {"music.fsb"}},
                                           ArgumentForm{.name = "UpperCaseExtension",
                                                        .args = {"elsewhere/music.FSB"},
                                                        .extra_files = {"elsewhere/music.FSB"}},
                                           ArgumentForm{.name = "OtherFolder",
                                                        .args = {"elsewhere/music.fev"},
                                                        .extra_files = {"elsewhere/music.fev"}},
                                           ArgumentForm{.name = "ExtraArgumentsIgnored",
                                                        .args = {"music.fev", "x.fsb", "--help"}},
                                           ArgumentForm{.name = "BackslashSeparates",
                                                        .args = {"elsewhere\\music.fsb"},
                                                        .extra_files = {"elsewhere\\music.fsb"}},
                                           // A base name keeps its case, whatever the
                                           // extension's.
                                           ArgumentForm{.name = "MixedCaseBaseName",
                                                        .args = {"Music.fsb"},
                                                        .base = "Music"},
                                           ArgumentForm{.name = "MixedCaseBaseNameElsewhere",
                                                        .args = {"elsewhere/LeVeL2.FEV"},
                                                        .extra_files = {"elsewhere/LeVeL2.FEV"},
                                                        .base = "LeVeL2"}),
                         CaseName());

// Sources streamed in chunks: sizes at the edges of the one-compressor path,
// of a chunk, and of the event file's pieces.
struct SizeCase : NamedCase {
    std::string name;
    std::size_t fsb_size;
    std::size_t fev_size;
};

class Sizes : public ::testing::TestWithParam<SizeCase> {};

// Compressed audio and PCM in one bank, so that stored and deflated chunks
// meet.
Bytes MixedBytes(std::size_t size)
{
    Bytes bytes = RandomBytes(size / 2, 8);
    const Bytes pcm = PcmBytes(size - bytes.size());
    bytes.insert(bytes.end(), pcm.begin(), pcm.end());
    return bytes;
}

TEST_P(Sizes, PackEveryByte)
{
    TempDir dir;
    const Bytes fsb = MixedBytes(GetParam().fsb_size), fev = MixedBytes(GetParam().fev_size);
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);
    const RunResult run = RunTool({.args = {"music.fsb"}, .cwd = dir.path()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ExpectPackages(dir, "music", fsb, fev);
}

constexpr std::size_t kOneCompressorLimit = kParallelMinimum;

// Every size at the edges of the one-compressor path and of a chunk is
// packed in-process over files in memory (bankpack_in_memory_test); these
// rows see the program do it on disk.
INSTANTIATE_TEST_SUITE_P(Table, Sizes,
                         ::testing::Values(SizeCase{.name = "Empty", .fsb_size = 0, .fev_size = 0},
                                           SizeCase{.name = "SeveralChunks",
                                                    .fsb_size = 3 * kChunkSize + 12345,
                                                    .fev_size = 2 * kChunkSize + 1}),
                         CaseName());

TEST(Conversion, WithoutThreadsPacksTheSameBytes)
{
    TempDir dir;
    const Bytes fsb = MixedBytes(3 * kChunkSize + 5), fev = MixedBytes(kChunkSize + 7);
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);
    ASSERT_EQ(RunTool({.args = {"music.fsb"}, .cwd = dir.path()}).exit_code, 0);
    const Bytes bsb = ReadFile(dir / "music.bsb"), bev = ReadFile(dir / "music.bev");

    // The system starts no thread at all (a process limit): the calling
    // thread does the work.
    const RunResult run = RunTool(
        {.args = {"music.fsb"},
         .cwd = dir.path(),
         .inject = Injection{.call = "pthread_create", .match = "", .nth = 0, .error = EAGAIN}});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSuccess);
    EXPECT_TRUE(ReadFile(dir / "music.bsb") == bsb) << "the sound-bank package differs";
    EXPECT_TRUE(ReadFile(dir / "music.bev") == bev) << "the event package differs";
    ExpectPackages(dir, "music", fsb, fev);
}

TEST(Conversion, DotOnlyNamesGiveDotOnlyPackages)
{
    TempDir dir;
    WriteFile(dir / ".fsb", TextBytes("bank"));
    WriteFile(dir / ".fev", TextBytes("events"));
    const RunResult run = RunTool({.args = {".fsb"}, .cwd = dir.path()});
    EXPECT_EQ(run.exit_code, 0);
    ExpectPackages(dir, "", TextBytes("bank"), TextBytes("events"));
}

TEST(Conversion, ASourceWithoutAKnownSizeIsReadToItsEnd)
{
    // A pipe reports no size, so the buffer grows as the bytes come in.
    TempDir dir;
    const Bytes fsb = RandomBytes(3'000'000, 6), fev = TextBytes("events");
    const FifoFeeder feeder(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);

    const RunResult run = RunTool({.args = {"music.fev"}, .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    ExpectPackages(dir, "music", fsb, fev);
}

// A file the kernel makes up as it is read claims a size it does not keep
// (4096 for a sysfs file that gives a few bytes, 0 for one in /proc): it is
// packed from what it gave, as a source of unknown size is.
TEST(Conversion, AFileTheKernelMakesUpIsPackedFromWhatItGives)
{
    for (const char* made_up : {"/sys/devices/system/cpu/online", "/proc/version"}) {
        if (!std::filesystem::exists(made_up)) continue;
        SCOPED_TRACE(made_up);
        TempDir dir;
        std::filesystem::create_symlink(made_up, dir / "music.fsb");
        WriteFile(dir / "music.fev", TextBytes("events"));
        const Bytes fsb = ReadFile(made_up);

        const RunResult run = RunTool({.args = {"music.fev"}, .cwd = dir.path()});

        EXPECT_EQ(run.exit_code, 0) << run.err;
        ASSERT_FALSE(fsb.empty());
        ExpectPackages(dir, "music", fsb, TextBytes("events"));
    }
}

TEST(Conversion, ABankOfUnknownSizeTakesNoMoreMemoryThanAKnownOne)
{
    // Spooled to disk and streamed from there as a file of known size is:
    // memory stays a few chunks whatever the bank's size, where holding the
    // bank would add all of it.
    constexpr std::size_t kBankSize = std::size_t{24} << 20;
    const Bytes fsb(kBankSize, 0x5a), fev = TextBytes("events");
    TempDir known;
    WriteFile(known / "music.fsb", fsb);
    WriteFile(known / "music.fev", fev);
    const RunResult from_file = RunTool({.args = {"music.fev"},
                                         .cwd = known.path(),
                                         .time_limit_seconds = 30,
                                         .watch_memory = true});
    TempDir dir;
    const FifoFeeder feeder(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);

    const RunResult run = RunTool(
        {.args = {"music.fev"}, .cwd = dir.path(), .time_limit_seconds = 30, .watch_memory = true});

    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_GT(from_file.peak_memory_kib, 0);
    EXPECT_LT(run.peak_memory_kib, from_file.peak_memory_kib + (kBankSize >> 10) / 3)
        << "the bank was held in memory";
    ExpectPackages(dir, "music", fsb, fev);
    EXPECT_EQ(dir.Names().size(), 4u) << "the spool was left behind";
}

TEST(Conversion, NamesAtTheFileSystemsLimitPack)
{
    // 250 + ".fsb" is 254 bytes: the packages' names fit, a temporary name
    // built from them would not.
    TempDir dir;
    const std::string base(250, 'n');
    WriteFile(dir / (base + ".fsb"), TextBytes("bank"));
    WriteFile(dir / (base + ".fev"), TextBytes("events"));
    const RunResult run = RunTool({.args = {base + ".fev"}, .cwd = dir.path()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ExpectPackages(dir, base, TextBytes("bank"), TextBytes("events"));
    EXPECT_EQ(dir.Names().size(), 4u);
}

// The two refusals: nothing may be written, and the status tells which.
struct Refusal : NamedCase {
    std::string name;
    std::vector<std::string> files;  // created before the run; a trailing '/' makes a folder
    std::vector<std::string> args;
    std::string out;
    int status;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, WriteNothing)
{
    const Refusal& c = GetParam();
    TempDir dir;
    for (const auto& name : c.files) {
        std::filesystem::create_directories((dir / name).parent_path());
        if (name.back() != '/') WriteFile(dir / name, TextBytes("bytes"));
    }
    const auto before = dir.Names();

    const RunResult run = RunTool({.args = c.args, .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.Names(), before);
}

const std::vector<std::string> kPair = {"music.fsb", "music.fev"};

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        Refusal{.name = "NoArgument", .files = kPair, .args = {}, .out = kUsage, .status = 2},
        Refusal{.name = "EmptyArgument", .files = kPair, .args = {""}, .out = kUsage, .status = 2},
        Refusal{.name = "OnlySpaces", .files = kPair, .args = {"   "}, .out = kUsage, .status = 2},
        Refusal{.name = "MissingFile",
                .files = {"music.fev"},
                .args = {"music.fsb"},
                .out = kUsage,
                .status = 2},
        Refusal{.name = "Folder",
                .files = {"x.fsb/", "x.fev"},
                .args = {"x.fsb"},
                .out = kUsage,
                .status = 2},
        Refusal{.name = "TrailingSlash",
                .files = kPair,
                .args = {"music.fsb/"},
                .out = kUsage,
                .status = 2},
        Refusal{.name = "OtherExtension",
                .files = {"music.wav", "music.fsb", "music.fev"},
                .args = {"music.wav"},
                .out = kUsage,
                .status = 2},
        Refusal{.name = "NoExtension",
                .files = {"music", "music.fsb", "music.fev"},
                .args = {"music"},
                .out = kUsage,
                .status = 2},
        Refusal{.name = "EndsInDot",
                .files = {"music.", "music.fsb", "music.fev"},
                .args = {"music."},
                .out = kUsage,
                .status = 2},
        Refusal{.name = "ExtensionWithSpace",
                .files = {"music.fsb ", "music.fev"},
                .args = {"music.fsb "},
                .out = kUsage,
                .status = 2},
        Refusal{.name = "OnlyTheFsb",
                .files = {"music.fsb"},
                .args = {"music.fsb"},
                .out = kNotFound,
                .status = 3},
        Refusal{.name = "OnlyTheFev",
                .files = {"music.fev"},
                .args = {"music.fev"},
                .out = kNotFound,
                .status = 3},
        Refusal{.name = "PairInAnotherFolder",
                .files = {"banks/music.fsb", "banks/music.fev"},
                .args = {"banks/music.fsb"},
                .out = kNotFound,
                .status = 3},
        Refusal{.name = "FevIsAFolder",
                .files = {"music.fsb", "music.fev/"},
                .args = {"music.fsb"},
                .out = kNotFound,
                .status = 3},
        // The pair's names always end in lower case.
        Refusal{.name = "UpperCaseFiles",
                .files = {"MUSIC.FSB", "MUSIC.FEV"},
                .args = {"MUSIC.FSB"},
                .out = kNotFound,
                .status = 3},
        // Nor is the base name's case changed: a pair of another case is
        // another pair.
        Refusal{.name = "PairOfAnotherCase",
                .files = {"Music.fsb", "music.fsb", "music.fev"},
                .args = {"Music.fsb"},
                .out = kNotFound,
                .status = 3}),
    CaseName());

TEST(Conversion, ReplacesALongerOlderPackageWholeAndKeepsItsRights)
{
    TempDir dir;
    const Bytes fsb = TextBytes("new bank"), fev = TextBytes("new events");
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);
    WriteFile(dir / "music.bsb", RandomBytes(1 << 20, 4));
    WriteFile(dir / "music.bev", RandomBytes(1 << 20, 5));
    chmod((dir / "music.bsb").c_str(), 0640);

    const RunResult run = RunTool({.args = {"music.fsb"}, .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, 0);
    ExpectPackages(dir, "music", fsb, fev);
    struct stat st;
    ASSERT_EQ(stat((dir / "music.bsb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Names().size(), 4u) << "a temporary file was left behind";
}

// A replaced package belongs to whom the earlier one did, as root may say.
TEST(Conversion, ReplacedPackagesKeepTheirOwnerAndGroup)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    const Bytes fsb = TextBytes("new bank"), fev = TextBytes("new events");
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);
    struct Earlier {
        std::string name;
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const Earlier earlier[] = {{"music.bsb", 4242, 4343, 0640}, {"music.bev", 4444, 0, 02604}};
    for (const Earlier& e : earlier) {
        WriteFile(dir / e.name, TextBytes("an earlier package"));
        ASSERT_EQ(chown((dir / e.name).c_str(), e.owner, e.group), 0);
        ASSERT_EQ(chmod((dir / e.name).c_str(), e.mode), 0);
    }

    const RunResult run = RunTool({.args = {"music.fsb"}, .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, 0);
    ExpectPackages(dir, "music", fsb, fev);
    for (const Earlier& e : earlier) {
        struct stat st;
        ASSERT_EQ(stat((dir / e.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, e.owner) << e.name;
        EXPECT_EQ(st.st_gid, e.group) << e.name;
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.name;
    }
}

// Packages that the rules let the run replace: one that someone may write,
// be it only its group or anyone else (read-only is a file nobody may
// write), and another user's in a sticky folder when the folder's owner
// runs the program.
struct ReplaceableCase : NamedCase {
    std::string name;
    mode_t bsb_mode = 0644;  // the earlier sound-bank package's
    Obstacle obstacle;
};

class Replaceable : public ::testing::TestWithParam<ReplaceableCase> {};

TEST_P(Replaceable, IsReplacedKeepingItsMode)
{
    const ReplaceableCase& c = GetParam();
    Scene scene;
    const Bytes fsb = RandomBytes(20'000, 41), fev = TextBytes("events");
    WriteFile(scene.dir / "music.fsb", fsb);
    WriteFile(scene.dir / "music.fev", fev);
    WriteFile(scene.dir / "music.bsb", TextBytes("an earlier package"));
    RunOptions options{.args = {"music.fsb"}, .cwd = scene.dir.path()};
    if (const auto ready = PutInPlace(c.obstacle, scene, options); !ready)
        GTEST_SKIP() << ready.message();
    if (geteuid() != 0 && (c.bsb_mode & S_IWUSR) == 0)
        GTEST_SKIP() << "only root may write a file of its own whose owner may not";
    ASSERT_EQ(chmod(scene.Full("music.bsb").c_str(), c.bsb_mode), 0);

    const RunResult run = RunAgainst(c.obstacle, scene, options);

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSuccess);
    ExpectPackages(scene.dir, "music", fsb, fev);
    struct stat st;
    ASSERT_EQ(stat(scene.Full("music.bsb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.bsb_mode);
    EXPECT_EQ(scene.dir.Names(),
              (std::set<std::string>{"music.fsb", "music.fev", "music.bsb", "music.bev"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Replaceable,
    ::testing::Values(ReplaceableCase{.name = "OnlyTheGroupMayWrite", .bsb_mode = 0464},
                      ReplaceableCase{.name = "OnlyOthersMayWrite", .bsb_mode = 0446},
                      ReplaceableCase{.name = "OnlyTheGroupMayReadOrWrite", .bsb_mode = 0060},
                      ReplaceableCase{.name = "OnlyOthersMayWriteAndNobodyRead", .bsb_mode = 0002},
                      // The folder's owner may replace any file in it; the earlier
                      // package is one they may write, and there is no event package yet.
                      ReplaceableCase{.name = "OfAnotherUserInTheRunnersStickyFolder",
                                      .bsb_mode = 0666,
                                      .obstacle = {.absent = {"music.bev"},
                                                   .of_another_user = "music.bsb",
                                                   .runners_folder = true}}),
    CaseName());

// A package name that is a symbolic link: the file it leads to is replaced
// beside itself, and the link stays as it was.
struct LinkCase : NamedCase {
    std::string name;
    // The links from the package's name on, each "name -> target" made in
    // the current folder `work`; "{dir}" stands for the test's folder.
    std::vector<std::pair<std::string, std::string>> links;
    bool earlier = true;  // the file at the end exists before the run
};

class PackageLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PackageLinks, KeepTheirLinkAndReplaceItsFile)
{
    const LinkCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path work = dir / "work", deploy = dir / "deploy";
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(deploy);
    const Bytes fsb = RandomBytes(300'000, 21), fev = TextBytes("events");
    WriteFile(work / "music.fsb", fsb);
    WriteFile(work / "music.fev", fev);
    if (c.earlier) {
        WriteFile(deploy / "live.bsb", TextBytes("the package deployed earlier"));
        chmod((deploy / "live.bsb").c_str(), 0604);
    }
    for (const auto& [name, target] : c.links) {
        std::string expanded = target;
        if (expanded.starts_with("{dir}")) expanded.replace(0, 5, dir.path().string());
        std::filesystem::create_symlink(expanded, work / name);
    }
    std::map<std::string, std::filesystem::path> links_before;
    for (const auto& [name, target] : c.links)
        links_before[name] = std::filesystem::read_symlink(work / name);

    const RunResult run = RunTool({.args = {"music.fsb"}, .cwd = work});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSuccess);
    for (const auto& [name, target] : links_before) {
        ASSERT_TRUE(std::filesystem::is_symlink(work / name)) << name << " is no longer a link";
        EXPECT_EQ(std::filesystem::read_symlink(work / name), target) << name;
    }
    EXPECT_TRUE(IsPackage(ReadFile(deploy / "live.bsb"), SoundBankPackage(fsb)));
    EXPECT_EQ(NamesIn(deploy), std::set<std::string>{"live.bsb"})
        << "a temporary file was left beside the package";
    struct stat st;
    ASSERT_EQ(stat((deploy / "live.bsb").c_str(), &st), 0);
    if (c.earlier) {
        EXPECT_EQ(st.st_mode & 07777, 0604u) << "the rights were not kept";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageLinks,
    ::testing::Values(
        LinkCase{.name = "IntoAnotherFolder", .links = {{"music.bsb", "{dir}/deploy/live.bsb"}}},
        LinkCase{.name = "Relative", .links = {{"music.bsb", "../deploy/live.bsb"}}},
        LinkCase{.name = "ThroughAChain",
                 .links = {{"music.bsb", "current.bsb"}, {"current.bsb", "../deploy/live.bsb"}}},
        // Writing through a link makes the file it names.
        LinkCase{.name = "ToAFileNotThereYet",
                 .links = {{"music.bsb", "../deploy/live.bsb"}},
                 .earlier = false}),
    CaseName());

// Lines nobody can read are no reason to stop packing.
class UnreadableOutput : public ::testing::TestWithParam<Stream> {};

TEST_P(UnreadableOutput, StillPacks)
{
    TempDir dir;
    const Bytes fsb = TextBytes("bank"), fev = TextBytes("events");
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);
    const RunResult run =
        RunTool({.args = {"music.fsb"}, .cwd = dir.path(), .stdout_stream = GetParam()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, "");
    ExpectPackages(dir, "music", fsb, fev);
}

INSTANTIATE_TEST_SUITE_P(Streams, UnreadableOutput,
                         ::testing::Values(Stream::Closed, Stream::GoneReader),
                         [](const auto& info) {
                             return info.param == Stream::Closed ? "Closed" : "ReaderGone";
                         });

// ---- Access control lists ------------------------------------------------------

// Runs `command` in a shell; its standard output, or none where it fails.
std::optional<std::string> Shell(const std::string& command)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (pclose(pipe) != 0) return std::nullopt;
    return output;
}

// The access ACL of the file at `path`, numeric, as getfacl writes it.
std::string AccessListOf(const std::filesystem::path& path)
{
    return Shell("getfacl -c -n -p " + path.string()).value_or("(getfacl failed)");
}

struct AccessListCase : NamedCase {
    std::string name;
    bool listed = true;       // the package has an ACL; otherwise the folder a default one
    bool plain_user = false;  // the program runs as a user of its own, not root
};

class AccessLists : public ::testing::TestWithParam<AccessListCase> {};

// A replaced package keeps its access ACL exactly, as it keeps its owner
// and mode: a named teammate keeps the write right the ACL gave them, and
// the mask is no group bits (the owning group gains no write); a package
// without one gets none, whatever the folder's default ACL gives new files.
TEST_P(AccessLists, AReplacedPackageKeepsItsOwn)
{
    const AccessListCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root may give files to other users";
    if (!Shell("command -v setfacl")) GTEST_SKIP() << "setfacl is not installed (package acl)";
    TempDir dir;
    const Bytes fsb = RandomBytes(200'000, 41);
    const Bytes fev = RandomBytes(1000, 42);
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", fev);
    WriteFile(dir / "music.bsb", TextBytes("an earlier package"));
    WriteFile(dir / "music.bev", TextBytes("an earlier package"));
    chmod((dir / "music.bsb").c_str(), 0640);
    RunOptions options{.args = {"music.fsb"}, .cwd = dir.path()};
    if (c.plain_user) {
        for (const std::filesystem::path& path : {dir.path(), dir / "music.fsb", dir / "music.fev",
                                                  dir / "music.bsb", dir / "music.bev"})
            ASSERT_EQ(chown(path.c_str(), kThirdUser, kThirdUser), 0);
        options.user = kThirdUser;
    }
    const std::string teammate = std::to_string(kAnotherUser);
    const std::string set =
        c.listed ? "setfacl -m u:" + teammate + ":rw-,g::r--,m::rw- " + (dir / "music.bsb").string()
                 : "setfacl -d -m u:" + teammate + ":rw-,g::rwx " + dir.path().string();
    if (!Shell(set)) GTEST_SKIP() << "the file system keeps no ACLs";
    const std::string before = AccessListOf(dir / "music.bsb");
    struct stat earlier;
    ASSERT_EQ(stat((dir / "music.bsb").c_str(), &earlier), 0);

    const RunResult run = RunTool(options);

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(IsPackage(ReadFile(dir / "music.bsb"), SoundBankPackage(fsb)));
    EXPECT_EQ(AccessListOf(dir / "music.bsb"), before);
    struct stat now;
    ASSERT_EQ(stat((dir / "music.bsb").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, earlier.st_mode & 07777);
    EXPECT_EQ(now.st_uid, earlier.st_uid);
    EXPECT_EQ(now.st_gid, earlier.st_gid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessLists,
    ::testing::Values(AccessListCase{.name = "KeptByRoot"},
                      AccessListCase{.name = "KeptByItsOwner", .plain_user = true},
                      AccessListCase{.name = "NoneGivenByRoot", .listed = false},
                      AccessListCase{
                          .name = "NoneGivenByItsOwner", .listed = false, .plain_user = true}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
