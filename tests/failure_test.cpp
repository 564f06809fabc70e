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
#include <string>

#include "support/files.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

const Bytes kOldBsb = TextBytes("the sound-bank package of an earlier run");
const Bytes kOldBev = TextBytes("the event package of an earlier run");

enum class Package {
    Kept,  // the earlier package, byte for byte
    New,   // a complete package of this run's source
};

// A folder holding a bank pair and the packages of an earlier run.
struct Scene {
    TempDir dir;
    Bytes fsb;
    Bytes fev;
    std::vector<int> locks;  // descriptors this test holds locked as "another program"

    Scene(std::size_t fsb_size, std::size_t fev_size)
        : fsb(RandomBytes(fsb_size, 11)), fev(RandomBytes(fev_size, 12))
    {
        WriteFile(dir / "music.fsb", fsb);
        WriteFile(dir / "music.fev", fev);
        WriteFile(dir / "music.bsb", kOldBsb);
        WriteFile(dir / "music.bev", kOldBev);
    }
    ~Scene()
    {
        for (const int fd : locks) close(fd);
    }

    std::string Full(const std::string& name) const { return (dir / name).string(); }

    void Lock(const std::string& name, int operation)
    {
        const int fd = open(Full(name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, operation | LOCK_NB), 0);
        locks.push_back(fd);
    }
};

// What stands in the run's way, as data. Every field left at its default
// adds nothing.
struct Obstacle {
    std::optional<Injection> inject;      // a system call of the program fails
    std::optional<long> file_size_limit;  // writes fail part-way (EFBIG)
    Stream stdout_stream = Stream::Pipe;
    std::string locked;             // a file "another program" holds locked...
    int lock = 0;                   // ...with this flock operation
    std::string read_only;          // a file made read-only; root may not override it
    bool read_only_folder = false;  // the folder made read-only, likewise
    std::string folder;             // a package that is a folder instead
    std::string sparse;             // a source made sparse at...
    off_t sparse_size = 0;          // ...this size
};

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

// Puts the obstacle in place; false when this process cannot, with the reason.
::testing::AssertionResult PutInPlace(const Obstacle& o, Scene& scene, RunOptions& options)
{
    options.inject = o.inject;
    options.file_size_limit = o.file_size_limit;
    options.stdout_stream = o.stdout_stream;
    if (!o.read_only.empty() || o.read_only_folder) {
        if (!CanDropFileRights())
            return ::testing::AssertionFailure()
                   << "only root can take the power to ignore file modes from the program";
        options.drop_file_rights = true;
    }
    if (!o.locked.empty()) scene.Lock(o.locked, o.lock);
    if (!o.read_only.empty()) chmod(scene.Full(o.read_only).c_str(), 0444);
    if (o.read_only_folder) chmod(scene.dir.path().c_str(), 0555);
    if (!o.folder.empty()) {
        std::filesystem::remove(scene.dir / o.folder);
        std::filesystem::create_directory(scene.dir / o.folder);
    }
    if (!o.sparse.empty()) truncate(scene.Full(o.sparse).c_str(), o.sparse_size);
    return ::testing::AssertionSuccess();
}

void ExpectPackage(const Scene& scene, const std::string& name, Package state, const Bytes& old,
                   const Bytes& expected)
{
    const Bytes now = ReadFile(scene.dir / name);
    if (state == Package::Kept) {
        EXPECT_EQ(now, old) << name << " was not kept as it was";
    } else {
        EXPECT_TRUE(IsPackage(now, expected)) << name;
    }
}

std::string Expand(std::string text, const Scene& scene)
{
    for (const char* name : {"fsb", "fev", "bsb", "bev"}) {
        const std::string key = std::string("{") + name + "}";
        const std::string full = scene.Full(std::string("music.") + name);
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), full);
    }
    return text;
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReportOnceAndLoseNothing)
{
    const FailureCase& c = GetParam();
    Scene scene(c.fsb_size, c.fev_size);
    RunOptions options{.args = {"music.fsb"}, .cwd = scene.dir.path()};
    if (const auto ready = PutInPlace(c.obstacle, scene, options); !ready)
        GTEST_SKIP() << ready.message();
    if (HasFatalFailure()) return;
    const auto names_before = scene.dir.Names();

    const RunResult run = RunTool(options);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, Report(Expand(c.report, scene)));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(scene.dir.Names(), names_before) << "a file was left behind or went missing";
    if (std::filesystem::is_regular_file(scene.dir / "music.bsb"))
        ExpectPackage(scene, "music.bsb", c.bsb, kOldBsb, SoundBankPackage(scene.fsb));
    ExpectPackage(scene, "music.bev", c.bev, kOldBev, EventPackage(scene.fev, scene.fsb));
    // Sources made sparse and huge are only checked for their size.
    for (const auto& [name, bytes] :
         {std::pair{"music.fsb", &scene.fsb}, std::pair{"music.fev", &scene.fev}}) {
        if (!c.changes_source && std::filesystem::file_size(scene.dir / name) == bytes->size()) {
            EXPECT_EQ(ReadFile(scene.dir / name), *bytes) << name << " was changed";
        }
    }
}

Injection Fail(const std::string& call, const std::string& match, int error, int nth = 1)
{
    return {.call = call, .match = match, .nth = nth, .error = error};
}

// Another program changes the file just before the program's `nth` `call`
// on it.
Injection Change(const std::string& call, const std::string& match, int nth,
                 const std::string& action)
{
    return {.call = call, .match = match, .nth = nth, .action = action};
}

std::string SystemText(int error)
{
    return std::strerror(error);
}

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
        FailureCase{.name = "FsbReadError",
                    .obstacle = {.inject = Fail("read", "music.fsb", EIO)},
                    .report = FileError(SystemText(EIO), "{fsb}")},
        FailureCase{.name = "FevLockedByAWriter",
                    .obstacle = {.locked = "music.fev", .lock = LOCK_EX},
                    .report = FileInUse("{fev}"),
                    .bsb = Package::New},
        FailureCase{.name = "FevReadError",
                    .obstacle = {.inject = Fail("read", "music.fev", EIO)},
                    .report = FileError(SystemText(EIO), "{fev}"),
                    .bsb = Package::New},
        // A read that fails part-way through a bank streamed in chunks.
        FailureCase{.name = "FsbReadErrorMidStream",
                    .fsb_size = 3'000'000,
                    .obstacle = {.inject = Fail("read", "music.fsb", EIO, 3)},
                    .report = FileError(SystemText(EIO), "{fsb}")},
        // Sources that another program changes while they are read: the
        // package would hold neither the old bytes nor the new.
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
        // then to compress it. Between the two passes it must not change,
        // even where its size and time stay.
        FailureCase{.name = "FevRewrittenBetweenPasses",
                    .obstacle = {.inject = Change("lseek", "music.fev", 1, "rewrite")},
                    .report = SourceChanged("{fev}"),
                    .bsb = Package::New,
                    .changes_source = true},
        FailureCase{.name = "FevShrinksBetweenPasses",
                    .obstacle = {.inject = Change("lseek", "music.fev", 1, "truncate")},
                    .report = SourceChanged("{fev}"),
                    .bsb = Package::New,
                    .changes_source = true},
        FailureCase{.name = "FevGrowsBetweenPasses",
                    .obstacle = {.inject = Change("lseek", "music.fev", 1, "append")},
                    .report = SourceChanged("{fev}"),
                    .bsb = Package::New,
                    .changes_source = true},
        // Packages that may not be replaced: refused before any work.
        FailureCase{.name = "BsbReadOnly",
                    .obstacle = {.read_only = "music.bsb"},
                    .report = AccessDenied("{bsb}")},
        FailureCase{.name = "BevReadOnly",
                    .obstacle = {.read_only = "music.bev"},
                    .report = AccessDenied("{bev}"),
                    .bsb = Package::New},
        FailureCase{.name = "BsbIsAFolder",
                    .obstacle = {.folder = "music.bsb"},
                    .report = AccessDenied("{bsb}")},
        FailureCase{.name = "BsbHeldByAnotherProgram",
                    .obstacle = {.locked = "music.bsb", .lock = LOCK_SH},
                    .report = FileInUse("{bsb}")},
        FailureCase{.name = "FolderNotWritable",
                    .obstacle = {.read_only_folder = true},
                    .report = AccessDenied("{bsb}")},
        // Writing a package: the earlier one stays until the new one is whole.
        FailureCase{.name = "BsbWriteFailsPartWay",
                    .obstacle = {.file_size_limit = 64 * 1024},
                    .report = FileError(SystemText(EFBIG), "{bsb}")},
        FailureCase{.name = "BevWriteFailsPartWay",
                    .fsb_size = 10'000,
                    .fev_size = 200'000,
                    .obstacle = {.file_size_limit = 64 * 1024},
                    .report = FileError(SystemText(EFBIG), "{bev}"),
                    .bsb = Package::New},
        FailureCase{.name = "BsbWriteError",
                    .obstacle = {.inject = Fail("write", ".music.bsb.", ENOSPC)},
                    .report = FileError(SystemText(ENOSPC), "{bsb}")},
        FailureCase{.name = "BsbWriteErrorWhileWorkersBusy",
                    .fsb_size = 4'000'000,
                    .obstacle = {.inject = Fail("write", ".music.bsb.", ENOSPC, 3)},
                    .report = FileError(SystemText(ENOSPC), "{bsb}")},
        FailureCase{.name = "BsbCloseFails",
                    .obstacle = {.inject = Fail("close", ".music.bsb.", EIO)},
                    .report = FileError(SystemText(EIO), "{bsb}")},
        FailureCase{.name = "BevRenameFails",
                    .obstacle = {.inject = Fail("rename", "music.bev", EIO)},
                    .report = FileError(SystemText(EIO), "{bev}"),
                    .bsb = Package::New},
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
                    .report = TooLarge("{fev}", "2147483631"),
                    .bsb = Package::New},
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

// An interrupt while a package is being written: the temporary file goes,
// the earlier package stays, and the signal ends the process as it would
// have without the tool's handler.
class Interrupts : public ::testing::TestWithParam<int> {};

TEST_P(Interrupts, LeaveTheEarlierPackage)
{
    Scene scene(200'000, 1000);
    const auto names_before = scene.dir.Names();
    // Hold the program inside its first write of the sound-bank package.
    Child child =
        Start({.args = {"music.fev"},
               .cwd = scene.dir.path(),
               .inject = Injection{.call = "write", .match = ".music.bsb.", .nth = 1, .error = 0}});
    for (int i = 0; i < 10'000 && scene.dir.Names().size() == names_before.size(); ++i)
        usleep(1000);
    ASSERT_EQ(scene.dir.Names().size(), names_before.size() + 1) << "no temporary file appeared";

    kill(child.pid, GetParam());
    const RunResult run = Finish(child);

    EXPECT_EQ(run.signal, GetParam());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scene.dir.Names(), names_before);
    EXPECT_EQ(ReadFile(scene.dir / "music.bsb"), kOldBsb);
    EXPECT_EQ(ReadFile(scene.dir / "music.bev"), kOldBev);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(strsignal(info.param)).substr(0, 9) == "Interrupt"
                                        ? "Interrupt"
                                    : info.param == SIGTERM ? "Terminate"
                                                            : "Hangup";
                         });

}  // namespace
}  // namespace bankpack::test
