// File systems that lack steps the file layer takes where it can, mounted
// for real through FUSE: exFAT (no rename that cannot replace, no exchange,
// no hard links, no files without a name) and ext4 through fuse2fs (no
// exchange, no files without a name). Both programs work there, by the best
// step left (see the in-process table LackingAStep). Only root may mount:
// elsewhere these skip with the reason.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/files.h"
#include "support/mounts.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

class ThroughFuse : public ::testing::TestWithParam<MountKind> {};

TEST_P(ThroughFuse, BothProgramsWriteAndReplace)
{
    std::string why;
    auto disk = Mount::Make(GetParam(), 64, why);
    if (!disk) GTEST_SKIP() << why;
    const Bytes fsb = RandomBytes(300'000, 31);
    const Bytes fev = RandomBytes(1000, 32);
    WriteFile(*disk / "music.fsb", fsb);
    WriteFile(*disk / "music.fev", fev);
    const std::set<std::string> pair_and_packages = {"music.fsb", "music.fev", "music.bsb",
                                                     "music.bev"};

    // No packages yet, then the earlier ones replaced.
    for (const char* round : {"first", "again"}) {
        SCOPED_TRACE(round);
        const RunResult run = RunTool({.args = {"music.fsb"}, .cwd = disk->path()});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, kSuccess);
        EXPECT_EQ(disk->Names(), pair_and_packages) << "left behind";
        EXPECT_TRUE(IsPackage(ReadFile(*disk / "music.bsb"), SoundBankPackage(fsb)));
        EXPECT_TRUE(IsPackage(ReadFile(*disk / "music.bev"), EventPackage(fev, fsb)));
    }

    // The banks written back where there are none, then replaced.
    std::filesystem::remove(*disk / "music.fsb");
    std::filesystem::remove(*disk / "music.fev");
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "new");
        RunOptions unpack{
            .program = BANKUNPACK_EXE, .args = {"music.bsb", "music.bev"}, .cwd = disk->path()};
        if (force) unpack.args.insert(unpack.args.begin(), "--force");
        const RunResult run = RunTool(unpack);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(disk->Names(), pair_and_packages) << "left behind";
        EXPECT_EQ(ReadFile(*disk / "music.fsb"), fsb);
        EXPECT_EQ(ReadFile(*disk / "music.fev"), fev);
    }
}

INSTANTIATE_TEST_SUITE_P(Mounts, ThroughFuse,
                         ::testing::Values(MountKind::ExfatFuse, MountKind::Ext4Fuse),
                         [](const auto& info) {
                             return info.param == MountKind::ExfatFuse ? std::string("Exfat")
                                                                       : std::string("Ext4");
                         });

}  // namespace
}  // namespace bankpack::test
