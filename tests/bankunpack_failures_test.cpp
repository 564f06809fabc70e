// bankunpack runs that a failure ends: the report on standard error, status
// 1 at once, and what is left on disk. An earlier source is either replaced
// by the complete bank or left byte for byte as it was; no temporary file
// stays behind, and the packages are only ever read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/files.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/scene.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

const Bytes kOldFsb = TextBytes("the sound bank of an earlier unpacking");
const Bytes kOldFev = TextBytes("the events of an earlier unpacking");

enum class Source {
    Kept,  // the earlier file, byte for byte
    New,   // the bank unpacked by this run
};

// A folder holding a pair of packages and the sources of an earlier run.
struct UnpackScene : Scene {
    Bytes fsb;
    Bytes fev;
    Bytes bsb_file;
    Bytes bev_file;

    UnpackScene(std::size_t fsb_size, std::size_t fev_size)
        : fsb(RandomBytes(fsb_size, 51)),
          fev(RandomBytes(fev_size, 52)),
          bsb_file(Compress(SoundBankPackage(fsb))),
          bev_file(Compress(EventPackage(fev, fsb)))
    {
        WriteFile(dir / "music.bsb", bsb_file);
        WriteFile(dir / "music.bev", bev_file);
        WriteFile(dir / "music.fsb", kOldFsb);
        WriteFile(dir / "music.fev", kOldFev);
    }
};

struct UnpackFailureCase : NamedCase {
    std::string name;
    std::size_t fsb_size = 200'000;
    std::size_t fev_size = 100'000;
    std::vector<std::string> args = {"--force", "music.bsb", "music.bev"};
    Obstacle obstacle;
    // The report after "Unhandled Exception: ", with {fsb}, {fev}, {bsb}
    // and {bev} standing for the full paths.
    std::string report;
    Source fsb = Source::Kept;
    Source fev = Source::Kept;
    bool unpacked_bsb = false;     // the sound bank's line came out before the failure
    bool changes_package = false;  // the obstacle is another program changing a package
};

void ExpectSource(const UnpackScene& scene, const std::string& name, Source state, const Bytes& old,
                  const Bytes& bank)
{
    if (!std::filesystem::is_regular_file(scene.dir / name)) return;  // made a folder
    const Bytes now = ReadFile(scene.dir / name);
    if (state == Source::Kept) {
        EXPECT_TRUE(now == old) << name << " was not kept as it was";
    } else {
        EXPECT_TRUE(now == bank) << name << " is not the unpacked bank";
    }
}

class UnpackFailures : public ::testing::TestWithParam<UnpackFailureCase> {};

TEST_P(UnpackFailures, ReportOnceAndLoseNothing)
{
    const UnpackFailureCase& c = GetParam();
    UnpackScene scene(c.fsb_size, c.fev_size);
    RunOptions options{.program = BANKUNPACK_EXE, .args = c.args, .cwd = scene.dir.path()};
    if (const auto ready = PutInPlace(c.obstacle, scene, options); !ready)
        GTEST_SKIP() << ready.message();
    if (HasFatalFailure()) return;
    auto names_before = scene.dir.Names();
    if (!c.obstacle.appears_read_only.empty()) names_before.insert(c.obstacle.appears_read_only);

    const RunResult run = RunAgainst(c.obstacle, scene, options);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, Report(WithFullPaths(c.report, scene.dir.path())));
    EXPECT_EQ(run.out, c.unpacked_bsb ? Unpacked("music.bsb", "music.fsb") : "");
    EXPECT_EQ(scene.dir.Names(), names_before) << "a file was left behind or went missing";
    for (const auto& [name, state, old, bank] :
         {std::tuple{"music.fsb", c.fsb, &kOldFsb, &scene.fsb},
          std::tuple{"music.fev", c.fev, &kOldFev, &scene.fev}}) {
        if (name == c.obstacle.appears_read_only) {
            EXPECT_TRUE(ReadFile(scene.dir / name) == kAppeared)
                << name << " that appeared was replaced";
        } else {
            ExpectSource(scene, name, state, *old, *bank);
        }
    }
    if (!c.changes_package) {
        EXPECT_TRUE(ReadFile(scene.dir / "music.bsb") == scene.bsb_file) << "music.bsb was changed";
        EXPECT_TRUE(ReadFile(scene.dir / "music.bev") == scene.bev_file) << "music.bev was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnpackFailures,
    ::testing::Values(
        // Reading a package.
        UnpackFailureCase{.name = "PackageGoneWhenOpened",
                          .obstacle = {.inject = Fail("open", "music.bsb", ENOENT)},
                          .report = FileNotFound("{bsb}")},
        UnpackFailureCase{.name = "PackageLockedByAWriter",
                          .obstacle = {.locked = "music.bsb", .lock = LOCK_EX},
                          .report = FileInUse("{bsb}")},
        // A writer that takes no lock, where the file system grants read
        // leases: in use when the package is opened; a mix of two versions
        // when it opens the package while it is read.
        UnpackFailureCase{.name = "PackageOpenForWritingByAnother",
                          .obstacle = {.open_for_writing = "music.bsb"},
                          .report = FileInUse("{bsb}")},
        UnpackFailureCase{
            .name = "PackageRewrittenWhileRead",
            .fsb_size = 3'000'000,
            .obstacle = {.inject = Change("read", "music.bsb", 2, "rewrite"), .needs_leases = true},
            .report = SourceChanged("{bsb}"),
            .changes_package = true},
        UnpackFailureCase{.name = "PackageReadError",
                          .obstacle = {.inject = Fail("read", "music.bsb", EIO)},
                          .report = FileError(SystemText(EIO), "{bsb}")},
        UnpackFailureCase{.name = "SecondPackageReadError",
                          .obstacle = {.inject = Fail("read", "music.bev", EIO)},
                          .report = FileError(SystemText(EIO), "{bev}"),
                          .fsb = Source::New,
                          .unpacked_bsb = true},
        // The partner read for the pair check alone.
        UnpackFailureCase{.name = "PartnerReadError",
                          .args = {"--force", "music.bsb"},
                          .obstacle = {.inject = Fail("read", "music.bev", EIO)},
                          .report = FileError(SystemText(EIO), "{bev}"),
                          .fsb = Source::New,
                          .unpacked_bsb = true},
        // A folder the bank cannot be made in: the run ends before any work.
        UnpackFailureCase{.name = "FolderNotWritable",
                          .obstacle = {.read_only_folder = true},
                          .report = AccessDenied("{fsb}")},
        // Writing a source: the earlier one stays until the new one is whole.
        UnpackFailureCase{.name = "BankWriteFailsPartWay",
                          .obstacle = {.file_size_limit = 64 * 1024},
                          .report = FileError(SystemText(EFBIG), "{fsb}")},
        UnpackFailureCase{.name = "EventsWriteFailsPartWay",
                          .fsb_size = 10'000,
                          .fev_size = 200'000,
                          .obstacle = {.file_size_limit = 64 * 1024},
                          .report = FileError(SystemText(EFBIG), "{fev}"),
                          .fsb = Source::New,
                          .unpacked_bsb = true},
        UnpackFailureCase{.name = "BankWriteError",
                          .obstacle = {.inject = Fail("write", "(unnamed 1)", ENOSPC)},
                          .report = FileError(SystemText(ENOSPC), "{fsb}")},
        UnpackFailureCase{.name = "BankCloseFails",
                          .obstacle = {.inject = Fail("close", "(unnamed 1)", EIO)},
                          .report = FileError(SystemText(EIO), "{fsb}")},
        // A source that appears while the package is read: with --force it
        // meets the refusals of one there at the start; without, it is not
        // replaced at all.
        UnpackFailureCase{.name = "SourceAppearsReadOnlyMidRun",
                          .obstacle = {.absent = {"music.fsb"},
                                       .inject = Injection{.call = "read",
                                                           .match = "music.bsb",
                                                           .error = kStopThere},
                                       .appears_read_only = "music.fsb"},
                          .report = AccessDenied("{fsb}")},
        UnpackFailureCase{.name = "SourceAppearsMidRunWithoutForce",
                          .args = {"music.bsb"},
                          .obstacle = {.absent = {"music.fsb"},
                                       .inject = Injection{.call = "read",
                                                           .match = "music.bsb",
                                                           .error = kStopThere},
                                       .appears_read_only = "music.fsb"},
                          .report = FileError(SystemText(EEXIST), "{fsb}")},
        UnpackFailureCase{.name = "EventsRenameFails",
                          .obstacle = {.inject = Fail("rename", "music.fev", EIO)},
                          .report = FileError(SystemText(EIO), "{fev}"),
                          .fsb = Source::New,
                          .unpacked_bsb = true},
        // zlib.
        UnpackFailureCase{
            .name = "InflaterOutOfMemory",
            .obstacle = {.inject = Fail("inflateInit2", "", Z_MEM_ERROR)},
            .report = "CompressionError: The underlying compression routine could not "
                      "reserve sufficient memory."},
        UnpackFailureCase{
            .name = "InflaterStreamState",
            .obstacle = {.inject = Fail("inflate", "", Z_STREAM_ERROR)},
            .report = "CompressionError: The stream state of the underlying compression "
                      "routine is inconsistent."},
        // Standard output that refuses the first line, not by a closed pipe.
        UnpackFailureCase{.name = "OutputRefused",
                          .obstacle = {.stdout_stream = Stream::DevFull},
                          .report = "OutputError: " + SystemText(ENOSPC),
                          .fsb = Source::New}),
    CaseName());

// Refusals that end no run: a line, a status, and the run goes on. What a
// refused name leads to is never written, and neither is any package; with
// --force a link at the source's name is replaced by the bank itself.
struct RefusalCase : NamedCase {
    std::string name;
    std::vector<std::string> args;
    Obstacle obstacle;
    std::string out;
    int status = 0;
    Source fsb = Source::Kept;  // Kept: as it was, a link still the same link
};

class UnpackRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UnpackRefusals, SayWhyAndWriteNothingThroughALink)
{
    const RefusalCase& c = GetParam();
    UnpackScene scene(200'000, 100'000);
    RunOptions options{.program = BANKUNPACK_EXE, .args = c.args, .cwd = scene.dir.path()};
    if (const auto ready = PutInPlace(c.obstacle, scene, options); !ready)
        GTEST_SKIP() << ready.message();
    if (HasFatalFailure()) return;
    const auto names_before = scene.dir.Names();

    const RunResult run = RunAgainst(c.obstacle, scene, options);

    EXPECT_FALSE(run.timed_out) << "the run waited";
    EXPECT_EQ(run.exit_code, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scene.dir.Names(), names_before) << "a file was left behind or went missing";
    EXPECT_EQ(NamesIn(scene.elsewhere.path()), std::set<std::string>{"kept"})
        << "a file was made through a link";
    EXPECT_TRUE(ReadFile(scene.elsewhere / "kept") == kElsewhere) << "written through a link";
    const std::filesystem::path fsb = scene.dir / "music.fsb";
    if (c.fsb == Source::New) {
        EXPECT_FALSE(std::filesystem::is_symlink(fsb)) << "the link was written through";
        EXPECT_TRUE(ReadFile(fsb) == scene.fsb) << "music.fsb is not the unpacked bank";
    } else if (c.obstacle.link == "music.fsb") {
        EXPECT_EQ(std::filesystem::read_symlink(fsb), scene.Expand(c.obstacle.link_target));
    } else if (c.obstacle.folder == "music.fsb") {
        EXPECT_TRUE(std::filesystem::is_directory(fsb)) << "the folder was replaced";
    } else if (c.obstacle.fifo == "music.fsb") {
        EXPECT_TRUE(std::filesystem::is_fifo(fsb)) << "the FIFO was replaced";
    } else if (c.obstacle.hard_link != "music.fsb") {
        EXPECT_TRUE(ReadFile(fsb) == kOldFsb) << "music.fsb was not kept as it was";
    }
    for (const auto& [name, bytes] :
         {std::pair{"music.bsb", &scene.bsb_file}, std::pair{"music.bev", &scene.bev_file}}) {
        // Never through a link: it may lead to a file that a read waits on.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(scene.dir / name))) {
            EXPECT_TRUE(ReadFile(scene.dir / name) == *bytes) << name << " was changed";
        }
    }
}

const std::vector<std::string> kForced = {"--force", "music.bsb"};

INSTANTIATE_TEST_SUITE_P(
    Table, UnpackRefusals,
    ::testing::Values(
        // No output is ever an input, whatever the name leads to.
        RefusalCase{.name = "SourceLinksToTheEventPackage",
                    .args = kForced,
                    .obstacle = {.link = "music.fsb", .link_target = "music.bev"},
                    .out = SourceIsAPackage("music.fsb", "music.bev") +
                           PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        RefusalCase{.name = "SourceIsAHardLinkOfItsPackage",
                    .args = kForced,
                    .obstacle = {.hard_link = "music.fsb", .hard_link_target = "music.bsb"},
                    .out = SourceIsAPackage("music.fsb", "music.bsb") +
                           PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        // A link at the source's name is a file that is there, wherever it
        // leads, even nowhere yet (a folder of packages from someone else
        // may carry one to a file of the user's).
        RefusalCase{.name = "LinkToAFileNotYetThere",
                    .args = {"music.bsb"},
                    .obstacle = {.link = "music.fsb", .link_target = "{elsewhere}/authorized_keys"},
                    .out = Refused("music.fsb") + PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        RefusalCase{
            .name = "LinkToAFileNotYetThereForced",
            .args = kForced,
            .obstacle = {.link = "music.fsb", .link_target = "{elsewhere}/authorized_keys"},
            .out = Unpacked("music.bsb", "music.fsb") + PairTogether("music.bsb", "music.bev"),
            .fsb = Source::New},
        RefusalCase{.name = "LinkToAFileElsewhere",
                    .args = {"music.bsb"},
                    .obstacle = {.link = "music.fsb", .link_target = "{elsewhere}/kept"},
                    .out = Refused("music.fsb") + PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        RefusalCase{
            .name = "LinkToAFileElsewhereForced",
            .args = kForced,
            .obstacle = {.link = "music.fsb", .link_target = "{elsewhere}/kept"},
            .out = Unpacked("music.bsb", "music.fsb") + PairTogether("music.bsb", "music.bev"),
            .fsb = Source::New},
        RefusalCase{.name = "LoopingLink",
                    .args = {"music.bsb"},
                    .obstacle = {.link = "music.fsb", .link_target = "music.fsb"},
                    .out = Refused("music.fsb") + PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        RefusalCase{
            .name = "LoopingLinkForced",
            .args = kForced,
            .obstacle = {.link = "music.fsb", .link_target = "music.fsb"},
            .out = Unpacked("music.bsb", "music.fsb") + PairTogether("music.bsb", "music.bev"),
            .fsb = Source::New},
        // Only a regular file is read, and finding out never waits.
        RefusalCase{.name = "PackageIsAFifo",
                    .args = kForced,
                    .obstacle = {.fifo = "music.bsb"},
                    .out = NotAFile("music.bsb"),
                    .status = 3},
        RefusalCase{.name = "PackageLinksToADevice",
                    .args = kForced,
                    .obstacle = {.link = "music.bsb", .link_target = "/dev/zero"},
                    .out = NotAFile("music.bsb"),
                    .status = 3},
        // A partner that is no package counts as missing: packages ship as
        // pairs.
        RefusalCase{.name = "PartnerIsAFifo",
                    .args = kForced,
                    .obstacle = {.fifo = "music.bev"},
                    .out = Unpacked("music.bsb", "music.fsb") + Lone("music.bsb"),
                    .status = 3,
                    .fsb = Source::New},
        // A file the kernel makes up as it is read is no package: reading
        // the kernel's log would wait for it, and take it away.
        RefusalCase{.name = "PackageIsAKernelStream",
                    .args = kForced,
                    .obstacle = {.link = "music.bsb", .link_target = "/proc/kmsg"},
                    .out = NotAFile("music.bsb"),
                    .status = 3},
        RefusalCase{.name = "PartnerIsAKernelStream",
                    .args = kForced,
                    .obstacle = {.link = "music.bev", .link_target = "/proc/kmsg"},
                    .out = Unpacked("music.bsb", "music.fsb") + Lone("music.bsb"),
                    .status = 3,
                    .fsb = Source::New},
        // Nothing can take the place of a folder, --force or not, nor with
        // --force that of a FIFO: a line says so, and the next package is
        // unpacked.
        RefusalCase{.name = "FolderAtTheSourcesName",
                    .args = {"music.bsb"},
                    .obstacle = {.folder = "music.fsb"},
                    .out = SourceNotAFile("music.fsb") + PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        RefusalCase{.name = "FolderAtTheSourcesNameForced",
                    .args = {"--force", "music.bsb", "music.bev"},
                    .obstacle = {.folder = "music.fsb"},
                    .out = SourceNotAFile("music.fsb") + Unpacked("music.bev", "music.fev") +
                           PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        RefusalCase{.name = "FifoAtTheSourcesNameForced",
                    .args = {"--force", "music.bsb", "music.bev"},
                    .obstacle = {.fifo = "music.fsb"},
                    .out = SourceNotAFile("music.fsb") + Unpacked("music.bev", "music.fev") +
                           PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        // Every source the rules keep from being replaced, --force or not,
        // is refused before any work with a line of its own, and the next
        // package is unpacked.
        RefusalCase{.name = "SourceReadOnlyForced",
                    .args = {"--force", "music.bsb", "music.bev"},
                    .obstacle = {.read_only = "music.fsb"},
                    .out = SourceReadOnly("music.fsb") + Unpacked("music.bev", "music.fev") +
                           PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        RefusalCase{.name = "SourceHeldByAnotherProgramForced",
                    .args = {"--force", "music.bsb", "music.bev"},
                    .obstacle = {.locked = "music.fsb", .lock = LOCK_SH},
                    .out = SourceInUse("music.fsb") + Unpacked("music.bev", "music.fev") +
                           PairTogether("music.bsb", "music.bev"),
                    .status = 2},
        // Even one anyone may write: in a folder with the sticky bit only
        // its owner may replace it.
        RefusalCase{.name = "SourceOfAnotherUserInAStickyFolderForced",
                    .args = kForced,
                    .obstacle = {.of_another_user = "music.fsb", .open_to_all = true},
                    .out = SourceOfAnother("music.fsb") + PairTogether("music.bsb", "music.bev"),
                    .status = 2}),
    CaseName());

// One output is written once per run: two packages whose banks have one name
// (music.bsb and music.BSB, two files) write it once; the second is refused
// with a line of its own, and the run goes on (here to a pair check the
// second package fails, as it is another bank's).
TEST(UnpackRefusals, AnOutputIsWrittenOncePerRun)
{
    UnpackScene scene(200'000, 100'000);
    const Bytes other_fsb = RandomBytes(1000, 53);
    WriteFile(scene.dir / "music.BSB", Compress(SoundBankPackage(other_fsb)));

    const RunResult run = RunTool({.program = BANKUNPACK_EXE,
                                   .args = {"--force", "music.bsb", "music.BSB"},
                                   .cwd = scene.dir.path()});

    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_EQ(run.out,
              Unpacked("music.bsb", "music.fsb") + SourceWrittenThisRun("music.fsb", "music.bsb") +
                  PairTogether("music.bsb", "music.bev") + PairMismatch("music.BSB", "music.bev"));
    EXPECT_TRUE(ReadFile(scene.dir / "music.fsb") == scene.fsb)
        << "the second package's bank took the first's place";
}

// An interrupt while a source is being written: the temporary file goes, the
// earlier source stays, and the signal ends the process as it would have
// without the program's handler.
class UnpackInterrupts : public ::testing::TestWithParam<int> {};

TEST_P(UnpackInterrupts, LeaveTheEarlierSource)
{
    UnpackScene scene(200'000, 1000);
    const auto names_before = scene.dir.Names();
    // Stop the program at its first write of the sound bank, into a file
    // without a name.
    Child child =
        Start({.program = BANKUNPACK_EXE,
               .args = {"--force", "music.bsb"},
               .cwd = scene.dir.path(),
               .inject = Injection{.call = "write", .match = "(unnamed 1)", .error = kStopThere}});
    if (!WaitUntilStopped(child)) {
        const RunResult run = Finish(child);
        FAIL() << "the program ended before writing the bank: " << run.err;
    }

    kill(child.pid, GetParam());
    kill(child.pid, SIGCONT);
    const RunResult run = Finish(child);

    EXPECT_EQ(run.signal, GetParam());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scene.dir.Names(), names_before);
    EXPECT_TRUE(ReadFile(scene.dir / "music.fsb") == kOldFsb);
}

INSTANTIATE_TEST_SUITE_P(Signals, UnpackInterrupts, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return info.param == SIGINT    ? "Interrupt"
                                    : info.param == SIGTERM ? "Terminate"
                                                            : "Hangup";
                         });

// bankunpack --force replacing a link at the bank's name, killed after the
// link traded names with the bank and before it went: the link stands
// under the run's name for an exchange, and the next run removes it (never
// what it leads to).
TEST(UnpackLeftovers, ALinkAKilledRunTradedOutGoesWithTheNextRun)
{
    UnpackScene scene(200'000, 1000);
    std::filesystem::remove(scene.dir / "music.fsb");
    std::filesystem::create_symlink(scene.elsewhere / "kept", scene.dir / "music.fsb");
    const auto names_before = scene.dir.Names();
    const RunOptions unpack{.program = BANKUNPACK_EXE,
                            .args = {"--force", "music.bsb"},
                            .cwd = scene.dir.path(),
                            .time_limit_seconds = 20};
    RunOptions killed_run = unpack;
    killed_run.inject =
        Injection{.call = "look", .match = ".music.fsb.bankpack-", .error = kStopThere};
    Child killed = Start(killed_run);
    if (!WaitUntilStopped(killed)) {
        const RunResult run = Finish(killed);
        FAIL() << "the run ended before it looked at what it traded out: " << run.err;
    }
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(Finish(killed).signal, SIGKILL);
    ASSERT_EQ(scene.dir.Names().size(), names_before.size() + 1) << "no link left behind";

    const RunResult next = RunTool(unpack);

    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(scene.dir.Names(), names_before) << "the link stayed";
    EXPECT_FALSE(std::filesystem::is_symlink(scene.dir / "music.fsb"));
    EXPECT_EQ(ReadFile(scene.dir / "music.fsb"), scene.fsb);
    EXPECT_EQ(ReadFile(scene.elsewhere / "kept"), kElsewhere) << "written through the link";
}

}  // namespace
}  // namespace bankpack::test
