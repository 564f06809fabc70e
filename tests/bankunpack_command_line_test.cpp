// bankunpack's pure command-line and naming rules.

#include "bankunpack/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/named_case.h"

namespace bankpack::test {
namespace {

// Checks how bankunpack's arguments become an UnpackCommand, and how a package's path gives its
// kind, source and partner, by passing plain strings and comparing the values returned. Two tables
// carry the bulk of it: each row names what differs from the struct's defaults, and one
// parameterised test body compares a row with the result. Single tests cover what a row can't show
// well, such as the order of files and the second judging of names once a pattern has been
// replaced by its matches. The tests share no changing state, so they can run in any order.
TEST(UnpackCommandLine, OptionsStandAnywhereAndFilesKeepTheirOrder)
{
    const UnpackCommand command =
        ParseUnpackCommand({"b.bev", "--force", "a.BSB", "--check", "--", "--check.bsb", "-.bev"});
    // The bare "--" ends the options: "--check.bsb" and "-.bev" after it are files despite their
    // dashes, while "--force" and "--check" before it count although they stand between files.
    EXPECT_EQ(command.action, UnpackAction::Unpack);
    EXPECT_TRUE(command.check_only);
    EXPECT_TRUE(command.force);
    // Files come back as typed, not sorted ("b.bev" stays ahead of "a.BSB"), and "--" itself is
    // not among them.
    EXPECT_EQ(command.files, (std::vector<std::string>{"b.bev", "a.BSB", "--check.bsb", "-.bev"}));
}

TEST(UnpackCommandLine, NoOptionMeansUnpackAndRefuse)
{
    const UnpackCommand command = ParseUnpackCommand({"a.bsb"});
    EXPECT_FALSE(command.check_only);
    EXPECT_FALSE(command.force);
    EXPECT_FALSE(command.quiet);
    EXPECT_FALSE(command.recursive);
}

// The options as gzip, zstd and xz spell them: each letter its long name's,
// bundled or not.
struct OptionCase : NamedCase {
    // Rows use designated initialisers, which must follow the order of declaration, so moving a
    // field here breaks the rows that name it.
    std::string name;
    std::vector<std::string> args;
    UnpackAction action = UnpackAction::Unpack;
    bool check_only = false;
    bool force = false;
    bool quiet = false;
    bool recursive = false;
    // Compared in every row, so a Help or Version row also asserts that no problem was reported.
    UsageProblem problem = UsageProblem::None;
    // What the problem is about, in the form the parser reports: an unknown letter in a bundle
    // comes back alone with a dash ("-tqx" gives "-x"), and a conflict gives long names even where
    // letters were typed ("-l" gives "--list"). Empty where there is nothing to name, as with
    // NoFile.
    std::string culprit;
    // The second option of a conflict; empty for any other outcome.
    std::string other;
    // The default suits the rows whose only file is "a.bsb"; others must list theirs if the action
    // is Unpack or List.
    std::vector<std::string> files = {"a.bsb"};
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, ReadAsTheirLongNames)
{
    const OptionCase& c = GetParam();
    const UnpackCommand command = ParseUnpackCommand(c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.problem, c.problem);
    EXPECT_EQ(command.culprit, c.culprit);
    EXPECT_EQ(command.other, c.other);
    // Flags and files are compared only where a run would use them. For "-th" the row leaves open
    // whether check_only was set before the "h" was read, and the default file list could not
    // match a call that names no file.
    if (c.action != UnpackAction::Unpack && c.action != UnpackAction::List) return;
    EXPECT_EQ(command.check_only, c.check_only);
    EXPECT_EQ(command.force, c.force);
    EXPECT_EQ(command.quiet, c.quiet);
    EXPECT_EQ(command.recursive, c.recursive);
    EXPECT_EQ(command.files, c.files);
}

constexpr auto kList = UnpackAction::List;
constexpr auto kUsageError = UnpackAction::UsageError;

// A field left out is still asserted at its default: "Quiet" also proves that force, check_only
// and recursive stay false. The two conflict rows show that typing order does not pick the
// culprit: "-t a.bsb -l" and "-lf a.bsb" both blame "--list".
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        OptionCase{.name = "ShortCheck", .args = {"-t", "a.bsb"}, .check_only = true},
        OptionCase{.name = "ShortForce", .args = {"a.bsb", "-f"}, .force = true},
        OptionCase{.name = "Quiet", .args = {"--quiet", "a.bsb"}, .quiet = true},
        OptionCase{.name = "ShortQuiet", .args = {"-q", "a.bsb"}, .quiet = true},
        OptionCase{.name = "Recursive", .args = {"--recursive", "a.bsb"}, .recursive = true},
        OptionCase{.name = "Bundled",
                   .args = {"-tqr", "a.bsb"},
                   .check_only = true,
                   .quiet = true,
                   .recursive = true},
        OptionCase{.name = "BundledTwice", .args = {"-ff", "a.bsb"}, .force = true},
        OptionCase{.name = "List", .args = {"--list", "a.bsb"}, .action = kList},
        OptionCase{
            .name = "ShortListQuiet", .args = {"-lq", "a.bsb"}, .action = kList, .quiet = true},
        OptionCase{.name = "ShortHelp", .args = {"a.bsb", "-h"}, .action = UnpackAction::Help},
        OptionCase{.name = "HelpInABundle", .args = {"-th"}, .action = UnpackAction::Help},
        // As getopt reads a bundle: letter by letter, so that a help
        // before an unknown letter is help.
        OptionCase{
            .name = "HelpBeforeAnUnknownLetter", .args = {"-hx"}, .action = UnpackAction::Help},
        OptionCase{.name = "UnknownLetterBeforeHelp",
                   .args = {"-xh"},
                   .action = kUsageError,
                   .problem = UsageProblem::UnknownOption,
                   .culprit = "-x"},
        OptionCase{.name = "ShortVersion", .args = {"-V"}, .action = UnpackAction::Version},
        // Letters are not long names, nor the other way round.
        OptionCase{.name = "LowerCaseV",
                   .args = {"-v", "a.bsb"},
                   .action = kUsageError,
                   .problem = UsageProblem::UnknownOption,
                   .culprit = "-v"},
        OptionCase{.name = "LongNameWithOneDash",
                   .args = {"-check", "a.bsb"},
                   .action = kUsageError,
                   .problem = UsageProblem::UnknownOption,
                   .culprit = "-c"},
        OptionCase{.name = "LetterWithTwoDashes",
                   .args = {"--t", "a.bsb"},
                   .action = kUsageError,
                   .problem = UsageProblem::UnknownOption,
                   .culprit = "--t"},
        OptionCase{.name = "UnknownLetterAfterKnownOnes",
                   .args = {"-tqx", "a.bsb"},
                   .action = kUsageError,
                   .problem = UsageProblem::UnknownOption,
                   .culprit = "-x"},
        OptionCase{.name = "ListAndCheck",
                   .args = {"-t", "a.bsb", "-l"},
                   .action = kUsageError,
                   .problem = UsageProblem::Conflict,
                   .culprit = "--list",
                   .other = "--check"},
        OptionCase{.name = "ListAndForceBundled",
                   .args = {"-lf", "a.bsb"},
                   .action = kUsageError,
                   .problem = UsageProblem::Conflict,
                   .culprit = "--list",
                   .other = "--force"},
        OptionCase{.name = "ListWithoutFile",
                   .args = {"-l"},
                   .action = kUsageError,
                   .problem = UsageProblem::NoFile},
        // With --recursive a folder may be named: the run tells one.
        OptionCase{.name = "RecursiveTakesAnyName",
                   .args = {"-r", "banks", "a.bsb"},
                   .recursive = true,
                   .files = {"banks", "a.bsb"}},
        OptionCase{.name = "AFolderNeedsRecursive",
                   .args = {"banks", "a.bsb"},
                   .action = kUsageError,
                   .problem = UsageProblem::NotAPackage,
                   .culprit = "banks"},
        OptionCase{.name = "BundleAfterOptionsEndIsAFile",
                   .args = {"--", "-tq.bsb"},
                   .files = {"-tq.bsb"}}),
    CaseName());

// Where the program expands its own wildcards, a pattern is judged by what
// it matches, and only then.
TEST(UnpackCommandLine, APatternIsJudgedByItsMatches)
{
    // Without the second argument the pattern is an ordinary name, and ".bs?" is no package
    // extension.
    EXPECT_EQ(ParseUnpackCommand({"*.bs?"}).problem, UsageProblem::NotAPackage);
    const UnpackCommand pattern = ParseUnpackCommand({"*.bs?", "a\\?.bev"}, true);
    EXPECT_EQ(pattern.action, UnpackAction::Unpack);
    // Parsing accepts the patterns but does not expand them: they come back as typed, for a later
    // step to replace.
    EXPECT_EQ(pattern.files, (std::vector<std::string>{"*.bs?", "a\\?.bev"}));
    // A wildcard in a folder's name expands nothing: the name is judged.
    EXPECT_EQ(ParseUnpackCommand({"b*\\music"}, true).problem, UsageProblem::NotAPackage);

    // Plays the part of that later step: the list is filled by hand, and the names are then judged
    // by CheckPackageNames.
    UnpackCommand expanded = pattern;
    expanded.files = {"x.bsb", "x.fsb"};
    const UnpackCommand judged = CheckPackageNames(expanded);
    EXPECT_EQ(judged.problem, UsageProblem::NotAPackage);
    // "x.bsb" passes, so the culprit is the name that failed and not simply the first in the list.
    EXPECT_EQ(judged.culprit, "x.fsb");
    // The same list now passes, since with recursive a name may be a folder's and its extension
    // proves nothing.
    expanded.recursive = true;
    EXPECT_EQ(CheckPackageNames(expanded).action, UnpackAction::Unpack);
}

// What a package's path gives: its kind, its source beside it, its partner.
struct Naming : NamedCase {
    std::string name;
    std::string path;
    // Empty for a path that is no package; such rows leave source and partner out as well.
    std::optional<PackageKind> kind;
    // Only the last extension changes, and the new one is in lower case whatever the old one was:
    // "dir/MUSIC.BSB" gives "dir/MUSIC.fsb".
    std::string source;
    std::string partner;
};

class Namings : public ::testing::TestWithParam<Naming> {};

TEST_P(Namings, FollowTheExtension)
{
    const Naming& c = GetParam();
    EXPECT_EQ(PackageKindOf(c.path), c.kind);
    // Dereferencing an empty kind below would be undefined behaviour, and a path without a kind
    // has no source or partner to compare.
    if (!c.kind) return;
    // Takes the kind from the row, not from PackageKindOf, so a wrong kind above does not also
    // upset these two checks.
    EXPECT_EQ(SourcePathFor(c.path, *c.kind), c.source);
    EXPECT_EQ(PartnerPathFor(c.path, *c.kind), c.partner);
}

constexpr auto kBank = PackageKind::SoundBank;
constexpr auto kEvents = PackageKind::Events;

// The extension is sought in the last part of the path alone: "dir.bsb/music" has no kind, and the
// dot in "a.b\music.bev" leaves the folder untouched. It must also match whole and with its dot,
// so "music.bsbx" and "bsb" are no packages, while ".bsb" is one with an empty stem. Of two
// extensions the last decides: "x.bev.bsb" is a sound bank whose partner is "x.bev.bev".
INSTANTIATE_TEST_SUITE_P(
    Table, Namings,
    ::testing::Values(
        Naming{.name = "SoundBank",
               .path = "music.bsb",
               .kind = kBank,
               .source = "music.fsb",
               .partner = "music.bev"},
        Naming{.name = "Events",
               .path = "music.bev",
               .kind = kEvents,
               .source = "music.fev",
               .partner = "music.bsb"},
        Naming{.name = "UpperCase",
               .path = "dir/MUSIC.BSB",
               .kind = kBank,
               .source = "dir/MUSIC.fsb",
               .partner = "dir/MUSIC.bev"},
        Naming{.name = "MixedCase",
               .path = "Music.bEv",
               .kind = kEvents,
               .source = "Music.fev",
               .partner = "Music.bsb"},
        Naming{.name = "BackslashFolder",
               .path = "a.b\\music.bev",
               .kind = kEvents,
               .source = "a.b\\music.fev",
               .partner = "a.b\\music.bsb"},
        Naming{.name = "DriveLetter",
               .path = "C:music.bsb",
               .kind = kBank,
               .source = "C:music.fsb",
               .partner = "C:music.bev"},
        Naming{.name = "TwoExtensions",
               .path = "x.bev.bsb",
               .kind = kBank,
               .source = "x.bev.fsb",
               .partner = "x.bev.bev"},
        Naming{
            .name = "DotOnly", .path = ".bsb", .kind = kBank, .source = ".fsb", .partner = ".bev"},
        Naming{.name = "Source", .path = "music.fsb"},
        Naming{.name = "LongerExtension", .path = "music.bsbx"},
        Naming{.name = "ExtensionOfAFolder", .path = "dir.bsb/music"},
        Naming{.name = "NoExtension", .path = "bsb"}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
