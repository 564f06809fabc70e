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
#include <string>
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

struct FailureCase : NamedCase {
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
    bool unpacked_bsb = false;  // the sound bank's line came out before the failure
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

class UnpackFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UnpackFailures, ReportOnceAndLoseNothing)
{
    const FailureCase& c = GetParam();
    UnpackScene scene(c.fsb_size, c.fev_size);
    RunOptions options{.program = BANKUNPACK_EXE, .args = c.args, .cwd = scene.dir.path()};
    if (const auto ready = PutInPlace(c.obstacle, scene, options); !ready)
        GTEST_SKIP() << ready.message();
    if (HasFatalFailure()) return;
    const auto names_before = scene.dir.Names();

    const RunResult run = RunTool(options);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, Report(WithFullPaths(c.report, scene.dir.path())));
    EXPECT_EQ(run.out, c.unpacked_bsb ? Unpacked("music.bsb", "music.fsb") : "");
    EXPECT_EQ(scene.dir.Names(), names_before) << "a file was left behind or went missing";
    ExpectSource(scene, "music.fsb", c.fsb, kOldFsb, scene.fsb);
    ExpectSource(scene, "music.fev", c.fev, kOldFev, scene.fev);
    EXPECT_TRUE(ReadFile(scene.dir / "music.bsb") == scene.bsb_file) << "music.bsb was changed";
    EXPECT_TRUE(ReadFile(scene.dir / "music.bev") == scene.bev_file) << "music.bev was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnpackFailures,
    ::testing::Values(
        // Reading a package.
        FailureCase{.name = "PackageGoneWhenOpened",
                    .obstacle = {.inject = Fail("open", "music.bsb", ENOENT)},
                    .report = FileNotFound("{bsb}")},
        FailureCase{.name = "PackageLockedByAWriter",
                    .obstacle = {.locked = "music.bsb", .lock = LOCK_EX},
                    .report = FileInUse("{bsb}")},
        FailureCase{.name = "PackageReadError",
                    .obstacle = {.inject = Fail("read", "music.bsb", EIO)},
                    .report = FileError(SystemText(EIO), "{bsb}")},
        FailureCase{.name = "SecondPackageReadError",
                    .obstacle = {.inject = Fail("read", "music.bev", EIO)},
                    .report = FileError(SystemText(EIO), "{bev}"),
                    .fsb = Source::New,
                    .unpacked_bsb = true},
        // The partner read for the pair check alone.
        FailureCase{.name = "PartnerReadError",
                    .args = {"--force", "music.bsb"},
                    .obstacle = {.inject = Fail("read", "music.bev", EIO)},
                    .report = FileError(SystemText(EIO), "{bev}"),
                    .fsb = Source::New,
                    .unpacked_bsb = true},
        // Sources that may not be replaced: refused before any work.
        FailureCase{.name = "SourceReadOnly",
                    .obstacle = {.read_only = "music.fsb"},
                    .report = AccessDenied("{fsb}")},
        FailureCase{.name = "SourceIsAFolder",
                    .obstacle = {.folder = "music.fsb"},
                    .report = AccessDenied("{fsb}")},
        FailureCase{.name = "SourceHeldByAnotherProgram",
                    .obstacle = {.locked = "music.fsb", .lock = LOCK_SH},
                    .report = FileInUse("{fsb}")},
        FailureCase{.name = "FolderNotWritable",
                    .obstacle = {.read_only_folder = true},
                    .report = AccessDenied("{fsb}")},
        // Writing a source: the earlier one stays until the new one is whole.
        FailureCase{.name = "BankWriteFailsPartWay",
                    .obstacle = {.file_size_limit = 64 * 1024},
                    .report = FileError(SystemText(EFBIG), "{fsb}")},
        FailureCase{.name = "EventsWriteFailsPartWay",
                    .fsb_size = 10'000,
                    .fev_size = 200'000,
                    .obstacle = {.file_size_limit = 64 * 1024},
                    .report = FileError(SystemText(EFBIG), "{fev}"),
                    .fsb = Source::New,
                    .unpacked_bsb = true},
        FailureCase{.name = "BankWriteError",
                    .obstacle = {.inject = Fail("write", "(unnamed 1)", ENOSPC)},
                    .report = FileError(SystemText(ENOSPC), "{fsb}")},
        FailureCase{.name = "BankCloseFails",
                    .obstacle = {.inject = Fail("close", "(unnamed 1)", EIO)},
                    .report = FileError(SystemText(EIO), "{fsb}")},
        FailureCase{.name = "EventsRenameFails",
                    .obstacle = {.inject = Fail("rename", "music.fev", EIO)},
                    .report = FileError(SystemText(EIO), "{fev}"),
                    .fsb = Source::New,
                    .unpacked_bsb = true},
        // zlib.
        FailureCase{.name = "InflaterOutOfMemory",
                    .obstacle = {.inject = Fail("inflateInit2", "", Z_MEM_ERROR)},
                    .report = "CompressionError: The underlying compression routine could not "
                              "reserve sufficient memory."},
        FailureCase{.name = "InflaterStreamState",
                    .obstacle = {.inject = Fail("inflate", "", Z_STREAM_ERROR)},
                    .report = "CompressionError: The stream state of the underlying compression "
                              "routine is inconsistent."},
        // Standard output that refuses the first line, not by a closed pipe.
        FailureCase{.name = "OutputRefused",
                    .obstacle = {.stdout_stream = Stream::DevFull},
                    .report = "OutputError: " + SystemText(ENOSPC),
                    .fsb = Source::New}),
    CaseName());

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

}  // namespace
}  // namespace bankpack::test
