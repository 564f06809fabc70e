// Both programs' rules on names, over files held in memory: which runs
// bankpack refuses before any file is read, what bankunpack does with each
// package, and which packages make one pair. The same tables on every
// system; the end-to-end tables prove the system's own answers.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bankpack/bank_pair.h"
#include "bankunpack/command_line.h"
#include "bankunpack/run_rules.h"
#include "failure.h"
#include "support/memory_files.h"
#include "support/named_case.h"

namespace bankpack::test {
namespace {

// The files a row starts from.
using Files = std::function<void(MemoryFiles&)>;

// Most rows start from this state: both sources are there, no package is. Rows that add links or
// packages call it first, since with a source missing the run would end in UsageError or
// PairNotFound before the entry under test mattered.
void ThePair(MemoryFiles& files)
{
    files.Add("music.fsb").Add("music.fev");
}

// ---- bankpack ---------------------------------------------------------------------

struct PairCase : NamedCase {
    // Rows set fields with designated initializers, which must follow declaration order, so moving
    // a field here means reordering the rows that use it.
    std::string name;
    // A row that says nothing of its files gets the complete pair; one that sets this starts from
    // nothing and must add what it needs.
    Files files = ThePair;
    std::vector<std::string> args = {"music.fsb"};
    // Checked only when LocatePair returns; a refused run throws and has no outcome to compare.
    Outcome outcome = Outcome::ConversionDone;
    FailureKind failure = FailureKind::AccessDenied;  // where the run is refused...
    // Empty means that the run must not be refused. A name here makes the row expect a Failure,
    // and the test fails if LocatePair returns instead.
    std::string refused;                              // ...the file the failure names
    std::string fsb = "music.fsb";                    // the pair's names, for a run that packs
};

// The fixture holds no state: each row fills a MemoryFiles of its own in the test body, so no row
// can see another's files.
class LocatingThePair : public ::testing::TestWithParam<PairCase> {};

// A row ends in one of three ways: a Failure whose kind and path are compared, an outcome other
// than ConversionDone, or a located pair whose names and identities are compared.
TEST_P(LocatingThePair, DecidesBeforeAnyFileIsRead)
{
    const PairCase& c = GetParam();
    // Names that differ only in case are files of their own here, on every
    // system, so that the rule is seen to take the base name as it is.
    MemoryFiles files(NameStyle::Posix);
    // The row's entries have to be in place before LocatePair looks at anything.
    c.files(files);
    // Declared outside the try so that the result outlives it. It stays empty when LocatePair
    // throws, and the return in the handler keeps the code below from reading it then.
    std::optional<LocatedPair> located;
    try {
        located = LocatePair(c.args, files);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), c.failure);
        // The failure carries a full path while the rows give bare names, so the row's name goes
        // through FullPath before the two are compared.
        EXPECT_EQ(failure.path(), files.FullPath(c.refused));
        return;
    }
    // Reached only when nothing was thrown. A row that names a refused file stops here, before its
    // other expectations could pass by their defaults.
    ASSERT_TRUE(c.refused.empty()) << "not refused";
    EXPECT_EQ(located->outcome, c.outcome);
    // A usage error or a missing partner leaves no pair to compare, so the checks below are for
    // runs that go on to pack.
    if (c.outcome != Outcome::ConversionDone) return;
    EXPECT_EQ(located->pair.fsb, c.fsb);
    // The expected identities are those of the files at the end of any links, the sound bank first
    // and the events second. Comparing vectors checks that order as well as the contents.
    const std::vector<FileIdentity> sources = {
        files.Look(located->pair.fsb, Links::Followed).identity,
        files.Look(located->pair.fev, Links::Followed).identity};
    EXPECT_EQ(located->sources, sources);
}

// A row gives only what differs from the defaults. "ThePair" sets just its name: argument
// music.fsb, both sources there, ConversionDone. "NamedByItsEvents" passes music.fev and still
// expects music.fsb as the pair's fsb, with the second argument making no difference. An argument
// that is missing, a folder or not a bank is a UsageError; a bank whose partner is missing is
// PairNotFound.
INSTANTIATE_TEST_SUITE_P(
    Table, LocatingThePair,
    ::testing::Values(
        PairCase{.name = "ThePair"},
        PairCase{.name = "NamedByItsEvents", .args = {"music.fev", "ignored"}},
        PairCase{.name = "NoArgument", .args = {}, .outcome = Outcome::UsageError},
        PairCase{.name = "NoSuchFile", .args = {"other.fsb"}, .outcome = Outcome::UsageError},
        PairCase{
            .name = "AFolder",
            .files = [](MemoryFiles& f) { f.Add("music.fsb", EntryKind::Folder).Add("music.fev"); },
            .outcome = Outcome::UsageError},
        PairCase{.name = "NotABank",
                 .files = [](MemoryFiles& f) { f.Add("music.wav"); },
                 .args = {"music.wav"},
                 .outcome = Outcome::UsageError},
        PairCase{.name = "NoEvents",
                 .files = [](MemoryFiles& f) { f.Add("music.fsb"); },
                 .outcome = Outcome::PairNotFound},
        // Only the extension is lower-cased: the base name is the file's own.
        PairCase{.name = "ABaseNameInCapitals",
                 .files = [](MemoryFiles& f) { f.Add("Music.fsb").Add("Music.fev"); },
                 .args = {"Music.fsb"},
                 .fsb = "Music.fsb"},
        PairCase{
            .name = "ABaseNameInCapitalsGivenInLowerCase",
            .files = [](MemoryFiles& f) { f.Add("Music.fsb").Add("Music.fev").Add("music.fsb"); },
            .args = {"music.fsb"},
            .outcome = Outcome::PairNotFound},
        // No package is ever a source, through a link or a hard link.
        PairCase{.name = "SoundBankPackageLinksToTheFsb",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         // Written through this link, the package would land on the sound bank
                         // that is being read.
                         f.AddLink("music.bsb", "music.fsb");
                     },
                 .refused = "music.bsb"},
        PairCase{.name = "EventPackageIsAHardLinkOfTheFev",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         // A hard link is no link to follow, just a second name of the same file,
                         // so only comparing identities can show that music.bev is music.fev.
                         f.AddHardLink("music.bev", "music.fev");
                     },
                 .refused = "music.bev"},
        PairCase{.name = "EventPackageLinksToTheFsbThroughAFolderLink",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         // The path runs through "here", a link to the current folder, so its text
                         // matches no source name. It also ends at the other side's source: each
                         // package has to be compared with both sources, not just its own.
                         f.AddLink("here", ".").AddLink("music.bev", "here/music.fsb");
                     },
                 .refused = "music.bev"},
        // The two packages are two files: the event package written over the
        // sound-bank package would leave a run that says SUCCESS with one.
        PairCase{.name = "EventPackageLinksToTheSoundBankPackage",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         // The sound-bank package already exists here, so both names lead to one
                         // existing file. The failure names the event package, not the one it
                         // collides with.
                         f.Add("music.bsb").AddLink("music.bev", "music.bsb");
                     },
                 .refused = "music.bev"},
        PairCase{.name = "EventPackageIsAHardLinkOfTheSoundBankPackage",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         // The same collision without a link to follow: the two names share one
                         // identity.
                         f.Add("music.bsb").AddHardLink("music.bev", "music.bsb");
                     },
                 .refused = "music.bev"},
        PairCase{.name = "EventPackageLinksWhereTheSoundBankPackageWillBe",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         // Nothing stands at music.bsb yet, so there is no identity to compare.
                         // The clash shows only in the place where the link leads, which is where
                         // the sound-bank package would be created.
                         f.AddLink("music.bev", "music.bsb");
                     },
                 .refused = "music.bev"},
        PairCase{
            .name = "BothLinkToOnePlaceElsewhere",
            .files =
                [](MemoryFiles& f) {
                    ThePair(f);
                    // The folder is there, as it must be on disk for a
                    // place to be told.
                    f.Add("out", EntryKind::Folder);
                    // The second path steps out of the folder and back in, so out/../out/x.pkg
                    // comes to out/x.pkg, the first link's target. Neither file exists, and the
                    // texts differ, so the rule must compare resolved places.
                    f.AddLink("music.bsb", "out/x.pkg").AddLink("music.bev", "out/../out/x.pkg");
                },
            .refused = "music.bev"},
        PairCase{.name = "LinksToTwoPlaces",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         f.Add("out", EntryKind::Folder);
                         // The counterpart of the row above: one folder but two names, hence two
                         // places, and the run goes ahead. A link at a package's name is not
                         // refused for being a link.
                         f.AddLink("music.bsb", "out/a.pkg").AddLink("music.bev", "out/b.pkg");
                     }},
        // Another user's link to a file of the runner's is never followed:
        // the file layer refuses the sound-bank package itself, so nothing
        // here.
        PairCase{.name = "APlantedLinkIsNotFollowedToTheOtherPackage",
                 .files =
                     [](MemoryFiles& f) {
                         ThePair(f);
                         // Own is applied to the link at music.bsb, not to music.bev. The row
                         // keeps the default outcome and names no refused file, so LocatePair must
                         // not treat the two packages as one, although the link's target is the
                         // other package.
                         f.Add("music.bev")
                             .AddLink("music.bsb", "music.bev")
                             .Own("music.bsb", kMemoryOtherUser);
                     }},
        // Nor is a source reached through such a link: refused before any
        // work, naming the source.
        PairCase{.name = "AnotherUsersLinkAtTheFsbToTheRunnersFile",
                 .files =
                     [](MemoryFiles& f) {
                         // "private" is left with its default owner; only the link is given to the
                         // other user below. That difference in owners is what makes the row a
                         // refusal, with the default kind AccessDenied.
                         f.Add("private").AddLink("music.fsb", "private").Add("music.fev");
                         f.Own("music.fsb", kMemoryOtherUser);
                     },
                 .refused = "music.fsb"},
        PairCase{.name = "AnotherUsersLinkAtTheFevToTheirOwnFile",
                 .files =
                     [](MemoryFiles& f) {
                         // Link and target belong to the same other user here, so the link is
                         // followed and the run goes ahead. The identity expected for the events
                         // is then that of "theirs", as the test looks with links followed.
                         f.Add("theirs").Own("theirs", kMemoryOtherUser);
                         f.AddLink("music.fev", "theirs").Own("music.fev", kMemoryOtherUser);
                         f.Add("music.fsb");
                     }},
        // A message queue or a namespace only looks like a file.
        PairCase{.name = "TheFsbIsAMessageQueue",
                 .files =
                     [](MemoryFiles& f) {
                         // The extension is right and an entry is there, so only its kind gives it
                         // away. The refusal is a FileError rather than the default AccessDenied,
                         // and it names the source itself.
                         f.Add("music.fsb", EntryKind::MessageQueue).Add("music.fev");
                     },
                 .failure = FailureKind::FileError,
                 .refused = "music.fsb"},
        PairCase{
            .name = "TheFevIsANamespace",
            .files =
                [](MemoryFiles& f) { f.Add("music.fsb").Add("music.fev", EntryKind::Namespace); },
            .failure = FailureKind::FileError,
            .refused = "music.fev"}),
    CaseName());

// ---- bankunpack: each package in its turn ------------------------------------------

struct StepCase : NamedCase {
    std::string name;
    // Unlike in PairCase there is no default: a row must set this, since calling an empty
    // std::function throws. A row that wants no files passes a function that does nothing.
    Files files;
    // The first package among these is the one decided. Later ones count only as other packages of
    // the run.
    std::vector<std::string> args = {"music.bsb"};
    Step step = Step::Unpack;
    // The package that the step's message has to name; empty for steps where no package is in the
    // way. It is compared in every row, so a name that should not be there fails too.
    std::string package_there;
};

class UnpackingStep : public ::testing::TestWithParam<StepCase> {};

// Each row goes through the parser, the package list and the decision in turn, so options such as
// --force take effect as the parser reads them.
TEST_P(UnpackingStep, FollowsWhatStandsAtTheNames)
{
    const StepCase& c = GetParam();
    MemoryFiles files;
    c.files(files);
    const UnpackCommand command = ParseUnpackCommand(c.args);
    // A reference into the command, which must therefore outlive it. The row's arguments must hold
    // at least one package, or there is no front to take.
    const std::string& package = command.files.front();
    // The kind is read without a check, so the first package needs a name that PackageKindOf
    // recognizes. PackagesOfRun gets the whole command, which lets the decision see packages other
    // than the one in its turn.
    const StepDecision decision =
        DecideStep(package, *PackageKindOf(package), command, PackagesOfRun(command, files), files);
    EXPECT_EQ(decision.step, c.step);
    EXPECT_EQ(decision.package_there, c.package_there);
}

// One output is written once per run: a second package whose source lands
// where an earlier one of the run wrote is refused, --force or not.
TEST(UnpackingStep, ASourceWrittenInThisRunIsNotWrittenAgain)
{
    // The names differ only in the case of the extension, so both packages have music.fsb as their
    // source.
    MemoryFiles files;
    files.Add("music.bsb").Add("music.BSB");
    const UnpackCommand command = ParseUnpackCommand({"--force", "music.bsb", "music.BSB"});
    const auto packages = PackagesOfRun(command, files);
    const auto place = files.DestinationOf("music.fsb", Links::AsTheyAre)->place;

    // No places written are passed, as for the first package of a run, so nothing stands in its
    // way.
    const StepDecision first =
        DecideStep("music.bsb", PackageKind::SoundBank, command, packages, files);
    EXPECT_EQ(first.step, Step::Unpack);
    // The record of places written is handed in by the test: music.bsb has written the place of
    // music.fsb. No music.fsb was added to the files, so the refusal can come only from this
    // record, and --force does not lift it.
    const StepDecision second = DecideStep("music.BSB", PackageKind::SoundBank, command, packages,
                                           files, {{place, "music.bsb"}});
    EXPECT_EQ(second.step, Step::SourceWrittenThisRun);
    EXPECT_EQ(second.package_there, "music.bsb");
}

// Both packages and no source: the state in which unpacking music.bsb meets no obstacle.
void Packages(MemoryFiles& files)
{
    files.Add("music.bsb").Add("music.bev");
}

// The defaults are music.bsb as the argument and Step::Unpack as the answer, so a row without
// .step expects the package to be unpacked. A package that is a link to nothing counts as Missing,
// while a link to nothing at the source's name counts as there.
INSTANTIATE_TEST_SUITE_P(
    Table, UnpackingStep,
    ::testing::Values(
        StepCase{.name = "APackage", .files = Packages},
        StepCase{.name = "Missing", .files = [](MemoryFiles&) {}, .step = Step::Missing},
        StepCase{.name = "ALinkToNothing",
                 .files = [](MemoryFiles& f) { f.AddLink("music.bsb", "gone.bsb"); },
                 .step = Step::Missing},
        StepCase{.name = "AFolder",
                 .files = [](MemoryFiles& f) { f.Add("music.bsb", EntryKind::Folder); },
                 .step = Step::NotAFile},
        StepCase{.name = "AFifo",
                 .files = [](MemoryFiles& f) { f.Add("music.bsb", EntryKind::Fifo); },
                 .step = Step::NotAFile},
        StepCase{
            .name = "AKernelStream",
            .files =
                [](MemoryFiles& f) { f.AddMadeUp("proc/kmsg").AddLink("music.bsb", "proc/kmsg"); },
            .step = Step::NotAFile},
        StepCase{.name = "SourceThere",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         // This and the next two rows have the same files and differ only in the
                         // arguments: without an option the source stops the package, with --force
                         // or --check it does not.
                         f.Add("music.fsb");
                     },
                 .step = Step::SourceExists},
        StepCase{.name = "SourceThereForced",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         f.Add("music.fsb");
                     },
                 .args = {"--force", "music.bsb"}},
        StepCase{.name = "SourceThereChecked",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         f.Add("music.fsb");
                     },
                 .args = {"--check", "music.bsb"}},
        // A link is there, wherever it leads, even nowhere.
        StepCase{.name = "ALinkAtTheSource",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         // The link's target does not exist. Were the link followed, the name
                         // would look free and the step would be Unpack.
                         f.AddLink("music.fsb", "nowhere");
                     },
                 .step = Step::SourceExists},
        StepCase{.name = "ALinkAtTheSourceForced",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         f.AddLink("music.fsb", "nowhere");
                     },
                 .args = {"--force", "music.bsb"}},
        // Nothing can take a folder's place: a line of its own, --force or not.
        StepCase{.name = "AFolderAtTheSource",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         // A folder gives SourceNotAFile even without --force, rather than
                         // SourceExists, which would suggest that --force could help.
                         f.Add("music.fsb", EntryKind::Folder);
                     },
                 .step = Step::SourceNotAFile},
        StepCase{.name = "AFolderAtTheSourceForced",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         f.Add("music.fsb", EntryKind::Folder);
                     },
                 .args = {"--force", "music.bsb"},
                 .step = Step::SourceNotAFile},
        StepCase{.name = "AFifoAtTheSource",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         // A fifo's answer depends on the option, unlike a folder's: SourceExists
                         // here, SourceNotAFile once --force is given in the next row.
                         f.Add("music.fsb", EntryKind::Fifo);
                     },
                 .step = Step::SourceExists},
        StepCase{.name = "AFifoAtTheSourceForced",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         f.Add("music.fsb", EntryKind::Fifo);
                     },
                 .args = {"--force", "music.bsb"},
                 .step = Step::SourceNotAFile},
        // No output is ever an input.
        StepCase{.name = "SourceLinksToThePartner",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         // The arguments name only music.bsb, yet its partner is protected as
                         // well, so the packages of a run must include the other side of each one
                         // named. --force does not lift this.
                         f.AddLink("music.fsb", "music.bev");
                     },
                 .args = {"--force", "music.bsb"},
                 .step = Step::SourceIsAPackage,
                 .package_there = "music.bev"},
        StepCase{.name = "SourceIsAHardLinkOfItsPackage",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         // Something stands at the source's name and --force is not given, yet the
                         // answer is not SourceExists: being a package is decided ahead of merely
                         // being there.
                         f.AddHardLink("music.fsb", "music.bsb");
                     },
                 .step = Step::SourceIsAPackage,
                 .package_there = "music.bsb"},
        // With --force, what the rules keep from being replaced is refused
        // before any work, each with a line of its own.
        StepCase{.name = "SourceReadOnlyForced",
                 .files =
                     [](MemoryFiles& f) {
                         Packages(f);
                         // Without --force an existing source already ends in SourceExists, so the
                         // read-only state can only show in a forced run.
                         f.Add("music.fsb").ReadOnly("music.fsb");
                     },
                 .args = {"--force", "music.bsb"},
                 .step = Step::SourceReadOnly},
        StepCase{
            .name = "SourceHeldForced",
            .files =
                [](MemoryFiles& f) {
                    Packages(f);
                    // Hold marks the file as in use; like the read-only row, this needs --force to
                    // get past SourceExists.
                    f.Add("music.fsb").Hold("music.fsb");
                },
            .args = {"--force", "music.bsb"},
            .step = Step::SourceInUse},
        StepCase{
            .name = "SourceIsAnotherPackageNamed",
            .files =
                [](MemoryFiles& f) {
                    Packages(f);
                    // The decision is about music.bsb, but its source is a second name of
                    // other.bsb, a later argument. Unpacking the first would destroy the second
                    // before its turn, so the whole run's packages are compared, not only those
                    // already handled.
                    f.Add("other.bsb").AddHardLink("music.fsb", "other.bsb");
                },
            .args = {"music.bsb", "other.bsb"},
            .step = Step::SourceIsAPackage,
            .package_there = "other.bsb"}),
    CaseName());

// ---- bankunpack: the pairs ----------------------------------------------------------

struct PairKeyCase : NamedCase {
    std::string name;
    Files files;
    // Chooses Windows or Posix name rules for the row, whichever system the test runs on.
    bool ignore_case = false;
    std::string one;
    std::string other;
    // Has no default of its own; a row that left it out would expect false.
    bool same_pair;
};

class Pairs : public ::testing::TestWithParam<PairKeyCase> {};

// Both names are turned into keys over the same files, and the keys are compared instead of the
// names.
TEST_P(Pairs, AreTheFilesTheyAre)
{
    const PairKeyCase& c = GetParam();
    MemoryFiles files(c.ignore_case ? NameStyle::Windows : NameStyle::Posix);
    c.files(files);
    const PairKey one = PairKeyOf(c.one, *PackageKindOf(c.one), files);
    const PairKey other = PairKeyOf(c.other, *PackageKindOf(c.other), files);
    // Asked in both directions, as the answer must not depend on which package comes first.
    EXPECT_EQ(SamePair(one, other), c.same_pair);
    EXPECT_EQ(SamePair(other, one), c.same_pair);
}

// "BothSides" is the basic case: a sound-bank package and an event package give equal pairs
// although their kinds differ. The other rows vary the path, the case of the names, the folder and
// the partner.
INSTANTIATE_TEST_SUITE_P(
    Table, Pairs,
    ::testing::Values(
        PairKeyCase{.name = "BothSides",
                    .files = Packages,
                    .one = "music.bsb",
                    .other = "music.bev",
                    .same_pair = true},
        PairKeyCase{.name = "ThroughAFolderLink",
                    .files =
                        [](MemoryFiles& f) {
                            Packages(f);
                            // "loop" leads back to the current folder, so loop/music.bsb and
                            // music.bsb are one file under two paths.
                            f.AddLink("loop", ".");
                        },
                    .one = "music.bsb",
                    .other = "loop/music.bsb",
                    .same_pair = true},
        PairKeyCase{.name = "NamesInAnyCaseWhereCaseIsIgnored",
                    .files = Packages,
                    .ignore_case = true,
                    .one = "Music.bsb",
                    .other = "music.BEV",
                    .same_pair = true},
        PairKeyCase{.name = "NamesInAnotherCaseWhereCaseCounts",
                    .files =
                        [](MemoryFiles& f) {
                            Packages(f);
                            // With the two from Packages this makes four files, two complete pairs
                            // whose base names differ only in case. Under Posix rules they must
                            // stay apart.
                            f.Add("Music.bsb").Add("Music.bev");
                        },
                    .one = "Music.bsb",
                    .other = "music.bev",
                    .same_pair = false},
        PairKeyCase{
            .name = "TwoFolders",
            .files =
                [](MemoryFiles& f) {
                    // The base names are equal and only the folders differ, so a key made from the
                    // base name alone would wrongly join these.
                    f.Add("a/music.bsb").Add("a/music.bev").Add("b/music.bsb").Add("b/music.bev");
                },
            .one = "a/music.bsb",
            .other = "b/music.bev",
            .same_pair = false},
        // One sound bank packed twice, with two event packages: two pairs.
        PairKeyCase{.name = "AHardLinkedSoundBankWithTwoPartners",
                    .files =
                        [](MemoryFiles& f) {
                            f.Add("a/music.bsb").Add("a/music.bev").Add("b/music.bev");
                            // Both sound-bank names share one identity, but their partners are
                            // a/music.bev and b/music.bev, two separate files. Comparing the sound
                            // banks alone would call this one pair; the partners have to count
                            // too.
                            f.AddHardLink("b/music.bsb", "a/music.bsb");
                        },
                    .one = "a/music.bsb",
                    .other = "b/music.bsb",
                    .same_pair = false}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
