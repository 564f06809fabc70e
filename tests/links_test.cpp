// Whose links the programs follow, and how far. A link is followed only
// where following it gives its maker nothing they could not do themselves:
// the runner's own, root's, or one that leads to a file of its maker's. It
// holds at a package's name, at a source's name and on the way, in any
// folder. Run with real users: root in a user's folder (sudo bankpack), and
// a victim in a team folder where a teammate made the link; skipped
// without root. Then links that must be followed on the way, and loops.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

namespace fs = std::filesystem;

// Who made the link: the user whose folder root runs in, or the teammate.
constexpr unsigned kMaker = kAnotherUser;
// Who runs the program in the team's folder.
constexpr unsigned kVictim = kThirdUser;

// What every file a link may lead to holds: a package, so that bankunpack
// can read one where it is let through.
const Bytes kTargetBytes = Compress(SoundBankPackage(kElsewhere));

enum class RunBy { Root, Victim };

enum class RunFolder {
    UsersOwn,    // the maker's, 0755: root runs there
    Team,        // the maker's, the victim's group may write it, setgid (2775)
    StickyTeam,  // the same, sticky instead (1775): open to the group, not to all
};

enum class Target {
    RootOnly,     // root's, 0600
    VictimsFile,  // the victim's, 0600, in the victim's home: a ~/.bashrc, a private file
    MakersFile,   // the maker's own, in a folder of theirs the victim's group may write
    Nothing,      // nothing yet, in that folder
};

struct TrustCase : NamedCase {
    std::string name;
    std::string program = BANKPACK_EXE;
    std::vector<std::string> args = {"music.fev"};
    RunBy runner = RunBy::Root;
    RunFolder folder = RunFolder::UsersOwn;
    std::string link;  // the name the maker put a link at
    Target target;
    bool followed;
    std::string out;    // where followed
    int exit_code = 0;  // where followed
};

fs::path TargetPath(const Scene& scene, Target target)
{
    switch (target) {
    case Target::RootOnly: return scene.elsewhere / "kept";
    case Target::VictimsFile: return scene.elsewhere / "home" / "victims";
    case Target::MakersFile: return scene.elsewhere / "makers" / "own";
    case Target::Nothing: return scene.elsewhere / "makers" / "none";
    }
    return {};
}

::testing::AssertionResult SetTheScene(const TrustCase& c, Scene& scene, const Bytes& fsb,
                                       const Bytes& fev)
{
    const auto own = [](const fs::path& path, unsigned user, unsigned group, mode_t mode) {
        return lchown(path.c_str(), user, group) == 0 &&
               (fs::is_symlink(path) || chmod(path.c_str(), mode) == 0);
    };
    // Where the link may lead.
    WriteFile(scene.elsewhere / "kept", kTargetBytes);
    fs::create_directory(scene.elsewhere / "home");
    WriteFile(scene.elsewhere / "home" / "victims", kTargetBytes);
    fs::create_directory(scene.elsewhere / "makers");
    WriteFile(scene.elsewhere / "makers" / "own", kTargetBytes);
    bool ready = own(scene.elsewhere.path(), 0, 0, 0755) &&
                 own(scene.elsewhere / "kept", 0, 0, 0600) &&
                 own(scene.elsewhere / "home", kVictim, kVictim, 0755) &&
                 own(scene.elsewhere / "home" / "victims", kVictim, kVictim, 0600) &&
                 own(scene.elsewhere / "makers", kMaker, kVictim, 02775) &&
                 own(scene.elsewhere / "makers" / "own", kMaker, kVictim, 0664);
    // The run's folder, its banks and the link.
    const unsigned banks_owner = c.runner == RunBy::Root ? kMaker : kVictim;
    WriteFile(scene.dir / "music.fsb", fsb);
    WriteFile(scene.dir / "music.fev", fev);
    fs::remove(scene.dir / c.link);
    fs::create_symlink(TargetPath(scene, c.target), scene.dir / c.link);
    for (const char* bank : {"music.fsb", "music.fev"})
        ready = ready && own(scene.dir / bank, banks_owner, banks_owner, 0644);
    ready = ready && own(scene.dir / c.link, kMaker, kMaker, 0);
    switch (c.folder) {
    case RunFolder::UsersOwn: ready = ready && own(scene.dir.path(), kMaker, kMaker, 0755); break;
    case RunFolder::Team: ready = ready && own(scene.dir.path(), kMaker, kVictim, 02775); break;
    case RunFolder::StickyTeam:
        ready = ready && own(scene.dir.path(), kMaker, kVictim, 01775);
        break;
    }
    if (!ready) return ::testing::AssertionFailure() << "cannot give files to other users";
    return ::testing::AssertionSuccess();
}

class WhoseLinks : public ::testing::TestWithParam<TrustCase> {};

TEST_P(WhoseLinks, AreFollowedOnlyWhereTheirMakerGainsNothing)
{
    const TrustCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root can make files and links of other users";
    Scene scene;
    const Bytes fsb = RandomBytes(100'000, 31);
    const Bytes fev = RandomBytes(10'000, 32);
    if (const auto ready = SetTheScene(c, scene, fsb, fev); !ready) GTEST_SKIP() << ready.message();
    const auto names_before = scene.dir.Names();
    const fs::path target = TargetPath(scene, c.target);

    RunOptions options{.program = c.program, .args = c.args, .cwd = scene.dir.path()};
    if (c.runner == RunBy::Victim) options.user = kVictim;
    const RunResult run = RunTool(options);

    EXPECT_EQ(fs::read_symlink(scene.dir / c.link), target) << "the link was not kept";
    if (!c.followed) {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, Report(AccessDenied(scene.Full(c.link))));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(scene.dir.Names(), names_before) << "a package was written";
        if (c.target != Target::Nothing) {
            EXPECT_EQ(ReadFile(target), kTargetBytes) << "what the link leads to was written";
        } else {
            EXPECT_FALSE(fs::exists(target)) << "a file was made where the link leads";
        }
        return;
    }
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.program != BANKPACK_EXE) return;
    // Packed from what the link leads to, or into it.
    if (c.link == "music.bsb") {
        EXPECT_TRUE(IsPackage(ReadFile(target), SoundBankPackage(fsb)));
    } else {
        EXPECT_TRUE(IsPackage(ReadFile(scene.dir / "music.bsb"), SoundBankPackage(kTargetBytes)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhoseLinks,
    ::testing::Values(
        // Root in a user's folder: the user's link would have root write
        // over, or pack for the user, a file only root may touch.
        TrustCase{.name = "UsersLinkAtTheBsbToARootOnlyFile",
                  .link = "music.bsb",
                  .target = Target::RootOnly,
                  .followed = false},
        TrustCase{.name = "UsersLinkAtTheFsbToARootOnlyFile",
                  .link = "music.fsb",
                  .target = Target::RootOnly,
                  .followed = false},
        TrustCase{.name = "UsersLinkAtTheFevToARootOnlyFile",
                  .link = "music.fev",
                  .target = Target::RootOnly,
                  .followed = false},
        // Nor may it have root make a file where the user could not.
        TrustCase{.name = "UsersLinkAtTheBsbToNothingYet",
                  .link = "music.bsb",
                  .target = Target::Nothing,
                  .followed = false},
        // To the user's own files, root goes where the user could.
        TrustCase{.name = "UsersLinkAtTheBsbToTheUsersOwnFile",
                  .link = "music.bsb",
                  .target = Target::MakersFile,
                  .followed = true,
                  .out = kSuccess},
        TrustCase{.name = "UsersLinkAtTheFsbToTheUsersOwnFile",
                  .link = "music.fsb",
                  .target = Target::MakersFile,
                  .followed = true,
                  .out = kSuccess},
        TrustCase{.name = "UsersLinkAtAPackageRootChecksToARootOnlyFile",
                  .program = BANKUNPACK_EXE,
                  .args = {"--check", "music.bsb"},
                  .link = "music.bsb",
                  .target = Target::RootOnly,
                  .followed = false},
        TrustCase{.name = "UsersLinkAtAPackageRootChecksToTheUsersOwnFile",
                  .program = BANKUNPACK_EXE,
                  .args = {"--check", "music.bsb"},
                  .link = "music.bsb",
                  .target = Target::MakersFile,
                  .followed = true,
                  // A package checked without its pair says so.
                  .out = Checked("music.bsb") + PartnerMissing("music.bsb", "music.bev"),
                  .exit_code = 3},
        // A teammate's link in a team folder: the victim's ~/.bashrc would
        // be replaced by the package, with lines the teammate chose in it;
        // the victim's private file packed where the team can read it.
        TrustCase{.name = "TeammatesLinkAtTheBsbToTheVictimsFileInATeamFolder",
                  .runner = RunBy::Victim,
                  .folder = RunFolder::Team,
                  .link = "music.bsb",
                  .target = Target::VictimsFile,
                  .followed = false},
        TrustCase{.name = "TeammatesLinkAtTheBsbToTheVictimsFileInAStickyTeamFolder",
                  .runner = RunBy::Victim,
                  .folder = RunFolder::StickyTeam,
                  .link = "music.bsb",
                  .target = Target::VictimsFile,
                  .followed = false},
        TrustCase{.name = "TeammatesLinkAtTheFsbToTheVictimsFileInATeamFolder",
                  .runner = RunBy::Victim,
                  .folder = RunFolder::Team,
                  .link = "music.fsb",
                  .target = Target::VictimsFile,
                  .followed = false},
        TrustCase{.name = "TeammatesLinkAtTheFsbToTheVictimsFileInAStickyTeamFolder",
                  .runner = RunBy::Victim,
                  .folder = RunFolder::StickyTeam,
                  .link = "music.fsb",
                  .target = Target::VictimsFile,
                  .followed = false},
        // A teammate's link to a file of their own gives them nothing: it
        // is followed, in a sticky folder only the group may write too.
        TrustCase{.name = "TeammatesLinkAtTheBsbToTheirOwnFileInAStickyTeamFolder",
                  .runner = RunBy::Victim,
                  .folder = RunFolder::StickyTeam,
                  .link = "music.bsb",
                  .target = Target::MakersFile,
                  .followed = true,
                  .out = kSuccess},
        TrustCase{.name = "TeammatesLinkAtTheFsbToTheirOwnFileInATeamFolder",
                  .runner = RunBy::Victim,
                  .folder = RunFolder::Team,
                  .link = "music.fsb",
                  .target = Target::MakersFile,
                  .followed = true,
                  .out = kSuccess}),
    CaseName());

// ---- Links on the way, and loops --------------------------------------------------

// A link to a folder in the middle of a package's path is followed, the
// user's own: the bank is written beside the package, in the folder the
// link leads to, where a link at the bank's own name would not be followed.
TEST(LinksOnTheWay, BankunpackWritesThroughALinkedFolder)
{
    TempDir dir;
    const Bytes fsb = RandomBytes(50'000, 33);
    const Bytes fev = RandomBytes(5'000, 34);
    fs::create_directory(dir / "real");
    WriteFile(dir / "real" / "demo.bsb", Compress(SoundBankPackage(fsb)));
    WriteFile(dir / "real" / "demo.bev", Compress(EventPackage(fev, fsb)));
    fs::create_directory_symlink("real", dir / "link");

    const RunResult run =
        RunTool({.program = BANKUNPACK_EXE, .args = {"link/demo.bsb"}, .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, Unpacked("link/demo.bsb", "link/demo.fsb") +
                           PairTogether("link/demo.bsb", "link/demo.bev"));
    EXPECT_EQ(ReadFile(dir / "real" / "demo.fsb"), fsb);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"real", "link"}));
}

// The links the kernel makes up in /proc lead by what the kernel knows of a
// file, and their text may name none: a bank fed through a pipe to
// standard input, reached through /dev/stdin and /proc/self/fd/0, whose
// text is "pipe:[...]".
TEST(LinksOnTheWay, TheKernelsOwnAreFollowedToAPipe)
{
    TempDir dir;
    const Bytes fsb = RandomBytes(300'000, 37);
    WriteFile(dir / "bank", fsb);
    WriteFile(dir / "music.fev", RandomBytes(5'000, 38));
    fs::create_symlink("/dev/stdin", dir / "music.fsb");

    const RunResult run = RunTool({.program = "/bin/sh",
                                   .args = {"-c", "cat bank | \"$0\" music.fsb", BANKPACK_EXE},
                                   .cwd = dir.path()});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSuccess);
    EXPECT_TRUE(IsPackage(ReadFile(dir / "music.bsb"), SoundBankPackage(fsb)));
}

// A name in a loop of links leads nowhere: refused at once, never walked
// for ever. The time limit fails a run that spins.
struct LoopCase : NamedCase {
    std::string name;
    std::string program = BANKPACK_EXE;
    std::vector<std::string> args = {"music.fsb"};
    std::string loop;  // the name that leads to itself, through another
    int exit_code;
    std::string out;
    std::string err;  // with {bsb} standing for the full path of music.bsb
};

class Loops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loops, AreRefusedAtOnce)
{
    const LoopCase& c = GetParam();
    TempDir dir;
    const Bytes fsb = RandomBytes(50'000, 35);
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", RandomBytes(5'000, 36));
    if (c.program == BANKUNPACK_EXE) {
        WriteFile(dir / "music.bsb", Compress(SoundBankPackage(fsb)));
        fs::remove(dir / "music.fsb");
    }
    fs::remove(dir / c.loop);
    fs::create_symlink("again", dir / c.loop);
    fs::create_symlink(c.loop, dir / "again");

    const RunResult run =
        RunTool({.program = c.program, .args = c.args, .cwd = dir.path(), .time_limit_seconds = 5});

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, WithFullPaths(c.err, dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Loops,
    ::testing::Values(LoopCase{.name = "AtBankpacksPackage",
                               .loop = "music.bsb",
                               .exit_code = 1,
                               .err = Report(FileError(SystemText(ELOOP), "{bsb}"))},
                      LoopCase{.name = "AtBankunpacksPackage",
                               .program = BANKUNPACK_EXE,
                               .args = {"--force", "music.bsb"},
                               .loop = "music.bsb",
                               .exit_code = 3,
                               .out = Missing("music.bsb")},
                      // The link itself is replaced, never followed.
                      LoopCase{.name = "AtBankunpacksOutput",
                               .program = BANKUNPACK_EXE,
                               .args = {"--force", "music.bsb"},
                               .loop = "music.fsb",
                               .exit_code = 3,
                               .out = Unpacked("music.bsb", "music.fsb") +
                                      PartnerMissing("music.bsb", "music.bev")}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
