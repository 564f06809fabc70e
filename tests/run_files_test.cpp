// The packages a run of bankunpack works on, found before any work: the
// wildcards bankunpack.exe expands itself, and the folders --recursive
// searches. In-process, over files held in memory, the same on every system.

#include "bankunpack/run_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/memory_files.h"
#include "support/named_case.h"

namespace bankpack::test {
namespace {

using PathList = std::vector<std::string>;

// A path below a folder named without a separator, as a search joins it
// on this system: "a/b" is a\b on Windows. A folder written with one keeps
// it.
std::string SearchPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', platform::PathSeparator());
    return path;
}
PathList SearchPaths(PathList paths)
{
    for (std::string& path : paths) path = SearchPath(path);
    return paths;
}

MemoryFiles SearchedBanks(NameStyle names = kSystemNames)
{
    MemoryFiles files(names);
    files.Add("banks", EntryKind::Folder)
        .AddFile("banks/music.bsb", {})
        .AddFile("banks/music.bev", {})
        .AddFile("banks/Voice.BSB", {})
        .AddFile("banks/notes.txt", {})
        .AddFile("banks/music.fsb", {})
        .Add("banks/sfx", EntryKind::Folder)
        .AddFile("banks/sfx/door.bev", {})
        .AddFile("banks/sfx/door.bsb", {})
        .Add("banks/sfx/deeper", EntryKind::Folder)
        .AddFile("banks/sfx/deeper/x.bsb", {})
        .Add("banks/a-folder-first", EntryKind::Folder)
        .AddFile("banks/a-folder-first/y.bev", {})
        .AddFile("top.bsb", {});
    return files;
}

// ---- Wildcards ------------------------------------------------------------------

struct WildcardCase : NamedCase {
    std::string name;
    PathList args;
    PathList expanded;
};

class Wildcards : public ::testing::TestWithParam<WildcardCase> {};

// Only Windows leaves wildcards to the program: its names, which a
// backslash separates too.
TEST_P(Wildcards, ExpandInTheFolderNamed)
{
    EXPECT_EQ(ExpandWildcards(GetParam().args, SearchedBanks(NameStyle::Windows)),
              GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wildcards,
    ::testing::Values(
        WildcardCase{.name = "InTheCurrentFolder", .args = {"*.bsb"}, .expanded = {"top.bsb"}},
        WildcardCase{.name = "InAFolder",
                     .args = {"banks/*.bsb"},
                     .expanded = {"banks/music.bsb", "banks/Voice.BSB"}},
        // The folder part stays as it was written, its separator too.
        WildcardCase{
            .name = "BackslashFolder", .args = {"banks\\*.b?v"}, .expanded = {"banks\\music.bev"}},
        WildcardCase{
            .name = "InTheOrderGiven",
            .args = {"banks/*.bev", "top.bsb", "banks/*.bsb"},
            .expanded = {"banks/music.bev", "top.bsb", "banks/music.bsb", "banks/Voice.BSB"}},
        // Folders match as any name does; the run then says what they are.
        WildcardCase{.name = "StarTakesFolders",
                     .args = {"banks/sfx/*"},
                     .expanded = {"banks/sfx/deeper", "banks/sfx/door.bev", "banks/sfx/door.bsb"}},
        WildcardCase{.name = "NoMatchStaysAsItWas",
                     .args = {"banks/*.zip", "nowhere/*.bsb"},
                     .expanded = {"banks/*.zip", "nowhere/*.bsb"}},
        WildcardCase{.name = "WildcardInAFolderStays",
                     .args = {"b*/music.bsb"},
                     .expanded = {"b*/music.bsb"}},
        WildcardCase{.name = "NoWildcardNoLook",
                     .args = {"missing.bsb", "--check.bsb"},
                     .expanded = {"missing.bsb", "--check.bsb"}}),
    CaseName());

// ---- The search of --recursive --------------------------------------------------

RunFiles SearchWith(const MemoryFiles& files, const PathList& args)
{
    UnpackCommand command = ParseUnpackCommand(args);
    return FilesOfRun(command, files, false);
}

TEST(RecursiveSearch, TakesEachFoldersPackagesInOrderThenItsSubfolders)
{
    const RunFiles run = SearchWith(SearchedBanks(), {"-r", "banks"});
    EXPECT_EQ(run.command.action, UnpackAction::Unpack);
    EXPECT_EQ(run.command.files,
              SearchPaths(PathList{"banks/Voice.BSB", "banks/music.bev", "banks/music.bsb",
                                   "banks/a-folder-first/y.bev", "banks/sfx/door.bev",
                                   "banks/sfx/door.bsb", "banks/sfx/deeper/x.bsb"}));
    EXPECT_TRUE(run.unlistable.empty());
}

TEST(RecursiveSearch, TakesEveryPackageOnceHoweverItIsReached)
{
    MemoryFiles files = SearchedBanks();
    files.AddLink("loop", "banks").AddHardLink("banks/sfx/again.bsb", "banks/sfx/door.bsb");
    const RunFiles run = SearchWith(
        files, {"-r", "banks/sfx/door.bsb", "banks/sfx", "loop/sfx", "banks/sfx/door.bsb"});
    EXPECT_EQ(run.command.files,
              (PathList{"banks/sfx/door.bsb", "banks/sfx/door.bev", "banks/sfx/deeper/x.bsb"}));
}

// A link in a tree may lead anywhere, even to the tree itself: a search
// passes links over, as `find -type f` does. A link named is followed.
TEST(RecursiveSearch, PassesLinksOverButFollowsOneNamed)
{
    MemoryFiles files;
    files.Add("tree", EntryKind::Folder)
        .AddFile("tree/a.bsb", {})
        .AddLink("tree/b.bsb", "a.bsb")
        .AddLink("tree/up", "..")
        .Add("elsewhere", EntryKind::Folder)
        .AddFile("elsewhere/c.bev", {})
        .AddLink("tree/out", "../elsewhere")
        .Add("tree/fifo.bsb", EntryKind::Fifo)
        .AddLink("named", "elsewhere");
    EXPECT_EQ(SearchWith(files, {"-r", "tree"}).command.files, SearchPaths(PathList{"tree/a.bsb"}));
    EXPECT_EQ(SearchWith(files, {"-r", "named"}).command.files,
              SearchPaths(PathList{"named/c.bev"}));
}

TEST(RecursiveSearch, SaysWhichFoldersItCouldNotList)
{
    MemoryFiles files = SearchedBanks();
    files.MakeUnlistable("banks/sfx");
    const RunFiles run = SearchWith(files, {"-r", "banks"});
    EXPECT_EQ(run.command.files,
              SearchPaths(PathList{"banks/Voice.BSB", "banks/music.bev", "banks/music.bsb",
                                   "banks/a-folder-first/y.bev"}));
    EXPECT_EQ(run.unlistable, SearchPaths(PathList{"banks/sfx"}));
}

TEST(RecursiveSearch, ANameThatIsNeitherStopsTheRunBeforeAnySearch)
{
    const RunFiles run = SearchWith(SearchedBanks(), {"-r", "banks", "banks/notes.txt", "nowhere"});
    EXPECT_EQ(run.command.action, UnpackAction::UsageError);
    EXPECT_EQ(run.command.problem, UsageProblem::NotAPackageNorFolder);
    EXPECT_EQ(run.command.culprit, "banks/notes.txt");
}

TEST(RecursiveSearch, PackagesNamedStayAsTheyAreWhereverTheyAre)
{
    const RunFiles run =
        SearchWith(SearchedBanks(), {"-r", "missing.bsb", "top.bsb", "banks/sfx/deeper"});
    EXPECT_EQ(run.command.files, (PathList{"missing.bsb", "top.bsb", "banks/sfx/deeper/x.bsb"}));
}

// A folder whose name ends like a package is searched all the same.
TEST(RecursiveSearch, AFolderNamedLikeAPackageIsSearched)
{
    MemoryFiles files;
    files.Add("old.bsb", EntryKind::Folder).AddFile("old.bsb/inner.bev", {});
    EXPECT_EQ(SearchWith(files, {"-r", "old.bsb"}).command.files,
              SearchPaths(PathList{"old.bsb/inner.bev"}));
}

// Expanded first, then judged: bankunpack.exe * takes every name there.
TEST(RunFilesOnWindows, AStarGivesEveryNameToJudge)
{
    const RunFiles run = FilesOfRun(ParseUnpackCommand({"banks/*"}, true), SearchedBanks(), true);
    EXPECT_EQ(run.command.action, UnpackAction::UsageError);
    EXPECT_EQ(run.command.problem, UsageProblem::NotAPackage);
    EXPECT_EQ(run.command.culprit, "banks/a-folder-first");

    const RunFiles recursive =
        FilesOfRun(ParseUnpackCommand({"-r", "bank?"}, true), SearchedBanks(), true);
    EXPECT_EQ(recursive.command.files.size(), 7u);
}

}  // namespace
}  // namespace bankpack::test
