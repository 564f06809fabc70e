// Runs that a failure ends: the report on standard error, the exit status,
// and above all what is left on disk. An earlier package is either replaced
// by a complete new one or left byte for byte as it was; no temporary file
// stays behind, and the sources are never touched.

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

const Bytes kOldBsb = TextBytes("the sound-bank package of an earlier run");
const Bytes kOldBev = TextBytes("the event package of an earlier run");

enum class Package {
    Kept,  // the earlier package, byte for byte (none, on a first run)
    New,   // a complete package of this run's source
};

// A folder holding a bank pair and the packages of an earlier run.
struct PackScene : Scene {
    Bytes fsb;
    Bytes fev;

    PackScene(std::size_t fsb_size, std::size_t fev_size)
        : fsb(RandomBytes(fsb_size, 11)), fev(RandomBytes(fev_size, 12))
    {
        WriteFile(dir / "music.fsb", fsb);
        WriteFile(dir / "music.fev", fev);
        WriteFile(dir / "music.bsb", kOldBsb);
        WriteFile(dir / "music.bev", kOldBev);
    }
};

// No packages of an earlier run.
const std::vector<std::string> kFirstRun = {"music.bsb", "music.bev"};

struct FailureCase : NamedCase {
    std::string name;
    std::size_t fsb_size = 200'000;
    std::size_t fev_size = 100'000;
    Obstacle obstacle;
    // The report after "Unhandled Exception: ", with {fsb}, {fev}, {bsb}
    // and {bev} standing for the full paths.
    std::string report;
    Package bsb = Package::Kept;
    Package bev = Package::Kept;
    std::string out;              // what reached standard output before the failure
    bool changes_source = false;  // the obstacle is another program changing a source
};

void ExpectPackage(const PackScene& scene, const std::string& name, Package state, const Bytes& old,
                   const Bytes& expected)
{
    if (state == Package::Kept && !std::filesystem::exists(scene.dir / name)) return;  // first run
    const Bytes now = ReadFile(scene.dir / name);
    if (state == Package::Kept) {
        EXPECT_EQ(now, old) << name << " was not kept as it was";
    } else {
        EXPECT_TRUE(IsPackage(now, expected)) << name;
    }
}

// Runs a case; with `source_unreadable`, every read of the source of the
// package in the way fails, so that a refusal that waited for the source to
// be read would be reported as a read error instead.
void RunCase(const FailureCase& c, bool source_unreadable)
{
    PackScene scene(c.fsb_size, c.fev_size);
    RunOptions options{.args = {"music.fsb"}, .cwd = scene.dir.path()};
    if (const auto ready = PutInPlace(c.obstacle, scene, options); !ready)
        GTEST_SKIP() << ready.message();
    if (::testing::Test::HasFatalFailure()) return;
    if (source_unreadable)
        options.inject = Fail("read", c.bsb == Package::Kept ? "music.fsb" : "music.fev", EIO);
    auto names_before = scene.dir.Names();
    if (!c.obstacle.appears().empty()) names_before.insert(c.obstacle.appears());

    const RunResult run = RunAgainst(c.obstacle, scene, options);
    scene.locks.LetGoOfLeases();

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, Report(WithFullPaths(c.report, scene.dir.path())));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(scene.dir.Names(), names_before) << "a file was left behind or went missing";
    // A link is checked as a link, below, and a hard link of a source as the
    // source; what a link leads to, as its own file.
    for (const auto& [name, state, old, expected] :
         {std::tuple{"music.bsb", c.bsb, &kOldBsb, SoundBankPackage(scene.fsb)},
          std::tuple{"music.bev", c.bev, &kOldBev, EventPackage(scene.fev, scene.fsb)}}) {
        if (name == c.obstacle.appears_read_only) {
            EXPECT_EQ(ReadFile(scene.dir / name), kAppeared)
                << name << " that appeared was replaced";
        } else if (name == c.obstacle.appears_hard_link) {
            EXPECT_TRUE(std::filesystem::equivalent(scene.dir / name,
                                                    scene.dir / c.obstacle.appears_link_of))
                << name << " that appeared was replaced";
        } else if (std::filesystem::is_regular_file(scene.dir / name) &&
                   !std::filesystem::is_symlink(scene.dir / name) && name != c.obstacle.hard_link) {
            ExpectPackage(scene, name, state, *old, expected);
        }
    }
    // Sources made sparse and huge are only checked for their size.
    for (const auto& [name, bytes] :
         {std::pair{"music.fsb", &scene.fsb}, std::pair{"music.fev", &scene.fev}}) {
        if (!c.changes_source && std::filesystem::file_size(scene.dir / name) == bytes->size()) {
            EXPECT_EQ(ReadFile(scene.dir / name), *bytes) << name << " was changed";
        }
    }
    if (!c.obstacle.link.empty()) {
        EXPECT_EQ(std::filesystem::read_symlink(scene.dir / c.obstacle.link),
                  c.obstacle.link_target)
            << "the link was not kept";
    }
    EXPECT_EQ(NamesIn(scene.elsewhere.path()), std::set<std::string>{"kept"})
        << "a file was made through a link";
    EXPECT_EQ(ReadFile(scene.elsewhere / "kept"), kElsewhere) << "written through a link";
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReportOnceAndLoseNothing)
{
    RunCase(GetParam(), false);
}

// A package that may not be replaced is refused before its source is read.
class RefusedBeforeAnyRead : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RefusedBeforeAnyRead, ReportTheRefusal)
{
    RunCase(GetParam(), true);
}

// Packages that may not be replaced: refused before any work, and so
// before their source is read (see RefusedBeforeAnyRead).
const std::vector<FailureCase> kRefusals = {
    FailureCase{.name = "BsbReadOnly",
                .obstacle = {.read_only = "music.bsb"},
                .report = AccessDenied("{bsb}")},
    // The pair is judged as one: a refusal of the event package comes
    // before the sound bank is read, and the earlier pair stays whole.
    FailureCase{.name = "BevReadOnly",
                .obstacle = {.read_only = "music.bev"},
                .report = AccessDenied("{bev}")},
    FailureCase{.name = "BevIsAFolder",
                .obstacle = {.folder = "music.bev"},
                .report = AccessDenied("{bev}")},
    FailureCase{.name = "BevHeldByAnotherProgram",
                .obstacle = {.locked = "music.bev", .lock = LOCK_SH},
                .report = FileInUse("{bev}")},
    // Root could write it, but a file that nobody may write is meant to stay.
    FailureCase{.name = "BsbReadOnlyEvenForRoot",
                .obstacle = {.read_only_for_root = "music.bsb"},
                .report = AccessDenied("{bsb}")},
    FailureCase{.name = "BsbIsAFolder",
                .obstacle = {.folder = "music.bsb"},
                .report = AccessDenied("{bsb}")},
    FailureCase{
        .name = "BsbIsAFifo", .obstacle = {.fifo = "music.bsb"}, .report = AccessDenied("{bsb}")},
    // A link is followed; what it leads to must be a file.
    FailureCase{.name = "BsbLinksToADevice",
                .obstacle = {.link = "music.bsb", .link_target = "/dev/null"},
                .report = AccessDenied("{bsb}")},
    // Nor is a link that someone else planted in a shared folder followed;
    // it would have the sound bank overwrite the events here.
    FailureCase{.name = "BsbLinkPlantedInASharedFolder",
                .obstacle = {.link = "music.bsb", .link_target = "music.bev", .link_planted = true},
                .report = AccessDenied("{bsb}")},
    // No package is ever a source: a link or a hard link that leads from a
    // package to a source is refused before either package is written.
    FailureCase{.name = "BsbLinksToTheFev",
                .obstacle = {.link = "music.bsb", .link_target = "music.fev"},
                .report = AccessDenied("{bsb}")},
    FailureCase{.name = "BsbLinksToTheFsb",
                .obstacle = {.link = "music.bsb", .link_target = "music.fsb"},
                .report = AccessDenied("{bsb}")},
    FailureCase{.name = "BevLinksToTheFsb",
                .obstacle = {.link = "music.bev", .link_target = "music.fsb"},
                .report = AccessDenied("{bev}")},
    FailureCase{.name = "BevIsAHardLinkOfTheFsb",
                .obstacle = {.hard_link = "music.bev", .hard_link_target = "music.fsb"},
                .report = AccessDenied("{bev}")},
    FailureCase{.name = "BsbIsAHardLinkOfTheFev",
                .obstacle = {.hard_link = "music.bsb", .hard_link_target = "music.fev"},
                .report = AccessDenied("{bsb}")},
    // The two packages are two files: the event package written over the
    // sound-bank package would leave one package and a run that says
    // SUCCESS. Refused before either is written, even where the link leads
    // to where the sound-bank package is yet to be.
    FailureCase{.name = "BevLinksToTheBsb",
                .obstacle = {.link = "music.bev", .link_target = "music.bsb"},
                .report = AccessDenied("{bev}")},
    FailureCase{.name = "BevIsAHardLinkOfTheBsb",
                .obstacle = {.hard_link = "music.bev", .hard_link_target = "music.bsb"},
                .report = AccessDenied("{bev}")},
    FailureCase{
        .name = "BevLinksWhereTheBsbIsYetToBe",
        .obstacle = {.absent = {"music.bsb"}, .link = "music.bev", .link_target = "music.bsb"},
        .report = AccessDenied("{bev}")},
    // The rule on links another user planted holds for every link on the
    // way: here a folder link inside the path that the user's own link
    // leads along. (Where the kernel's own protection of such links is on,
    // it refuses them too.)
    FailureCase{
        .name = "BsbLinksThroughAFolderLinkPlantedInASharedFolder",
        .obstacle = {.link = "music.bsb", .link_target = "sub/kept", .planted_folder = "sub"},
        .report = AccessDenied("{bsb}")},
    FailureCase{.name = "BsbHeldByAnotherProgram",
                .obstacle = {.locked = "music.bsb", .lock = LOCK_SH},
                .report = FileInUse("{bsb}")},
    FailureCase{.name = "FolderNotWritable",
                .obstacle = {.read_only_folder = true},
                .report = AccessDenied("{bsb}")},
    // What the system keeps from being changed whatever its rights (chattr
    // +a, +i), even by root: a package, or the folder, where no file could
    // take its name and a temporary file made there could never go again.
    FailureCase{.name = "BsbAppendOnly",
                .obstacle = {.unchangeable = "music.bsb"},
                .report = AccessDenied("{bsb}")},
    FailureCase{.name = "BevAppendOnly",
                .obstacle = {.unchangeable = "music.bev"},
                .report = AccessDenied("{bev}")},
    FailureCase{.name = "BsbImmutable",
                .obstacle = {.unchangeable = "music.bsb", .attribute = Attribute::Immutable},
                .report = AccessDenied("{bsb}")},
    FailureCase{.name = "FolderAppendOnly",
                .obstacle = {.unchangeable = "."},
                .report = AccessDenied("{bsb}")},
    FailureCase{.name = "FolderAppendOnlyFirstRun",
                .obstacle = {.absent = kFirstRun, .unchangeable = "."},
                .report = AccessDenied("{bsb}")},
    FailureCase{.name = "FolderImmutable",
                .obstacle = {.unchangeable = ".", .attribute = Attribute::Immutable},
                .report = AccessDenied("{bsb}")},
    // A shared folder such as /tmp: only its owner or the package's may
    // replace the package.
    FailureCase{.name = "BsbOfAnotherUserInAStickyFolder",
                .obstacle = {.of_another_user = "music.bsb"},
                .report = AccessDenied("{bsb}")},
    // Without the sticky bit, where the user of the run may write the
    // folder (and so rename over the package) but not the package itself.
    FailureCase{.name = "BsbOfAnotherUserNotWritableByTheRunner",
                .obstacle = {.of_another_user = "music.bsb", .not_sticky = true},
                .report = AccessDenied("{bsb}")},
    // A program about to write the package holds a write lease on it.
    FailureCase{.name = "BsbWriteLeasedByAnotherProgram",
                .obstacle = {.write_leased = "music.bsb"},
                .report = FileInUse("{bsb}")},
    // Even where anyone may write it; the folder's owner may (see the
    // end-to-end table Replaceable).
    FailureCase{.name = "BsbOfAnotherUserOpenToAllInAStickyFolder",
                .obstacle = {.of_another_user = "music.bsb", .open_to_all = true},
                .report = AccessDenied("{bsb}")},
};

INSTANTIATE_TEST_SUITE_P(Refusals, Failures, ::testing::ValuesIn(kRefusals), CaseName());
INSTANTIATE_TEST_SUITE_P(Refusals, RefusedBeforeAnyRead, ::testing::ValuesIn(kRefusals),
                         CaseName());

INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        // Reading the sources.
        FailureCase{.name = "FsbGoneWhenOpened",
                    .obstacle = {.inject = Fail("open", "music.fsb", ENOENT)},
                    .report = FileNotFound("{fsb}")},
        FailureCase{.name = "FsbLockedByAWriter",
                    .obstacle = {.locked = "music.fsb", .lock = LOCK_EX},
                    .report = FileInUse("{fsb}")},
        // A writer that takes no lock: seen by the read lease, where the
        // file system grants one, when the file is opened and while it is
        // read, however coarse the file system's clock.
        FailureCase{.name = "FsbOpenForWritingByAnother",
                    .obstacle = {.open_for_writing = "music.fsb"},
                    .report = FileInUse("{fsb}")},
        FailureCase{.name = "FevOpenForWritingByAnother",
                    .obstacle = {.open_for_writing = "music.fev"},
                    .report = FileInUse("{fev}")},
        FailureCase{
            .name = "FsbRewrittenWhileReadWithinOneTick",
            .fsb_size = 3'000'000,
            .obstacle = {.inject = Change("read", "music.fsb", 2, "rewrite"), .needs_leases = true},
            .report = SourceChanged("{fsb}"),
            .changes_source = true},
        FailureCase{.name = "FsbReadError",
                    .obstacle = {.inject = Fail("read", "music.fsb", EIO)},
                    .report = FileError(SystemText(EIO), "{fsb}")},
        FailureCase{.name = "FevLockedByAWriter",
                    .obstacle = {.locked = "music.fev", .lock = LOCK_EX},
                    .report = FileInUse("{fev}")},
        FailureCase{.name = "FevReadError",
                    .obstacle = {.inject = Fail("read", "music.fev", EIO)},
                    .report = FileError(SystemText(EIO), "{fev}")},
        // A read that fails part-way through a bank streamed in chunks.
        FailureCase{.name = "FsbReadErrorMidStream",
                    .fsb_size = 3'000'000,
                    .obstacle = {.inject = Fail("read", "music.fsb", EIO, 3)},
                    .report = FileError(SystemText(EIO), "{fsb}")},
        // Writing a package: the earlier one stays until the new one is
        // whole. A file size limit is a failed write, not a death by SIGXFSZ.
        FailureCase{.name = "BsbWriteFailsPartWay",
                    .obstacle = {.file_size_limit = 64 * 1024},
                    .report = FileError(SystemText(EFBIG), "{bsb}")},
        FailureCase{.name = "BevWriteFailsPartWay",
                    .fsb_size = 10'000,
                    .fev_size = 200'000,
                    .obstacle = {.file_size_limit = 64 * 1024},
                    .report = FileError(SystemText(EFBIG), "{bev}")},
        // The package is written to a file without a name, "(unnamed 1)"
        // for the sound bank, which gets a name only when complete.
        FailureCase{.name = "BsbWriteError",
                    .obstacle = {.inject = Fail("write", "(unnamed 1)", ENOSPC)},
                    .report = FileError(SystemText(ENOSPC), "{bsb}")},
        FailureCase{.name = "BsbWriteErrorWhileWorkersBusy",
                    .fsb_size = 4'000'000,
                    .obstacle = {.inject = Fail("write", "(unnamed 1)", ENOSPC, 3)},
                    .report = FileError(SystemText(ENOSPC), "{bsb}")},
        FailureCase{.name = "BsbLinkFails",
                    .obstacle = {.inject = Fail("link", ".music.bsb.", EIO)},
                    .report = FileError(SystemText(EIO), "{bsb}")},
        // The lock that tells later runs the temporary file is in use: a run
        // that cannot keep it ends before any byte is written, saying why.
        FailureCase{.name = "BsbTemporaryLockCannotBeKept",
                    .obstacle = {.inject = Fail("dup", "(unnamed 1)", EMFILE)},
                    .report = FileError(SystemText(EMFILE), "{bsb}")},
        FailureCase{.name = "NamedTemporaryBsbLockCannotBeKept",
                    .obstacle = {.inject = Fail("dup", ".music.bsb.", EMFILE),
                                 .unnamed_files_refused = true},
                    .report = FileError(SystemText(EMFILE), "{bsb}")},
        FailureCase{.name = "BsbCloseFails",
                    .obstacle = {.inject = Fail("close", "(unnamed 1)", EIO)},
                    .report = FileError(SystemText(EIO), "{bsb}")},
        // With no package to replace, the file takes the package's name at
        // once; a failure after that takes the name away again.
        FailureCase{.name = "FirstBsbCloseFails",
                    .obstacle = {.absent = kFirstRun, .inject = Fail("close", "(unnamed 1)", EIO)},
                    .report = FileError(SystemText(EIO), "{bsb}")},
        // A package that appears while the sources are read meets the same
        // refusals as one that was there at the start.
        FailureCase{.name = "BsbAppearsReadOnlyMidRun",
                    .obstacle = {.absent = kFirstRun,
                                 .inject = Injection{.call = "read",
                                                     .match = "music.fsb",
                                                     .error = kStopThere},
                                 .appears_read_only = "music.bsb"},
                    .report = AccessDenied("{bsb}")},
        FailureCase{.name = "BevAppearsReadOnlyMidRun",
                    .obstacle = {.absent = {"music.bev"},
                                 .inject = Injection{.call = "read",
                                                     .match = "music.fev",
                                                     .error = kStopThere},
                                 .appears_read_only = "music.bev"},
                    .report = AccessDenied("{bev}")},
        // A file that takes the package's place the moment before it is
        // renamed over it is never replaced unchecked.
        FailureCase{.name = "BsbReplacedByAReadOnlyFileAtTheRename",
                    .obstacle = {.inject = Injection{.call = "rename",
                                                     .match = "music.bsb",
                                                     .error = kStopThere},
                                 .appears_read_only = "music.bsb"},
                    .report = AccessDenied("{bsb}")},
        FailureCase{.name = "BevReplacedByAReadOnlyFileAtTheRename",
                    .obstacle = {.inject = Injection{.call = "rename",
                                                     .match = "music.bev",
                                                     .error = kStopThere},
                                 .appears_read_only = "music.bev"},
                    .report = AccessDenied("{bev}")},
        // Nor may a package that appears be a source: a hard link of the
        // sound bank at its package's name, where there was no package or
        // in place of the earlier one.
        FailureCase{.name = "BsbAppearsAsAHardLinkOfTheFsbMidRun",
                    .obstacle = {.absent = kFirstRun,
                                 .inject = Injection{.call = "read",
                                                     .match = "music.fsb",
                                                     .error = kStopThere},
                                 .appears_hard_link = "music.bsb",
                                 .appears_link_of = "music.fsb"},
                    .report = AccessDenied("{bsb}")},
        FailureCase{.name = "BsbReplacedByAHardLinkOfTheFsbMidRun",
                    .obstacle = {.inject = Injection{.call = "read",
                                                     .match = "music.fsb",
                                                     .error = kStopThere},
                                 .appears_hard_link = "music.bsb",
                                 .appears_link_of = "music.fsb"},
                    .report = AccessDenied("{bsb}")},
        FailureCase{.name = "BsbAppearsAsAHardLinkOfTheFevMidRun",
                    .obstacle = {.absent = kFirstRun,
                                 .inject = Injection{.call = "read",
                                                     .match = "music.fsb",
                                                     .error = kStopThere},
                                 .appears_hard_link = "music.bsb",
                                 .appears_link_of = "music.fev"},
                    .report = AccessDenied("{bsb}")},
        FailureCase{.name = "BevRenameFails",
                    .obstacle = {.inject = Fail("rename", "music.bev", EIO)},
                    .report = FileError(SystemText(EIO), "{bev}")},
        // Where there were no packages, the sound-bank package takes its
        // name back away.
        FailureCase{.name = "FirstBevRenameFails",
                    .obstacle = {.absent = kFirstRun, .inject = Fail("rename", "music.bev", EIO)},
                    .report = FileError(SystemText(EIO), "{bev}")},
        FailureCase{.name = "FirstBevTakenByAReadOnlyFileAtTheRename",
                    .obstacle = {.absent = kFirstRun,
                                 .inject = Injection{.call = "rename",
                                                     .match = "music.bev",
                                                     .error = kStopThere},
                                 .appears_read_only = "music.bev"},
                    .report = AccessDenied("{bev}")},
        // Where the file system cannot make a file without a name, a hidden
        // named one stands in, and goes again on a failure.
        FailureCase{.name = "NamedTemporaryBsbWriteError",
                    .obstacle = {.inject = Fail("write", ".music.bsb.", ENOSPC),
                                 .unnamed_files_refused = true},
                    .report = FileError(SystemText(ENOSPC), "{bsb}")},
        FailureCase{
            .name = "NamedTemporaryBevRenameFails",
            .obstacle = {.inject = Fail("rename", "music.bev", EIO), .unnamed_files_refused = true},
            .report = FileError(SystemText(EIO), "{bev}")},
        // Sizes that no package can hold, refused without reading: a read
        // of the sparse source would fail with an I/O error instead.
        FailureCase{.name = "SoundBankTooLarge",
                    .obstacle = {.inject = Fail("read", "music.fsb", EIO),
                                 .sparse = "music.fsb",
                                 .sparse_size = 2'147'483'644},
                    .report = TooLarge("{fsb}", "2147483643")},
        FailureCase{.name = "EventFileTooLarge",
                    .obstacle = {.inject = Fail("read", "music.fev", EIO),
                                 .sparse = "music.fev",
                                 .sparse_size = 2'147'483'632},
                    .report = TooLarge("{fev}", "2147483631")},
        // The largest sizes a package holds are not refused: the run gets to
        // reading them, where the injected error ends it.
        FailureCase{.name = "SoundBankOfTheLargestSize",
                    .obstacle = {.inject = Fail("read", "music.fsb", EIO),
                                 .sparse = "music.fsb",
                                 .sparse_size = 2'147'483'643},
                    .report = FileError(SystemText(EIO), "{fsb}")},
        FailureCase{.name = "EventFileOfTheLargestSize",
                    .obstacle = {.inject = Fail("read", "music.fev", EIO),
                                 .sparse = "music.fev",
                                 .sparse_size = 2'147'483'631},
                    .report = FileError(SystemText(EIO), "{fev}")},
        // The compressor.
        FailureCase{.name = "CompressorOutOfMemory",
                    .obstacle = {.inject = Fail("deflateInit2", "", Z_MEM_ERROR)},
                    .report = "CompressionError: The underlying compression routine could not "
                              "reserve sufficient memory."},
        FailureCase{.name = "CompressorVersion",
                    .obstacle = {.inject = Fail("deflateInit2", "", Z_VERSION_ERROR)},
                    .report = "CompressionError: The version of the underlying compression "
                              "routine does not match expected version."},
        FailureCase{.name = "CompressorParameters",
                    .obstacle = {.inject = Fail("deflateInit2", "", Z_STREAM_ERROR)},
                    .report = "CompressionError: The underlying compression routine received "
                              "incorrect initialization parameters."},
        FailureCase{.name = "CompressorInitOther",
                    .obstacle = {.inject = Fail("deflateInit2", "", Z_DATA_ERROR)},
                    .report = "CompressionError: The underlying compression routine returned an "
                              "unexpected error code."},
        FailureCase{.name = "CompressorStreamState",
                    .fsb_size = 1000,  // small enough for the plain path, which always deflates
                    .obstacle = {.inject = Fail("deflate", "", Z_STREAM_ERROR)},
                    .report = "CompressionError: The stream state of the underlying compression "
                              "routine is inconsistent."},
        FailureCase{.name = "CompressorOther",
                    .fsb_size = 1000,  // small enough for the plain path, which always deflates
                    .obstacle = {.inject = Fail("deflate", "", Z_DATA_ERROR)},
                    .report = "CompressionError: The underlying compression routine returned an "
                              "unexpected error code."},
        // Standard output that refuses the outcome line, not by a closed pipe.
        FailureCase{.name = "OutputRefused",
                    .obstacle = {.stdout_stream = Stream::DevFull},
                    .report = "OutputError: " + SystemText(ENOSPC),
                    .bsb = Package::New,
                    .bev = Package::New}),
    CaseName());

// Sources that another program changes while they are read: the package
// would hold neither the old bytes nor the new.
const std::vector<FailureCase> kSourceChanges = {
    FailureCase{.name = "FsbTruncatedWhileRead",
                .fsb_size = 3'000'000,
                .obstacle = {.inject = Change("read", "music.fsb", 2, "truncate")},
                .report = SourceChanged("{fsb}"),
                .changes_source = true},
    FailureCase{.name = "FsbAppendedWhileRead",
                .fsb_size = 3'000'000,
                .obstacle = {.inject = Change("read", "music.fsb", 2, "append")},
                .report = SourceChanged("{fsb}"),
                .changes_source = true},
    // The event file is read twice: for the checksum its header carries,
    // then to compress it. Between the two passes it must not change, even
    // where its size and time stay.
    FailureCase{.name = "FevRewrittenBetweenPasses",
                .obstacle = {.inject = Change("lseek", "music.fev", 1, "rewrite")},
                .report = SourceChanged("{fev}"),
                .changes_source = true},
    FailureCase{.name = "FevShrinksBetweenPasses",
                .obstacle = {.inject = Change("lseek", "music.fev", 1, "truncate")},
                .report = SourceChanged("{fev}"),
                .changes_source = true},
    FailureCase{.name = "FevGrowsBetweenPasses",
                .obstacle = {.inject = Change("lseek", "music.fev", 1, "append")},
                .report = SourceChanged("{fev}"),
                .changes_source = true},
};

// The same changes where no read lease is granted (another user's file, a
// network file system), so that nothing tells of the writer: the run sees
// a change of size by the size, and an event file rewritten in place by
// comparing its two passes. (A sound bank rewritten in place within one tick
// of the clock is seen only by a lease: see
// FsbRewrittenWhileReadWithinOneTick.)
std::vector<FailureCase> WithoutALease(std::vector<FailureCase> cases)
{
    for (FailureCase& c : cases) c.obstacle.leases_refused = true;
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SourceChanges, Failures, ::testing::ValuesIn(kSourceChanges), CaseName());
INSTANTIATE_TEST_SUITE_P(SourceChangesWithoutALease, Failures,
                         ::testing::ValuesIn(WithoutALease(kSourceChanges)), CaseName());

// A signal while the sound-bank package is being written: nothing is left
// behind, the earlier packages stay, and the signal ends the process as it
// would have without the tool's handler. Where files without a name can be
// made, not even SIGKILL leaves anything; the named temporary file that
// stands in elsewhere is removed by every signal that can be caught.
struct SignalCase {
    int signal;
    bool named_temporary;  // the file system cannot make files without a name
};

// SIGINT is "INT"; the real-time signals have no such name of their own.
std::string SignalName(int sig)
{
    if (sig == SIGRTMAX) return "RTMAX";
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "RTMIN" + std::to_string(sig - SIGRTMIN);
    return sigabbrev_np(sig);
}

std::ostream& operator<<(std::ostream& os, const SignalCase& c)
{
    return os << SignalName(c.signal) << (c.named_temporary ? " named" : " unnamed");
}

class Interrupts : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Interrupts, LeaveNothingBehind)
{
    const SignalCase& c = GetParam();
    PackScene scene(200'000, 1000);
    const auto names_before = scene.dir.Names();
    // Stop the program at its first write of the sound-bank package.
    Child child =
        Start({.args = {"music.fev"},
               .cwd = scene.dir.path(),
               .inject = Injection{.call = "write",
                                   .match = c.named_temporary ? ".music.bsb." : "(unnamed 1)",
                                   .nth = 1,
                                   .error = kStopThere},
               .refuse_unnamed_files = c.named_temporary});
    if (!WaitUntilStopped(child)) {
        const RunResult run = Finish(child);
        FAIL() << "the program ended before writing the package: " << run.err;
    }
    // Both packages' temporary files are made before any work.
    EXPECT_EQ(scene.dir.Names().size(), names_before.size() + (c.named_temporary ? 2 : 0))
        << "the temporary files have names where none is needed, or none where they must";

    kill(child.pid, c.signal);
    kill(child.pid, SIGCONT);
    const RunResult run = Finish(child);

    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scene.dir.Names(), names_before);
    EXPECT_EQ(ReadFile(scene.dir / "music.bsb"), kOldBsb);
    EXPECT_EQ(ReadFile(scene.dir / "music.bev"), kOldBev);
}

std::vector<SignalCase> SignalCases()
{
    // Every signal whose default action ends the process and that comes
    // from outside it: the terminal, other programs, timers, CPU limits.
    // SIGRTMAX tells the program of a broken lease when the system sends it;
    // sent by another program, it ends the process like the rest.
    const int caught[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGALRM,  SIGUSR1, SIGUSR2,
                          SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGRTMIN, SIGRTMAX};
    std::vector<SignalCase> cases{{SIGKILL, false}};
    for (const bool named : {false, true})
        for (const int sig : caught) cases.push_back({sig, named});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts, ::testing::ValuesIn(SignalCases()),
                         [](const auto& info) {
                             return SignalName(info.param.signal) +
                                    (info.param.named_temporary ? "_NamedTemporary" : "");
                         });

// A signal ignored when the program started (nohup) stays ignored: the run
// goes on and replaces both packages. Where the temporary file has a name,
// a clean-up on the signal would remove it under the run.
class IgnoredAtTheStart : public ::testing::TestWithParam<bool> {};

TEST_P(IgnoredAtTheStart, StayIgnored)
{
    const bool named_temporary = GetParam();
    PackScene scene(200'000, 1000);
    Child child =
        Start({.args = {"music.fev"},
               .cwd = scene.dir.path(),
               .ignored_signals = {SIGHUP, SIGUSR1},
               .inject = Injection{.call = "write",
                                   .match = named_temporary ? ".music.bsb." : "(unnamed 1)",
                                   .error = kStopThere},
               .refuse_unnamed_files = named_temporary});
    if (!WaitUntilStopped(child)) {
        const RunResult run = Finish(child);
        FAIL() << "the program ended before writing the package: " << run.err;
    }
    kill(child.pid, SIGHUP);
    kill(child.pid, SIGUSR1);
    kill(child.pid, SIGCONT);
    const RunResult run = Finish(child);

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSuccess);
    ExpectPackage(scene, "music.bsb", Package::New, kOldBsb, SoundBankPackage(scene.fsb));
    ExpectPackage(scene, "music.bev", Package::New, kOldBev, EventPackage(scene.fev, scene.fsb));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtTheStart, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("NamedTemporary") : std::string("UnnamedTemporary");
});

// A signal held back when the program started (a mask survives exec) is
// let through: the program relies on it. The read lease's signal tells of
// a writer that opens the bank mid-run (held back, the writer would wait
// for the system's lease-break time and go unnoticed)...
TEST(HeldBackAtTheStart, AWriterMidRunIsStillSeen)
{
    PackScene scene(3'000'000, 1000);
    if (!GrantsLeases(scene.dir.path())) GTEST_SKIP() << "the file system grants no read leases";

    const RunResult run = RunTool({.args = {"music.fsb"},
                                   .cwd = scene.dir.path(),
                                   .blocked_signals = {SIGRTMAX, SIGINT, SIGTERM, SIGHUP, SIGQUIT},
                                   .inject = Change("read", "music.fsb", 2, "rewrite"),
                                   .time_limit_seconds = 20});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, Report(SourceChanged(scene.Full("music.fsb"))));
    EXPECT_EQ(ReadFile(scene.dir / "music.bsb"), kOldBsb);
    EXPECT_EQ(ReadFile(scene.dir / "music.bev"), kOldBev);
}

// ...and an interrupt still removes what the run made, and ends it.
TEST(HeldBackAtTheStart, AnInterruptStillCleansUp)
{
    PackScene scene(200'000, 1000);
    const auto names_before = scene.dir.Names();
    Child child =
        Start({.args = {"music.fev"},
               .cwd = scene.dir.path(),
               .blocked_signals = {SIGRTMAX, SIGINT, SIGTERM, SIGHUP, SIGQUIT},
               .inject = Injection{.call = "write", .match = ".music.bsb.", .error = kStopThere},
               .refuse_unnamed_files = true});
    if (!WaitUntilStopped(child)) {
        const RunResult run = Finish(child);
        FAIL() << "the program ended before writing the package: " << run.err;
    }
    kill(child.pid, SIGTERM);
    kill(child.pid, SIGCONT);
    const RunResult run = Finish(child);

    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(scene.dir.Names(), names_before);
    EXPECT_EQ(ReadFile(scene.dir / "music.bsb"), kOldBsb);
}

// Two runs on one pair with no earlier packages: the second finishes while
// the first is stopped in its commit, its finished sound-bank package named
// but not yet in place. Interrupted there, the first removes only the name
// it made: the second's package stays.
TEST(RacingRuns, AnInterruptedCommitLeavesTheOtherRunsPackage)
{
    PackScene scene(200'000, 1000);
    for (const std::string& name : kFirstRun) std::filesystem::remove(scene.dir / name);
    Child first =
        Start({.args = {"music.fsb"},
               .cwd = scene.dir.path(),
               .inject = Injection{.call = "close", .match = "(unnamed 1)", .error = kStopThere}});
    if (!WaitUntilStopped(first)) {
        const RunResult run = Finish(first);
        FAIL() << "the first run ended before its commit: " << run.err;
    }

    const RunResult second =
        RunTool({.args = {"music.fsb"}, .cwd = scene.dir.path(), .time_limit_seconds = 20});
    kill(first.pid, SIGTERM);
    kill(first.pid, SIGCONT);
    const RunResult interrupted = Finish(first);

    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(interrupted.signal, SIGTERM);
    EXPECT_EQ(scene.dir.Names(),
              (std::set<std::string>{"music.fsb", "music.fev", "music.bsb", "music.bev"}));
    ExpectPackage(scene, "music.bsb", Package::New, kOldBsb, SoundBankPackage(scene.fsb));
    ExpectPackage(scene, "music.bev", Package::New, kOldBev, EventPackage(scene.fev, scene.fsb));
}

// A run killed at any moment of its commit leaves a complete file under a
// hidden name: its finished package, or the earlier one it traded names
// with. The next run that packs the pair, with no run holding those files
// any more, removes it, whatever its shape.
struct KilledCommitCase : NamedCase {
    std::string name;
    bool first_run = false;        // no earlier packages
    bool named_temporary = false;  // the file system cannot make files without a name
    Injection stop;                // where the run is killed
};

class Leftovers : public ::testing::TestWithParam<KilledCommitCase> {};

TEST_P(Leftovers, AKilledCommitsTemporaryFileGoesWithTheNextRun)
{
    const KilledCommitCase& c = GetParam();
    PackScene scene(200'000, 1000);
    if (c.first_run)
        for (const std::string& name : kFirstRun) std::filesystem::remove(scene.dir / name);
    const auto names_before = scene.dir.Names();
    Child killed = Start({.args = {"music.fsb"},
                          .cwd = scene.dir.path(),
                          .inject = c.stop,
                          .refuse_unnamed_files = c.named_temporary});
    if (!WaitUntilStopped(killed)) {
        const RunResult run = Finish(killed);
        FAIL() << "the run ended before the moment it is killed at: " << run.err;
    }
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(Finish(killed).signal, SIGKILL);
    // The event package's temporary file, named from the start, stays too.
    ASSERT_EQ(scene.dir.Names().size(), names_before.size() + (c.named_temporary ? 2 : 1))
        << "the killed run left no temporary file";

    const RunResult next =
        RunTool({.args = {"music.fsb"}, .cwd = scene.dir.path(), .time_limit_seconds = 20});

    EXPECT_EQ(next.exit_code, 0) << next.err;
    std::set<std::string> expected = names_before;
    expected.insert(kFirstRun.begin(), kFirstRun.end());
    EXPECT_EQ(scene.dir.Names(), expected) << "the temporary file stayed";
    ExpectPackage(scene, "music.bsb", Package::New, kOldBsb, SoundBankPackage(scene.fsb));
}

// The rename that puts the package in place; the first look at what it
// traded out of the name, after the exchange.
const Injection kAtTheRename{.call = "rename", .match = "music.bsb", .error = kStopThere};
const Injection kAfterTheExchange{
    .call = "look", .match = ".music.bsb.bankpack-swap-", .error = kStopThere};

INSTANTIATE_TEST_SUITE_P(
    Commits, Leftovers,
    ::testing::Values(
        KilledCommitCase{.name = "NoEarlierPackages", .first_run = true, .stop = kAtTheRename},
        KilledCommitCase{.name = "EarlierPackages", .stop = kAtTheRename},
        KilledCommitCase{.name = "EarlierPackagesAfterTheExchange", .stop = kAfterTheExchange},
        KilledCommitCase{.name = "NamedTemporaryNoEarlierPackages",
                         .first_run = true,
                         .named_temporary = true,
                         .stop = kAtTheRename},
        KilledCommitCase{
            .name = "NamedTemporaryEarlierPackages", .named_temporary = true, .stop = kAtTheRename},
        KilledCommitCase{.name = "NamedTemporaryEarlierPackagesAfterTheExchange",
                         .named_temporary = true,
                         .stop = kAfterTheExchange}),
    CaseName());

// A run killed after it traded names with a file that took the package's
// name meanwhile, which the rules refuse (a read-only file of the user's),
// and before it traded back: the file stands under the run's name for an
// exchange. The next run puts it back at its name, unharmed, and is refused
// by it; nothing else is left.
TEST(Leftovers, ARefusedNewcomerAKilledRunTradedOutComesBack)
{
    PackScene scene(200'000, 1000);
    const auto names_before = scene.dir.Names();
    // Stopped at each rename of the package: before the exchange (where the
    // newcomer comes), then before the trade back (where the run is killed).
    Child killed =
        Start({.args = {"music.fsb"},
               .cwd = scene.dir.path(),
               .inject = Injection{
                   .call = "rename", .match = "music.bsb", .nth = 0, .error = kStopThere}});
    if (!WaitUntilStopped(killed)) {
        const RunResult run = Finish(killed);
        FAIL() << "the run ended before its exchange: " << run.err;
    }
    std::filesystem::remove(scene.dir / "music.bsb");
    WriteFile(scene.dir / "music.bsb", kAppeared);
    chmod(scene.Full("music.bsb").c_str(), 0444);
    kill(killed.pid, SIGCONT);
    if (!WaitUntilStopped(killed)) {
        const RunResult run = Finish(killed);
        FAIL() << "the run ended before it traded the newcomer back: " << run.err;
    }
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(Finish(killed).signal, SIGKILL);
    ASSERT_NE(ReadFile(scene.dir / "music.bsb"), kAppeared) << "not traded out";

    const RunResult next =
        RunTool({.args = {"music.fsb"}, .cwd = scene.dir.path(), .time_limit_seconds = 20});

    EXPECT_EQ(next.exit_code, 1);
    EXPECT_EQ(next.err, Report(AccessDenied(scene.Full("music.bsb"))));
    EXPECT_EQ(ReadFile(scene.dir / "music.bsb"), kAppeared) << "the newcomer was lost";
    EXPECT_EQ(scene.dir.Names(), names_before) << "left behind";
    EXPECT_EQ(ReadFile(scene.dir / "music.bev"), kOldBev);
}

// A file that takes a name at any moment of the run is never replaced
// unchecked. The program is stopped at each look it takes at a name in its
// folder in turn (its Nth), and meets there a file that the rules refuse
// (bankpack: a read-only one; bankunpack without --force: any one) where
// there was none or another. Whatever moment that is, the newcomer stays as
// it came: the run is refused, or had already put its file in place.
struct MomentCase : NamedCase {
    std::string name;
    std::string program = BANKPACK_EXE;
    std::vector<std::string> args = {"music.fsb"};
    std::string newcomer = "music.bsb";
    std::vector<std::string> absent;
    bool named_temporary = false;  // the file system cannot make files without a name
    std::string report;            // when the run is refused with a failure
    std::string refusal_out;       // bankunpack: when it is refused with a line, before any work
};

class AnyMoment : public ::testing::TestWithParam<MomentCase> {};

TEST_P(AnyMoment, ANewcomerIsNeverReplacedUnchecked)
{
    const MomentCase& c = GetParam();
    int stops = 0;
    for (int nth = 1; nth <= 8; ++nth) {
        PackScene scene(200'000, 1000);
        if (c.program == BANKUNPACK_EXE) {
            // A pair, as packages ship: the partner is read, never written.
            WriteFile(scene.dir / "music.bsb", Compress(SoundBankPackage(scene.fsb)));
            WriteFile(scene.dir / "music.bev", Compress(EventPackage(scene.fev, scene.fsb)));
        }
        for (const std::string& name : c.absent) std::filesystem::remove(scene.dir / name);
        auto names = scene.dir.Names();
        names.insert(c.newcomer);
        Child child = Start(
            {.program = c.program,
             .args = c.args,
             .cwd = scene.dir.path(),
             .inject =
                 Injection{.call = "look", .match = c.newcomer, .nth = nth, .error = kStopThere},
             .refuse_unnamed_files = c.named_temporary,
             .time_limit_seconds = 20});
        if (!WaitUntilStopped(child)) {
            const RunResult run = Finish(child);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            break;  // no more looks
        }
        ++stops;
        std::filesystem::remove(scene.dir / c.newcomer);
        WriteFile(scene.dir / c.newcomer, kAppeared);
        chmod(scene.Full(c.newcomer).c_str(), 0444);
        kill(child.pid, SIGCONT);
        const RunResult run = Finish(child);

        SCOPED_TRACE("stopped at look " + std::to_string(nth));
        EXPECT_EQ(ReadFile(scene.dir / c.newcomer), kAppeared) << "the newcomer was replaced";
        EXPECT_EQ(scene.dir.Names(), names) << "a file was left behind or went missing";
        if (run.exit_code == 2 && !c.refusal_out.empty()) {
            EXPECT_EQ(run.out, c.refusal_out);
        } else if (run.exit_code != 0) {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.err, Report(WithFullPaths(c.report, scene.dir.path())));
        }
    }
    EXPECT_GE(stops, 2) << "the program looked at the name less often than it must";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnyMoment,
    ::testing::Values(
        MomentCase{.name = "InsteadOfAnEarlierPackage", .report = AccessDenied("{bsb}")},
        MomentCase{
            .name = "WhereNoPackageWas", .absent = kFirstRun, .report = AccessDenied("{bsb}")},
        MomentCase{.name = "BesideANamedTemporaryFile",
                   .named_temporary = true,
                   .report = AccessDenied("{bsb}")},
        MomentCase{.name = "WhereBankunpackWritesWithoutForce",
                   .program = BANKUNPACK_EXE,
                   .args = {"music.bsb"},
                   .newcomer = "music.fsb",
                   .absent = {"music.fsb", "music.fev"},
                   .report = FileError(SystemText(EEXIST), "{fsb}"),
                   .refusal_out = Refused("music.fsb") + PairTogether("music.bsb", "music.bev")}),
    CaseName());

// Only what provably is a killed run's own temporary file is removed: a
// hidden copy a person made under a name of the same shape, or another
// user's file, stays.
TEST(Leftovers, OnlyThoseOfThisToolAndThisUserGo)
{
    PackScene scene(200'000, 1000);
    const std::string leftover = ".music.bsb.bankpack-AbCd1234EfGh.tmp";
    const std::string someone_elses = ".music.bsb.bankpack-SomeoneElse1.tmp";
    const std::string dated = ".music.bsb.20240101.tmp";
    const std::string tagged = ".music.bsb.AbCdEfGh.tmp";
    for (const std::string& name : {leftover, someone_elses, dated, tagged})
        WriteFile(scene.dir / name, kOldBsb);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(scene.Full(someone_elses).c_str(), kAnotherUser, kAnotherUser), 0);
    }
    auto expected = scene.dir.Names();
    expected.erase(leftover);
    if (!root) expected.erase(someone_elses);

    const RunResult run = RunTool({.args = {"music.fsb"}, .cwd = scene.dir.path()});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(scene.dir.Names(), expected);
    for (const std::string& name : {dated, tagged})
        EXPECT_EQ(ReadFile(scene.dir / name), kOldBsb) << name;
}

// bankpack replacing a package that bankunpack is reading: looking at the
// earlier package and holding it is no write to it, so the reader's lease
// stays and the reader is never told the package changed. (bankunpack's
// shared lock makes the package in use for bankpack meanwhile.)
TEST(Leases, HoldingAnEarlierPackageIsNoWriteToIt)
{
    PackScene scene(200'000, 1000);
    if (!GrantsLeases(scene.dir.path())) GTEST_SKIP() << "the file system grants no read leases";
    WriteFile(scene.dir / "music.bsb", Compress(SoundBankPackage(scene.fsb)));
    WriteFile(scene.dir / "music.bev", Compress(EventPackage(scene.fev, scene.fsb)));
    Child reader =
        Start({.program = BANKUNPACK_EXE,
               .args = {"--check", "music.bsb"},
               .cwd = scene.dir.path(),
               .inject = Injection{.call = "read", .match = "music.bsb", .error = kStopThere},
               .time_limit_seconds = 20});
    if (!WaitUntilStopped(reader)) {
        const RunResult run = Finish(reader);
        FAIL() << "bankunpack ended before reading the package: " << run.err;
    }

    const RunResult packer =
        RunTool({.args = {"music.fsb"}, .cwd = scene.dir.path(), .time_limit_seconds = 20});
    kill(reader.pid, SIGCONT);
    const RunResult check = Finish(reader);

    EXPECT_EQ(packer.exit_code, 1);
    EXPECT_EQ(packer.err, Report(FileInUse(scene.Full("music.bsb"))));
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, Checked("music.bsb") + PairTogether("music.bsb", "music.bev"));
}

// A name with a line end in it is shown escaped in the report, one piece of
// one line.
TEST(Reports, ShowANameAsOnePieceOfOneLine)
{
    TempDir dir;
    WriteFile(dir / "evil\nname.fsb", RandomBytes(1000, 3));
    WriteFile(dir / "evil\nname.fev", RandomBytes(100, 4));
    const RunResult run = RunTool(
        {.args = {"evil\nname.fsb"}, .cwd = dir.path(), .inject = Fail("read", "name.fsb", EIO)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              Report(FileError(SystemText(EIO), dir.path().string() + "/evil\\nname.fsb")));
}

// The folder the run started in removed while the sound bank is read: the
// report still names the file by its full path (the event file, which is
// opened next; the packages take their names only after it).
TEST(CurrentFolder, RemovedMidRun)
{
    PackScene scene(200'000, 1000);
    const std::string fev = scene.Full("music.fev");
    Child child =
        Start({.args = {"music.fsb"},
               .cwd = scene.dir.path(),
               .inject = Injection{.call = "read", .match = "music.fsb", .error = kStopThere}});
    if (!WaitUntilStopped(child)) {
        const RunResult run = Finish(child);
        FAIL() << "the program ended before reading the sound bank: " << run.err;
    }
    std::filesystem::remove_all(scene.dir.path());
    kill(child.pid, SIGCONT);
    const RunResult run = Finish(child);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, Report(DirectoryNotFound(fev)));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(scene.dir.path())) << "the run made the folder again";
}

}  // namespace
}  // namespace bankpack::test
