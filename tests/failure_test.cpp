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
#include <functional>
#include <string>

#include "support/files.h"
#include "support/process.h"

namespace bankpack::test {
namespace {

const std::string kSuccess = Line("SUCCESS: Успешно!");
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

    void MakeSparse(const std::string& name, off_t size)
    {
        ASSERT_EQ(truncate(Full(name).c_str(), size), 0);
    }
};

void ExpectPackage(const Scene& scene, const std::string& name, Package state, const Bytes& old,
                   const Bytes& source, std::size_t header)
{
    const Bytes now = ReadFile(scene.dir / name);
    if (state == Package::Kept) {
        EXPECT_EQ(now, old) << name << " was not kept as it was";
        return;
    }
    const Inflated inflated = Inflate(now);
    EXPECT_TRUE(inflated.complete) << name << " is not a complete package";
    ASSERT_EQ(inflated.bytes.size(), source.size() + header) << name;
    EXPECT_TRUE(std::equal(source.begin(), source.end(), inflated.bytes.begin() + header)) << name;
}

std::string SystemText(int error)
{
    return std::strerror(error);
}

struct FailureCase {
    std::string name;
    std::size_t fsb_size = 200'000;
    std::size_t fev_size = 100'000;
    std::function<void(Scene&, RunOptions&)> provoke;
    // The report after "Unhandled Exception: ", with {fsb}, {fev}, {bsb}
    // and {bev} standing for the full paths.
    std::string report;
    Package bsb = Package::Kept;
    Package bev = Package::Kept;
    std::string out;  // what reached standard output before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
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
    c.provoke(scene, options);
    if (HasFatalFailure()) return;
    const auto names_before = scene.dir.Names();

    const RunResult run = RunTool(options);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Unhandled Exception: " + Expand(c.report, scene) + "\r\n");
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(scene.dir.Names(), names_before) << "a file was left behind or went missing";
    if (std::filesystem::is_regular_file(scene.dir / "music.bsb"))
        ExpectPackage(scene, "music.bsb", c.bsb, kOldBsb, scene.fsb, 4);
    ExpectPackage(scene, "music.bev", c.bev, kOldBev, scene.fev, 16);
    // Sources made sparse and huge are only checked for their size.
    for (const auto& [name, bytes] :
         {std::pair{"music.fsb", &scene.fsb}, std::pair{"music.fev", &scene.fev}}) {
        if (std::filesystem::file_size(scene.dir / name) == bytes->size()) {
            EXPECT_EQ(ReadFile(scene.dir / name), *bytes) << name << " was changed";
        }
    }
}

Injection Fail(const std::string& call, const std::string& match, int error)
{
    return {.call = call, .match = match, .nth = 1, .error = error};
}

void ReadOnly(Scene& s, RunOptions& o, const std::string& name)
{
    chmod(s.Full(name).c_str(), 0444);
    o.drop_file_rights = true;
}

const std::string kInUse =
    "FileInUse: The process cannot access the file '{%}' because it is "
    "being used by another process.";

std::string InUse(const std::string& which)
{
    std::string text = kInUse;
    text.replace(text.find('%'), 1, which);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        // Reading the sources.
        FailureCase{
            .name = "FsbGoneWhenOpened",
            .provoke = [](Scene&, RunOptions& o) { o.inject = Fail("open", "music.fsb", ENOENT); },
            .report = "FileNotFound: Could not find file '{fsb}'.\r\nFile name: '{fsb}'"},
        FailureCase{.name = "FsbLockedByAWriter",
                    .provoke = [](Scene& s, RunOptions&) { s.Lock("music.fsb", LOCK_EX); },
                    .report = InUse("fsb")},
        FailureCase{
            .name = "FsbReadError",
            .provoke = [](Scene&, RunOptions& o) { o.inject = Fail("read", "music.fsb", EIO); },
            .report = "FileError: " + SystemText(EIO) + " : '{fsb}'"},
        FailureCase{.name = "FevLockedByAWriter",
                    .provoke = [](Scene& s, RunOptions&) { s.Lock("music.fev", LOCK_EX); },
                    .report = InUse("fev"),
                    .bsb = Package::New},
        FailureCase{
            .name = "FevReadError",
            .provoke = [](Scene&, RunOptions& o) { o.inject = Fail("read", "music.fev", EIO); },
            .report = "FileError: " + SystemText(EIO) + " : '{fev}'",
            .bsb = Package::New},
        // Packages that may not be replaced: refused before any work.
        FailureCase{.name = "BsbReadOnly",
                    .provoke = [](Scene& s, RunOptions& o) { ReadOnly(s, o, "music.bsb"); },
                    .report = "AccessDenied: Access to the path '{bsb}' is denied."},
        FailureCase{.name = "BevReadOnly",
                    .provoke = [](Scene& s, RunOptions& o) { ReadOnly(s, o, "music.bev"); },
                    .report = "AccessDenied: Access to the path '{bev}' is denied.",
                    .bsb = Package::New},
        FailureCase{.name = "BsbIsAFolder",
                    .provoke =
                        [](Scene& s, RunOptions&) {
                            std::filesystem::remove(s.dir / "music.bsb");
                            std::filesystem::create_directory(s.dir / "music.bsb");
                        },
                    .report = "AccessDenied: Access to the path '{bsb}' is denied."},
        FailureCase{.name = "BsbHeldByAnotherProgram",
                    .provoke = [](Scene& s, RunOptions&) { s.Lock("music.bsb", LOCK_SH); },
                    .report = InUse("bsb")},
        FailureCase{.name = "FolderNotWritable",
                    .provoke =
                        [](Scene& s, RunOptions& o) {
                            chmod(s.dir.path().c_str(), 0555);
                            o.drop_file_rights = true;
                        },
                    .report = "AccessDenied: Access to the path '{bsb}' is denied."},
        // Writing a package: the earlier one stays until the new one is whole.
        FailureCase{.name = "BsbWriteFailsPartWay",
                    .provoke = [](Scene&, RunOptions& o) { o.file_size_limit = 64 * 1024; },
                    .report = "FileError: " + SystemText(EFBIG) + " : '{bsb}'"},
        FailureCase{.name = "BevWriteFailsPartWay",
                    .fsb_size = 10'000,
                    .fev_size = 200'000,
                    .provoke = [](Scene&, RunOptions& o) { o.file_size_limit = 64 * 1024; },
                    .report = "FileError: " + SystemText(EFBIG) + " : '{bev}'",
                    .bsb = Package::New},
        FailureCase{
            .name = "BsbWriteError",
            .provoke = [](Scene&,
                          RunOptions& o) { o.inject = Fail("write", ".music.bsb.", ENOSPC); },
            .report = "FileError: " + SystemText(ENOSPC) + " : '{bsb}'"},
        FailureCase{
            .name = "BsbCloseFails",
            .provoke = [](Scene&, RunOptions& o) { o.inject = Fail("close", ".music.bsb.", EIO); },
            .report = "FileError: " + SystemText(EIO) + " : '{bsb}'"},
        FailureCase{
            .name = "BevRenameFails",
            .provoke = [](Scene&, RunOptions& o) { o.inject = Fail("rename", "music.bev", EIO); },
            .report = "FileError: " + SystemText(EIO) + " : '{bev}'",
            .bsb = Package::New},
        // Sizes that no package can hold, refused without reading: a read
        // of the sparse source would fail with an I/O error instead.
        FailureCase{.name = "SoundBankTooLarge",
                    .provoke =
                        [](Scene& s, RunOptions& o) {
                            s.MakeSparse("music.fsb", 2'147'483'644);
                            o.inject = Fail("read", "music.fsb", EIO);
                        },
                    .report = "FileTooLarge: The file '{fsb}' is too large to pack: at most "
                              "2147483643 bytes fit one package."},
        FailureCase{.name = "EventFileTooLarge",
                    .provoke =
                        [](Scene& s, RunOptions& o) {
                            s.MakeSparse("music.fev", 2'147'483'632);
                            o.inject = Fail("read", "music.fev", EIO);
                        },
                    .report = "FileTooLarge: The file '{fev}' is too large to pack: at most "
                              "2147483631 bytes fit one package.",
                    .bsb = Package::New},
        // The compressor.
        FailureCase{
            .name = "CompressorOutOfMemory",
            .provoke = [](Scene&,
                          RunOptions& o) { o.inject = Fail("deflateInit2", "", Z_MEM_ERROR); },
            .report = "CompressionError: The underlying compression routine could not "
                      "reserve sufficient memory."},
        FailureCase{
            .name = "CompressorVersion",
            .provoke = [](Scene&,
                          RunOptions& o) { o.inject = Fail("deflateInit2", "", Z_VERSION_ERROR); },
            .report = "CompressionError: The version of the underlying compression "
                      "routine does not match expected version."},
        FailureCase{
            .name = "CompressorParameters",
            .provoke = [](Scene&,
                          RunOptions& o) { o.inject = Fail("deflateInit2", "", Z_STREAM_ERROR); },
            .report = "CompressionError: The underlying compression routine received "
                      "incorrect initialization parameters."},
        FailureCase{
            .name = "CompressorInitOther",
            .provoke = [](Scene&,
                          RunOptions& o) { o.inject = Fail("deflateInit2", "", Z_DATA_ERROR); },
            .report = "CompressionError: The underlying compression routine returned an "
                      "unexpected error code."},
        FailureCase{
            .name = "CompressorStreamState",
            .fsb_size = 1000,  // small enough for the plain path, which always deflates
            .provoke = [](Scene&,
                          RunOptions& o) { o.inject = Fail("deflate", "", Z_STREAM_ERROR); },
            .report = "CompressionError: The stream state of the underlying compression "
                      "routine is inconsistent."},
        FailureCase{
            .name = "CompressorOther",
            .fsb_size = 1000,  // small enough for the plain path, which always deflates
            .provoke = [](Scene&, RunOptions& o) { o.inject = Fail("deflate", "", Z_DATA_ERROR); },
            .report = "CompressionError: The underlying compression routine returned an "
                      "unexpected error code."},
        // Standard output that refuses the outcome line, not by a closed pipe.
        FailureCase{.name = "OutputRefused",
                    .provoke = [](Scene&, RunOptions& o) { o.stdout_stream = Stream::DevFull; },
                    .report = "OutputError: " + SystemText(ENOSPC),
                    .bsb = Package::New,
                    .bev = Package::New}),
    [](const auto& info) { return info.param.name; });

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
