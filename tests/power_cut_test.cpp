// Power cuts, for real: ext4 on a loop device, the program run there, then
// the file system shut down at once without flushing its journal (what a
// power cut leaves of it) and mounted again. Whatever the moment, a
// package's name (and bankunpack's bank's) holds the earlier file or the
// new one, whole; after SUCCESS, the new one. Checked with zlib's own
// inflater. Only root may mount: elsewhere these skip with the reason.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/mounts.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

const Bytes kEarlierBsb = TextBytes("the sound-bank package of an earlier run");
const Bytes kEarlierBev = TextBytes("the event package of an earlier run");

// What a name holds once the file system is mounted again.
enum class Left {
    Earlier,  // the earlier file, byte for byte (nothing, where there was none)
    New,      // the new file, whole
};

struct CutCase : NamedCase {
    std::string name;
    bool unpack = false;               // bankunpack --force writes the banks back
    bool earlier = true;               // the names hold earlier files
    std::optional<Injection> stop;     // where the run is stopped for the cut; none: after it ends
    std::optional<Injection> failure;  // what ends the run with a failure before the cut
    bool journal_committed = false;    // the cut comes after the journal's next commit
    Left first = Left::Earlier;        // music.bsb (bankunpack: music.fsb)
    Left second = Left::Earlier;       // music.bev (bankunpack: music.fev)
};

class PowerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, LeavesTheEarlierFileOrTheNewOneWhole)
{
    const CutCase& c = GetParam();
    std::string why;
    auto disk = Mount::Make(MountKind::Ext4Loop, 64, why);
    if (!disk) GTEST_SKIP() << why;
    const Bytes fsb = RandomBytes(3'000'000, 21);
    const Bytes fev = RandomBytes(100'000, 22);
    const Bytes bsb = SoundBankPackage(fsb);
    const Bytes bev = EventPackage(fev, fsb);
    // What each name holds before the run, and what the run writes there.
    std::string first = "music.bsb", second = "music.bev";
    Bytes earlier_first = kEarlierBsb, earlier_second = kEarlierBev;
    Bytes new_first = bsb, new_second = bev;
    RunOptions options{.args = {"music.fsb"}, .cwd = disk->path(), .time_limit_seconds = 30};
    if (c.unpack) {
        WriteFile(*disk / "music.bsb", Compress(bsb));
        WriteFile(*disk / "music.bev", Compress(bev));
        first = "music.fsb";
        second = "music.fev";
        earlier_first = RandomBytes(2'000'000, 23);
        earlier_second = RandomBytes(50'000, 24);
        new_first = fsb;
        new_second = fev;
        options.program = BANKUNPACK_EXE;
        options.args = {"--force", "music.bsb", "music.bev"};
    } else {
        WriteFile(*disk / "music.fsb", fsb);
        WriteFile(*disk / "music.fev", fev);
    }
    if (c.earlier) {
        WriteFile(*disk / first, earlier_first);
        WriteFile(*disk / second, earlier_second);
    }
    disk->Sync();
    options.inject = c.stop;

    if (c.stop) {
        Child child = Start(options);
        if (!WaitUntilStopped(child)) {
            const RunResult run = Finish(child);
            FAIL() << "the run ended before the moment of the cut: " << run.err;
        }
        if (c.journal_committed) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(disk->CutThePower());
        kill(child.pid, SIGKILL);
        Finish(child);
    } else {
        if (c.failure) options.inject = c.failure;
        const RunResult run = RunTool(options);
        ASSERT_EQ(run.exit_code, c.failure ? 1 : 0) << run.err;
        if (c.journal_committed) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(disk->CutThePower());
    }
    ASSERT_TRUE(disk->MountAgain());

    for (const auto& [name, left, earlier, made] :
         {std::tuple{first, c.first, &earlier_first, &new_first},
          std::tuple{second, c.second, &earlier_second, &new_second}}) {
        SCOPED_TRACE(name);
        if (left == Left::Earlier && !c.earlier) {
            EXPECT_FALSE(std::filesystem::exists(*disk / name)) << "a name was left behind";
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(*disk / name)) << "the name is gone";
        const Bytes now = ReadFile(*disk / name);
        if (left == Left::Earlier) {
            EXPECT_EQ(now, *earlier) << "not the earlier file (" << now.size() << " bytes)";
        } else if (c.unpack) {
            EXPECT_EQ(now, *made) << "not the new bank (" << now.size() << " bytes)";
        } else {
            EXPECT_TRUE(IsPackage(now, *made))
                << "not the new package (" << now.size() << " bytes)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerCut,
    ::testing::Values(
        // SUCCESS means the packages are on disk: the cut right after it, and
        // a cut after the journal wrote the names but perhaps not the bytes.
        CutCase{.name = "RightAfterSuccess", .first = Left::New, .second = Left::New},
        CutCase{.name = "SecondsAfterSuccess",
                .journal_committed = true,
                .first = Left::New,
                .second = Left::New},
        CutCase{.name = "RightAfterTheFirstSuccess",
                .earlier = false,
                .first = Left::New,
                .second = Left::New},
        // In the middle of a run: while the sound bank is written, before it
        // takes its name, and between the two packages' names.
        CutCase{.name = "WhileThePackageIsWritten",
                .stop = Injection{.call = "write", .match = "(unnamed 1)", .error = kStopThere},
                .journal_committed = true},
        CutCase{.name = "BeforeThePackageTakesItsName",
                .stop = Injection{.call = "rename", .match = "music.bsb", .error = kStopThere},
                .journal_committed = true},
        CutCase{.name = "BetweenTheTwoPackagesNames",
                .stop = Injection{.call = "rename", .match = "music.bev", .error = kStopThere},
                .journal_committed = true,
                .first = Left::New},
        CutCase{.name = "BetweenTheTwoFirstPackagesNames",
                .earlier = false,
                .stop = Injection{.call = "rename", .match = "music.bev", .error = kStopThere},
                .journal_committed = true,
                .first = Left::New},
        // A run that failed after the sound-bank package took its name put
        // the earlier one back, on disk.
        CutCase{.name = "RightAfterARunThatFailedAtTheSecondName",
                .failure = Fail("rename", "music.bev", EIO)},
        // bankunpack's banks, replaced with --force.
        CutCase{.name = "BanksRightAfterSuccess",
                .unpack = true,
                .first = Left::New,
                .second = Left::New},
        CutCase{.name = "BanksSecondsAfterSuccess",
                .unpack = true,
                .journal_committed = true,
                .first = Left::New,
                .second = Left::New},
        CutCase{.name = "BetweenTheTwoBanks",
                .unpack = true,
                .stop = Injection{.call = "rename", .match = "music.fev", .error = kStopThere},
                .journal_committed = true,
                .first = Left::New}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
