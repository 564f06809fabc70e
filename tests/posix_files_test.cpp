// The POSIX file layer in-process: a file replaced whole, what it refuses at
// the open, and what becomes of a file that takes the name before the
// commit, at every moment the test can reach without a second process. The
// end-to-end tables prove the same through the programs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "failure.h"
#include "platform/platform.h"
#include "platform/replacement_posix.h"
#include "platform/steps_posix.h"
#include "support/files.h"
#include "support/named_case.h"

namespace bankpack::platform {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::TextBytes;
using test::WriteFile;

const Bytes kEarlier = TextBytes("an earlier package");
const Bytes kNew = TextBytes("the new package");
const Bytes kNewcomer = TextBytes("a file that took the name");

constexpr unsigned kAnotherUser = 4242;

FileIdentity IdentityAt(const fs::path& path)
{
    return SystemFiles().Look(path.string(), Links::Followed).identity;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Replaces the file at `path` with kNew by `rules`, with `between` run
// after the open and before the commit. Returns the failure, if any.
std::optional<Failure> Replace(
    const fs::path& path, ReplacementRules rules = {}, const std::function<void()>& between = [] {})
{
    try {
        const auto replacement = SystemFiles().Replace(path.string(), std::move(rules));
        replacement->Write(kNew);
        between();
        replacement->Commit();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(FileReplacement, ReplacesWholeKeepingTheRights)
{
    TempDir dir;
    WriteFile(dir / "music.bsb", TextBytes("an earlier package, longer than the new one"));
    chmod((dir / "music.bsb").c_str(), 0640);

    EXPECT_FALSE(Replace(dir / "music.bsb"));

    EXPECT_EQ(ReadFile(dir / "music.bsb"), kNew);
    EXPECT_EQ(ModeOf(dir / "music.bsb"), 0640u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"music.bsb"});
}

TEST(FileReplacement, WithoutCommitLeavesTheEarlierFileAndNothingElse)
{
    TempDir dir;
    WriteFile(dir / "music.bsb", kEarlier);
    {
        const auto replacement = SystemFiles().Replace((dir / "music.bsb").string());
        replacement->Write(kNew);
    }
    EXPECT_EQ(ReadFile(dir / "music.bsb"), kEarlier);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"music.bsb"});
}

// ---- Refused at the open -------------------------------------------------------

struct OpenCase : test::NamedCase {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    ReplacementRules rules;
    FailureKind kind;
};

class RefusedAtTheOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(RefusedAtTheOpen, BeforeAnythingIsWritten)
{
    const OpenCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "music.bsb", kEarlier);
    c.prepare(dir);
    test::HeldLocks locks;
    if (c.name == "HeldByAnotherProgram") {
        ASSERT_TRUE(locks.Take(dir / "music.bsb", LOCK_SH));
    }
    ReplacementRules rules = c.rules;
    if (c.name == "TheFileToKeep") rules.keep = {IdentityAt(dir / "music.bsb")};
    const auto names = dir.Names();

    std::optional<Failure> failure;
    try {
        SystemFiles().Replace((dir / "music.bsb").string(), rules);
    } catch (const Failure& f) {
        failure = f;
    }

    ASSERT_TRUE(failure) << "not refused";
    EXPECT_EQ(failure->kind(), c.kind) << failure->message();
    EXPECT_EQ(failure->path(), (dir / "music.bsb").string());
    EXPECT_EQ(dir.Names(), names) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAtTheOpen,
    ::testing::Values(OpenCase{.name = "ReadOnly",
                               .prepare =
                                   [](const TempDir& d) { chmod((d / "music.bsb").c_str(), 0444); },
                               .kind = FailureKind::AccessDenied},
                      OpenCase{.name = "AFolder",
                               .prepare =
                                   [](const TempDir& d) {
                                       fs::remove(d / "music.bsb");
                                       fs::create_directory(d / "music.bsb");
                                   },
                               .kind = FailureKind::AccessDenied},
                      OpenCase{.name = "AFifo",
                               .prepare =
                                   [](const TempDir& d) {
                                       fs::remove(d / "music.bsb");
                                       mkfifo((d / "music.bsb").c_str(), 0666);
                                   },
                               .kind = FailureKind::AccessDenied},
                      OpenCase{.name = "HeldByAnotherProgram",
                               .prepare = [](const TempDir&) {},
                               .kind = FailureKind::FileInUse},
                      OpenCase{.name = "TheFileToKeep",
                               .prepare = [](const TempDir&) {},
                               .kind = FailureKind::AccessDenied},
                      OpenCase{.name = "NoLeaveToReplace",
                               .prepare = [](const TempDir&) {},
                               .rules = {.follow_links = false, .may_replace = false},
                               .kind = FailureKind::FileError},
                      OpenCase{.name = "ALinkToAFolderWhereLinksAreFollowed",
                               .prepare =
                                   [](const TempDir& d) {
                                       fs::remove(d / "music.bsb");
                                       fs::create_directory(d / "folder");
                                       fs::create_symlink("folder", d / "music.bsb");
                                   },
                               .kind = FailureKind::AccessDenied}),
    test::CaseName());

// ---- File systems that lack a step -----------------------------------------------

// A file system that lacks some of the steps the file layer takes where it
// can: it answers them as exFAT or FAT through FUSE do.
struct Lacks {
    std::string name;  // for the rows
    bool rename_without_replacing = false;
    bool exchange = false;
    bool hard_links = false;     // and so files without a name, which only a link can name
    bool unnamed_files = false;  // O_TMPFILE
};

class LackingSteps final : public posix::NameSteps {
public:
    explicit LackingSteps(Lacks lacks) : lacks_(std::move(lacks)) {}

    int Rename(int folder, const char* from, const char* to, unsigned flags) const override
    {
        if (((flags & RENAME_NOREPLACE) != 0 && lacks_.rename_without_replacing) ||
            ((flags & RENAME_EXCHANGE) != 0 && lacks_.exchange)) {
            errno = EINVAL;
            return -1;
        }
        return NameSteps::Rename(folder, from, to, flags);
    }
    int Link(int from_folder, const char* from, int to_folder, const char* to,
             int flags) const override
    {
        if (lacks_.hard_links) {
            errno = EPERM;
            return -1;
        }
        return NameSteps::Link(from_folder, from, to_folder, to, flags);
    }
    int MakeUnnamed(int folder, int flags, unsigned mode) const override
    {
        if (lacks_.hard_links || lacks_.unnamed_files) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return NameSteps::MakeUnnamed(folder, flags, mode);
    }

private:
    Lacks lacks_;
};

const std::vector<Lacks> kFileSystems = {
    {.name = ""},  // the system's own, every step there
    {.name = "_NoRenameWithoutReplacing", .rename_without_replacing = true},
    {.name = "_NoExchange", .exchange = true},
    {.name = "_NoHardLinks", .hard_links = true},
    {.name = "_NoUnnamedFiles", .unnamed_files = true},
    {.name = "_LikeExfat",  // through FUSE: none of them
     .rename_without_replacing = true,
     .exchange = true,
     .hard_links = true,
     .unnamed_files = true},
};

// Replaces the file at `path` with kNew over `lacks`, with `between` run
// after the open and before the commit.
std::optional<Failure> ReplaceOver(
    const Lacks& lacks, const fs::path& path, ReplacementRules rules = {},
    const std::function<void()>& between = [] {})
{
    const LackingSteps steps(lacks);
    try {
        posix::PosixReplacement replacement(path.string(), std::move(rules), steps);
        replacement.Write(kNew);
        between();
        replacement.Commit();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

class LackingAStep : public ::testing::TestWithParam<Lacks> {};

// The best step there is does it: a new file, an earlier one replaced, a
// link followed, a link replaced; nothing left behind.
TEST_P(LackingAStep, TheBestStepLeftDoesIt)
{
    const Lacks& lacks = GetParam();
    TempDir dir;
    EXPECT_FALSE(ReplaceOver(lacks, dir / "new.bsb"));
    EXPECT_EQ(ReadFile(dir / "new.bsb"), kNew);

    WriteFile(dir / "music.bsb", kEarlier);
    chmod((dir / "music.bsb").c_str(), 0640);
    EXPECT_FALSE(ReplaceOver(lacks, dir / "music.bsb"));
    EXPECT_EQ(ReadFile(dir / "music.bsb"), kNew);
    EXPECT_EQ(ModeOf(dir / "music.bsb"), 0640u);

    WriteFile(dir / "target", kEarlier);
    fs::create_symlink("target", dir / "followed.bsb");
    EXPECT_FALSE(ReplaceOver(lacks, dir / "followed.bsb"));
    EXPECT_EQ(ReadFile(dir / "target"), kNew);
    fs::create_symlink("target", dir / "music.fsb");
    EXPECT_FALSE(ReplaceOver(lacks, dir / "music.fsb", {.follow_links = false}));
    EXPECT_FALSE(fs::is_symlink(dir / "music.fsb"));

    EXPECT_EQ(dir.Names(), (std::set<std::string>{"new.bsb", "music.bsb", "target", "followed.bsb",
                                                  "music.fsb"}));
}

INSTANTIATE_TEST_SUITE_P(Table, LackingAStep, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) {
                             return info.param.name.empty() ? std::string("EveryStep")
                                                            : info.param.name.substr(1);
                         });

// ---- A file that takes the name before the commit --------------------------------

// However it came, a newcomer at the name is never replaced unchecked: one
// that the rules refuse stays as it was, and the run fails; on every file
// system, whichever steps it lacks.
struct NewcomerCase : test::NamedCase {
    std::string name;
    bool earlier = true;  // a file stood at the name at the open
    // What takes the name: a file of its own, made read-only, a hard link
    // of the file the rules keep, a file another program holds (flock), or
    // a FIFO.
    enum class What { Writable, ReadOnly, HardLinkOfKept, Held, Fifo } what = What::ReadOnly;
    ReplacementRules rules;
    std::optional<FailureKind> refused;
    Lacks lacks;
};

class Newcomers : public ::testing::TestWithParam<NewcomerCase> {};

TEST_P(Newcomers, MeetTheRulesAtTheCommit)
{
    const NewcomerCase& c = GetParam();
    TempDir dir;
    const fs::path name = dir / "music.bsb";
    WriteFile(dir / "kept", kEarlier);
    if (c.earlier) WriteFile(name, kEarlier);
    ReplacementRules rules = c.rules;
    rules.keep = {IdentityAt(dir / "kept")};
    test::HeldLocks locks;

    const auto failure = ReplaceOver(c.lacks, name, rules, [&] {
        fs::remove(name);
        switch (c.what) {
        case NewcomerCase::What::HardLinkOfKept: fs::create_hard_link(dir / "kept", name); return;
        case NewcomerCase::What::Fifo: mkfifo(name.c_str(), 0666); return;
        default: break;
        }
        WriteFile(name, kNewcomer);
        if (c.what == NewcomerCase::What::ReadOnly) chmod(name.c_str(), 0444);
        if (c.what == NewcomerCase::What::Held) {
            EXPECT_TRUE(locks.Take(name, LOCK_SH));
        }
    });

    EXPECT_EQ(dir.Names(), (std::set<std::string>{"kept", "music.bsb"})) << "left behind";
    if (!c.refused) {
        EXPECT_FALSE(failure) << failure->message();
        EXPECT_EQ(ReadFile(name), kNew);
        return;
    }
    ASSERT_TRUE(failure) << "the newcomer was replaced";
    EXPECT_EQ(failure->kind(), *c.refused) << failure->message();
    if (c.what == NewcomerCase::What::Fifo) {
        EXPECT_EQ(fs::status(name).type(), fs::file_type::fifo);
    } else {
        EXPECT_EQ(ReadFile(name),
                  c.what == NewcomerCase::What::HardLinkOfKept ? kEarlier : kNewcomer);
    }
    EXPECT_EQ(ReadFile(dir / "kept"), kEarlier);
}

const ReplacementRules kNoReplacing = {.follow_links = false, .may_replace = false};

// Every newcomer, where a file stood and where none did, on every file
// system; and any newcomer where nothing may be replaced.
std::vector<NewcomerCase> NewcomerCases()
{
    using What = NewcomerCase::What;
    const std::vector<std::tuple<std::string, What, std::optional<FailureKind>>> newcomers = {
        {"ReadOnly", What::ReadOnly, FailureKind::AccessDenied},
        {"Writable", What::Writable, std::nullopt},
        {"AHardLinkOfAKeptFile", What::HardLinkOfKept, FailureKind::AccessDenied},
        {"HeldByAnotherProgram", What::Held, FailureKind::FileInUse},
        {"AFifo", What::Fifo, FailureKind::AccessDenied},
    };
    std::vector<NewcomerCase> cases;
    for (const Lacks& lacks : kFileSystems) {
        for (const auto& [what_name, what, refused] : newcomers)
            for (const bool earlier : {true, false})
                cases.push_back({.name = what_name +
                                         (earlier ? "InsteadOfTheEarlier" : "WhereNothingWas") +
                                         lacks.name,
                                 .earlier = earlier,
                                 .what = what,
                                 .refused = refused,
                                 .lacks = lacks});
        cases.push_back({.name = "AnyWhereNothingMayBeReplaced" + lacks.name,
                         .earlier = false,
                         .what = What::Writable,
                         .rules = kNoReplacing,
                         .refused = FailureKind::FileError,
                         .lacks = lacks});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Newcomers, ::testing::ValuesIn(NewcomerCases()), test::CaseName());

// The earlier file itself made read-only after the open: it is meant to
// stay now.
TEST(FileReplacement, AnEarlierFileMadeReadOnlySinceStays)
{
    TempDir dir;
    WriteFile(dir / "music.bsb", kEarlier);
    const auto failure =
        Replace(dir / "music.bsb", {}, [&] { chmod((dir / "music.bsb").c_str(), 0444); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), FailureKind::AccessDenied);
    EXPECT_EQ(ReadFile(dir / "music.bsb"), kEarlier);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"music.bsb"});
}

// ---- Links ------------------------------------------------------------------------

TEST(FileReplacement, FollowsALinkItWasToldToAndKeepsIt)
{
    TempDir dir;
    WriteFile(dir / "target", kEarlier);
    fs::create_symlink("target", dir / "music.bsb");

    EXPECT_FALSE(Replace(dir / "music.bsb"));

    EXPECT_TRUE(fs::is_symlink(dir / "music.bsb"));
    EXPECT_EQ(ReadFile(dir / "target"), kNew);
}

TEST(FileReplacement, ReplacesALinkItMayNotFollow)
{
    TempDir dir;
    WriteFile(dir / "target", kEarlier);
    fs::create_symlink("target", dir / "music.fsb");

    EXPECT_FALSE(Replace(dir / "music.fsb", {.follow_links = false}));

    EXPECT_FALSE(fs::is_symlink(dir / "music.fsb"));
    EXPECT_EQ(ReadFile(dir / "music.fsb"), kNew);
    EXPECT_EQ(ReadFile(dir / "target"), kEarlier);
}

// Another user's link is followed only where it leads to a file (or a
// folder) of theirs, at the name and anywhere on the way, in a folder
// anyone may write with the sticky bit as in a plain one: run as root, who
// otherwise could be led to any file. What a link leads to counts once its
// whole text is walked, links in it included.
struct OthersLinkCase : test::NamedCase {
    std::string name;
    std::string path;     // replaced and read, within the run's folder
    bool shared = false;  // the run's folder is sticky and open to all, as /tmp
    bool followed;
};

class OthersLinks : public ::testing::TestWithParam<OthersLinkCase> {};

TEST_P(OthersLinks, AreFollowedOnlyToTheirOwnFiles)
{
    const OthersLinkCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
    TempDir dir;
    TempDir elsewhere;  // root's
    TempDir theirs;     // another user's folder, with a file of theirs and one of root's
    WriteFile(elsewhere / "x.bsb", kEarlier);
    WriteFile(theirs / "y.bsb", kEarlier);
    WriteFile(theirs / "roots.bsb", kEarlier);
    ASSERT_EQ(chown(theirs.path().c_str(), kAnotherUser, kAnotherUser), 0);
    ASSERT_EQ(chown((theirs / "y.bsb").c_str(), kAnotherUser, kAnotherUser), 0);
    chmod(dir.path().c_str(), c.shared ? 01777 : 0755);
    const auto link = [&](const fs::path& target, const std::string& name, unsigned owner) {
        fs::create_symlink(target, dir / name);
        ASSERT_EQ(lchown((dir / name).c_str(), owner, owner), 0);
    };
    link(elsewhere.path(), "sub", kAnotherUser);
    link("sub/x.bsb", "mine.bsb", 0);
    link(elsewhere / "x.bsb", "planted.bsb", kAnotherUser);
    link(theirs / "y.bsb", "theirs.bsb", kAnotherUser);
    link(theirs.path(), "theirsub", kAnotherUser);
    link("theirsub/roots.bsb", "toroots.bsb", kAnotherUser);
    link(theirs / "none.bsb", "nothing.bsb", kAnotherUser);
    link("theirs.bsb", "chain.bsb", kAnotherUser);
    const std::string path = (dir / c.path).string();

    std::optional<Failure> read_failure;
    try {
        SystemFiles().OpenShared(path);
    } catch (const Failure& failure) {
        read_failure = failure;
    }
    const auto DestinationOf = SystemFiles().DestinationOf(path);
    const auto failure = Replace(path);

    EXPECT_EQ(DestinationOf.has_value(), c.followed);
    if (c.followed) {
        EXPECT_FALSE(failure) << failure->message();
        EXPECT_FALSE(read_failure && read_failure->kind() != FailureKind::FileNotFound)
            << read_failure->message();
        return;
    }
    ASSERT_TRUE(failure) << "followed";
    EXPECT_EQ(failure->kind(), FailureKind::AccessDenied);
    ASSERT_TRUE(read_failure) << "read through";
    EXPECT_EQ(read_failure->kind(), FailureKind::AccessDenied);
    EXPECT_EQ(ReadFile(elsewhere / "x.bsb"), kEarlier);
    EXPECT_EQ(elsewhere.Names(), std::set<std::string>{"x.bsb"});
    EXPECT_EQ(ReadFile(theirs / "roots.bsb"), kEarlier);
    EXPECT_EQ(theirs.Names(), (std::set<std::string>{"y.bsb", "roots.bsb"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OthersLinks,
    ::testing::Values(
        OthersLinkCase{
            .name = "AtTheName", .path = "planted.bsb", .shared = true, .followed = false},
        OthersLinkCase{
            .name = "AFolderOnTheWay", .path = "sub/x.bsb", .shared = true, .followed = false},
        OthersLinkCase{.name = "AFolderInsideOwnLinksPath",
                       .path = "mine.bsb",
                       .shared = true,
                       .followed = false},
        OthersLinkCase{.name = "AtTheNameInAPlainFolder", .path = "planted.bsb", .followed = false},
        OthersLinkCase{
            .name = "AFolderOnTheWayInAPlainFolder", .path = "sub/x.bsb", .followed = false},
        OthersLinkCase{.name = "ToNothingYet", .path = "nothing.bsb", .followed = false},
        // Their folder is theirs, but the file it leads to is root's.
        OthersLinkCase{
            .name = "ThroughTheirFolderToRootsFile", .path = "toroots.bsb", .followed = false},
        OthersLinkCase{.name = "ToTheirOwnFile", .path = "theirs.bsb", .followed = true},
        OthersLinkCase{.name = "ToTheirOwnFileInASharedFolder",
                       .path = "theirs.bsb",
                       .shared = true,
                       .followed = true},
        OthersLinkCase{
            .name = "ToTheirOwnFileThroughTheirOwnLink", .path = "chain.bsb", .followed = true},
        // Through their own folder: what stands in it is theirs to remove.
        OthersLinkCase{.name = "ThroughTheirFolderLinkOnTheWay",
                       .path = "theirsub/roots.bsb",
                       .followed = true},
        OthersLinkCase{.name = "ToNothingYetThroughTheirFolderLinkOnTheWay",
                       .path = "theirsub/new.bsb",
                       .followed = true}),
    test::CaseName());

// A refused link is named as the path given names it: the link on the way,
// not the whole path.
TEST(OthersLinks, AreNamedAsGiven)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
    TempDir dir;
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), dir / "sub");
    ASSERT_EQ(lchown((dir / "sub").c_str(), kAnotherUser, kAnotherUser), 0);

    const auto failure = Replace(dir / "sub" / "x.bsb");

    ASSERT_TRUE(failure) << "followed";
    EXPECT_EQ(failure->kind(), FailureKind::AccessDenied);
    EXPECT_EQ(failure->path(), (dir / "sub").string());
}

// ---- What a killed run left behind -------------------------------------------------

TEST(FileReplacement, RemovesOnlyWhatAKilledRunOfThisUserLeftBehind)
{
    TempDir dir;
    WriteFile(dir / "music.bsb", kEarlier);
    const std::string leftover = ".music.bsb.bankpack-AbCd1234EfGh.tmp";
    const std::string held = ".music.bsb.bankpack-HeldHeldHeld.tmp";
    const std::string someone_elses = ".music.bsb.bankpack-SomeoneElse1.tmp";
    const std::string a_copy = ".music.bsb.20240101.tmp";
    for (const std::string& name : {leftover, held, someone_elses, a_copy})
        WriteFile(dir / name, kEarlier);
    test::HeldLocks locks;
    ASSERT_TRUE(locks.Take(dir / held, LOCK_EX));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / someone_elses).c_str(), kAnotherUser, kAnotherUser), 0);
    }

    EXPECT_FALSE(Replace(dir / "music.bsb"));

    std::set<std::string> expected = {"music.bsb", held, a_copy};
    if (root) expected.insert(someone_elses);
    EXPECT_EQ(dir.Names(), expected);
}

// ---- Reading ------------------------------------------------------------------------

TEST(SharedReadFile, TellsAFileTheKernelMakesUp)
{
    TempDir dir;
    WriteFile(dir / "music.fsb", kEarlier);
    const auto plain = SystemFiles().OpenShared((dir / "music.fsb").string());
    EXPECT_EQ(plain->facts().kind, EntryKind::Regular);
    EXPECT_FALSE(plain->facts().made_up);
    EXPECT_TRUE(SizeKnownUpFront(plain->facts()));

    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    const auto made_up = SystemFiles().OpenShared("/proc/self/status");
    EXPECT_TRUE(made_up->facts().made_up);
    EXPECT_FALSE(SizeKnownUpFront(made_up->facts()));
    // Never read as a package.
    EXPECT_THROW(SystemFiles().OpenShared("/proc/self/status", FileKinds::RegularOnly), Failure);
}

}  // namespace
}  // namespace bankpack::platform
