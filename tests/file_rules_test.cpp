// The rules of which file may be read, replaced or removed, over what a
// system reports about an entry: the same table on every system.

#include <gtest/gtest.h>

#include <string>

#include "rules/file_rules.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kUser = 1000;
constexpr std::uint32_t kOther = 1001;
constexpr std::uint32_t kFolderOwner = 1002;

const FileIdentity kSource{7, 70};

Entry File(std::uint32_t owner = kUser, std::uint32_t mode = 0644)
{
    return {.kind = EntryKind::Regular, .identity = {7, 71}, .owner = owner, .mode = mode};
}

Entry Of(EntryKind kind, std::uint32_t owner = kUser)
{
    return {.kind = kind, .identity = {7, 72}, .owner = owner};
}

const Folder kPlain{};
// A folder such as /tmp: sticky, and anyone may write it.
const Folder kShared{.sticky = true, .owner = kFolderOwner};

struct ReplacementCase : NamedCase {
    std::string name;
    Entry entry;
    Folder folder = kPlain;
    std::uint32_t runner = kUser;
    ReplacementRules rules = {.keep = {kSource}};
    Refusal refusal = Refusal::None;
};

class Replacement : public ::testing::TestWithParam<ReplacementCase> {};

TEST_P(Replacement, IsRefusedOnlyForItsReason)
{
    const ReplacementCase& c = GetParam();
    EXPECT_EQ(ReplacementRefusal(c.entry, c.folder, {c.runner}, c.rules), c.refusal);
}

Entry Kept()
{
    Entry entry = File();
    entry.identity = kSource;
    return entry;
}

Entry KeptAndHeld()
{
    Entry entry = Kept();
    entry.in_use = true;
    return entry;
}

Entry Held()
{
    Entry entry = File();
    entry.in_use = true;
    return entry;
}

Entry NotWritableByTheRunner()
{
    Entry entry = File(kOther, 0644);
    entry.writable_by_runner = false;
    return entry;
}

Entry Unchangeable()
{
    Entry entry = File();
    entry.unchangeable = true;
    return entry;
}

const Folder kUnchangeable{.unchangeable = true};

const ReplacementRules kUnpacking = {.follow_links = false, .may_replace = true};
const ReplacementRules kUnpackingUnforced = {.follow_links = false, .may_replace = false};

INSTANTIATE_TEST_SUITE_P(
    Table, Replacement,
    ::testing::Values(
        ReplacementCase{.name = "NothingThere", .entry = {}},
        ReplacementCase{.name = "AnEarlierFile", .entry = File()},
        ReplacementCase{
            .name = "AFolder", .entry = Of(EntryKind::Folder), .refusal = Refusal::IsAFolder},
        ReplacementCase{.name = "AFolderUnforced",
                        .entry = Of(EntryKind::Folder),
                        .rules = kUnpackingUnforced,
                        .refusal = Refusal::IsAFolder},
        ReplacementCase{
            .name = "AFifo", .entry = Of(EntryKind::Fifo), .refusal = Refusal::NotAFile},
        ReplacementCase{
            .name = "ADevice", .entry = Of(EntryKind::Device), .refusal = Refusal::NotAFile},
        ReplacementCase{
            .name = "ASocket", .entry = Of(EntryKind::Socket), .refusal = Refusal::NotAFile},
        // Where links are followed, one found at the name came since.
        ReplacementCase{.name = "ALinkWhereLinksAreFollowed",
                        .entry = Of(EntryKind::Link),
                        .refusal = Refusal::NotAFile},
        ReplacementCase{
            .name = "ALinkReplacedItself", .entry = Of(EntryKind::Link), .rules = kUnpacking},
        ReplacementCase{.name = "AnythingWithoutLeaveToReplace",
                        .entry = File(),
                        .rules = kUnpackingUnforced,
                        .refusal = Refusal::Exists},
        ReplacementCase{.name = "ALinkWithoutLeaveToReplace",
                        .entry = Of(EntryKind::Link),
                        .rules = kUnpackingUnforced,
                        .refusal = Refusal::Exists},
        ReplacementCase{.name = "HeldByAnotherProgram", .entry = Held(), .refusal = Refusal::InUse},
        ReplacementCase{.name = "ASource", .entry = Kept(), .refusal = Refusal::Kept},
        // The run holds its own sources: one is refused as a source, not
        // as in use.
        ReplacementCase{
            .name = "ASourceThisRunHolds", .entry = KeptAndHeld(), .refusal = Refusal::Kept},
        // Read-only means no write bit for anyone, and holds for root too;
        // any one write bit will do.
        ReplacementCase{
            .name = "ReadOnly", .entry = File(kUser, 0444), .refusal = Refusal::ReadOnly},
        ReplacementCase{.name = "ReadOnlyForRoot",
                        .entry = File(kUser, 0444),
                        .runner = kRoot,
                        .refusal = Refusal::ReadOnly},
        ReplacementCase{
            .name = "WritableByItsGroupOnly", .entry = File(kUser, 0464), .runner = kRoot},
        ReplacementCase{
            .name = "WritableByOthersOnly", .entry = File(kUser, 0446), .runner = kRoot},
        ReplacementCase{.name = "WritableByItsOwnerOnly", .entry = File(kUser, 0600)},
        ReplacementCase{.name = "NotWritableByThisUser",
                        .entry = NotWritableByTheRunner(),
                        .refusal = Refusal::ReadOnly},
        // Immutable or append-only: kept whatever the rights, from root too;
        // in such a folder no name may be taken, not even a free one.
        ReplacementCase{.name = "Unchangeable",
                        .entry = Unchangeable(),
                        .runner = kRoot,
                        .refusal = Refusal::ReadOnly},
        ReplacementCase{.name = "InAnUnchangeableFolder",
                        .entry = File(),
                        .folder = kUnchangeable,
                        .runner = kRoot,
                        .refusal = Refusal::ReadOnly},
        ReplacementCase{.name = "NothingThereInAnUnchangeableFolder",
                        .entry = {},
                        .folder = kUnchangeable,
                        .refusal = Refusal::ReadOnly},
        ReplacementCase{.name = "ALinkReplacedItselfInAnUnchangeableFolder",
                        .entry = Of(EntryKind::Link),
                        .folder = kUnchangeable,
                        .rules = kUnpacking,
                        .refusal = Refusal::ReadOnly},
        // A folder with the sticky bit: only the file's owner, the folder's
        // owner and root may replace it.
        ReplacementCase{.name = "AnothersInASharedFolder",
                        .entry = File(kOther, 0666),
                        .folder = kShared,
                        .refusal = Refusal::SharedFolder},
        ReplacementCase{
            .name = "OwnInASharedFolder", .entry = File(kUser, 0666), .folder = kShared},
        ReplacementCase{.name = "AnothersInASharedFolderByItsOwner",
                        .entry = File(kOther, 0666),
                        .folder = kShared,
                        .runner = kFolderOwner},
        ReplacementCase{.name = "AnothersInASharedFolderByRoot",
                        .entry = File(kOther, 0666),
                        .folder = kShared,
                        .runner = kRoot},
        ReplacementCase{.name = "AnothersLinkInASharedFolder",
                        .entry = Of(EntryKind::Link, kOther),
                        .folder = kShared,
                        .rules = kUnpacking,
                        .refusal = Refusal::SharedFolder},
        ReplacementCase{.name = "AnothersInAStickyFolderOnlyItsOwnerWrites",
                        .entry = File(kOther, 0666),
                        .folder = {.sticky = true, .owner = kFolderOwner},
                        .refusal = Refusal::SharedFolder}),
    test::CaseName());

struct LinkCase : NamedCase {
    std::string name;
    std::uint32_t link_owner;
    Entry leads_to;  // what the link's text finally names
    std::uint32_t runner = kUser;
    bool followed;
};

class LinksOnTheWay : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinksOnTheWay, AreFollowedWhereTheirMakerGainsNothing)
{
    const LinkCase& c = GetParam();
    EXPECT_EQ(MayFollowLink(c.link_owner, c.leads_to, {c.runner}), c.followed);
}

const Entry kNothingYet{};

// Whose link it is, and whose file it leads to, decide; the folder it
// stands in does not: a link is judged the same in a plain folder, a
// sticky one, one open to all and a team's folder only its group may write
// (1775), which the folder's bits once told apart.
INSTANTIATE_TEST_SUITE_P(
    Table, LinksOnTheWay,
    ::testing::Values(LinkCase{.name = "OwnToAnothersFile",
                               .link_owner = kUser,
                               .leads_to = File(kOther),
                               .followed = true},
                      LinkCase{.name = "OwnToNothingYet",
                               .link_owner = kUser,
                               .leads_to = kNothingYet,
                               .followed = true},
                      LinkCase{.name = "RootsToAnothersFile",
                               .link_owner = kRoot,
                               .leads_to = File(kOther),
                               .followed = true},
                      LinkCase{.name = "RootsToNothingYet",
                               .link_owner = kRoot,
                               .leads_to = kNothingYet,
                               .followed = true},
                      // Following it gives the teammate nothing they could not do: the
                      // file is theirs.
                      LinkCase{.name = "AnothersToTheirOwnFile",
                               .link_owner = kOther,
                               .leads_to = File(kOther),
                               .followed = true},
                      LinkCase{.name = "AnothersToTheirOwnFolder",
                               .link_owner = kOther,
                               .leads_to = Of(EntryKind::Folder, kOther),
                               .followed = true},
                      LinkCase{.name = "AnothersToTheirOwnFileForRoot",
                               .link_owner = kOther,
                               .leads_to = File(kOther),
                               .runner = kRoot,
                               .followed = true},
                      // A teammate's link at a package's name to the runner's ~/.bashrc,
                      // or at a source's name to the runner's private file.
                      LinkCase{.name = "AnothersToTheRunnersFile",
                               .link_owner = kOther,
                               .leads_to = File(kUser),
                               .followed = false},
                      LinkCase{.name = "AnothersToTheRunnersFolder",
                               .link_owner = kOther,
                               .leads_to = Of(EntryKind::Folder, kUser),
                               .followed = false},
                      // A user's link in their own folder, followed by root (sudo), to a
                      // file only root may write or read.
                      LinkCase{.name = "AnothersToRootsFileForRoot",
                               .link_owner = kOther,
                               .leads_to = File(kRoot, 0600),
                               .runner = kRoot,
                               .followed = false},
                      LinkCase{.name = "AnothersToAThirdUsersFile",
                               .link_owner = kOther,
                               .leads_to = File(kFolderOwner),
                               .followed = false},
                      // The run would make a file where the link's maker could not.
                      LinkCase{.name = "AnothersToNothingYet",
                               .link_owner = kOther,
                               .leads_to = kNothingYet,
                               .followed = false},
                      LinkCase{.name = "AnothersToNothingYetForRoot",
                               .link_owner = kOther,
                               .leads_to = kNothingYet,
                               .runner = kRoot,
                               .followed = false},
                      // A shared folder's owner gains nothing by its folder: their link
                      // is judged like anyone's.
                      LinkCase{.name = "TheFolderOwnersToAnothersFile",
                               .link_owner = kFolderOwner,
                               .leads_to = File(kUser),
                               .followed = false}),
    test::CaseName());

struct ReadCase : NamedCase {
    std::string name;
    Entry entry;
    PackageStanding package;
    bool size_known;  // streamed as read, not read whole first
};

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, PackagesAndSources)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(JudgePackage(c.entry), c.package);
    EXPECT_EQ(SizeKnownUpFront(c.entry), c.size_known);
}

Entry Sized(std::uint64_t size, bool made_up = false)
{
    Entry entry = File();
    entry.size = size;
    entry.made_up = made_up;
    return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reading,
    ::testing::Values(ReadCase{.name = "AFile",
                               .entry = Sized(100),
                               .package = PackageStanding::Readable,
                               .size_known = true},
                      // A file that says it is empty may still give bytes: read to its end.
                      ReadCase{.name = "AnEmptyFile",
                               .entry = Sized(0),
                               .package = PackageStanding::Readable,
                               .size_known = false},
                      // The kernel's own files claim sizes they do not keep (sysfs: 4096),
                      // and reading some waits for ever (/proc/kmsg).
                      ReadCase{.name = "MadeUpByTheKernel",
                               .entry = Sized(4096, true),
                               .package = PackageStanding::NotAFile,
                               .size_known = false},
                      ReadCase{.name = "MadeUpAndEmpty",
                               .entry = Sized(0, true),
                               .package = PackageStanding::NotAFile,
                               .size_known = false},
                      ReadCase{.name = "Nothing",
                               .entry = {},
                               .package = PackageStanding::Missing,
                               .size_known = false},
                      ReadCase{.name = "AFifo",
                               .entry = Of(EntryKind::Fifo),
                               .package = PackageStanding::NotAFile,
                               .size_known = false},
                      ReadCase{.name = "ADevice",
                               .entry = Of(EntryKind::Device),
                               .package = PackageStanding::NotAFile,
                               .size_known = false},
                      ReadCase{.name = "AFolder",
                               .entry = Of(EntryKind::Folder),
                               .package = PackageStanding::NotAFile,
                               .size_known = false}),
    test::CaseName());

TEST(NamesAFile, AnythingButAFolderOrNothing)
{
    EXPECT_TRUE(NamesAFile(File()));
    EXPECT_TRUE(NamesAFile(Of(EntryKind::Fifo)));
    EXPECT_TRUE(NamesAFile(Of(EntryKind::Device)));
    EXPECT_FALSE(NamesAFile(Of(EntryKind::Folder)));
    EXPECT_FALSE(NamesAFile({}));
}

struct LeftoverCase : NamedCase {
    std::string name;
    std::string candidate;
    Entry entry;
    bool removed;
};

class Leftovers : public ::testing::TestWithParam<LeftoverCase> {};

// Only what provably is a killed run's own temporary file is removed: never
// a file a person named alike, nor another user's, nor one a run holds.
TEST_P(Leftovers, AreOnlyThisToolsOwn)
{
    const LeftoverCase& c = GetParam();
    EXPECT_EQ(IsAbandonedTemporary(c.candidate, "music.bsb", NameUnits::Bytes, c.entry, {kUser}),
              c.removed);
}

const std::string kLeftover = ".music.bsb.bankpack-AbCd1234EfGh.tmp";

Entry Locked()
{
    Entry entry = File();
    entry.in_use = true;
    return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Leftovers,
    ::testing::Values(
        LeftoverCase{
            .name = "AKilledRunsFile", .candidate = kLeftover, .entry = File(), .removed = true},
        LeftoverCase{
            .name = "HeldByARun", .candidate = kLeftover, .entry = Locked(), .removed = false},
        LeftoverCase{.name = "AnotherUsers",
                     .candidate = kLeftover,
                     .entry = File(kOther),
                     .removed = false},
        LeftoverCase{.name = "RootsForAUser",
                     .candidate = kLeftover,
                     .entry = File(kRoot),
                     .removed = false},
        LeftoverCase{.name = "ALink",
                     .candidate = kLeftover,
                     .entry = Of(EntryKind::Link),
                     .removed = false},
        LeftoverCase{.name = "AFolder",
                     .candidate = kLeftover,
                     .entry = Of(EntryKind::Folder),
                     .removed = false},
        LeftoverCase{.name = "ADatedCopy",
                     .candidate = ".music.bsb.20240101.tmp",
                     .entry = File(),
                     .removed = false},
        LeftoverCase{.name = "AnotherPackagesFile",
                     .candidate = ".music.bev.bankpack-AbCd1234EfGh.tmp",
                     .entry = File(),
                     .removed = false}),
    test::CaseName());

// What a killed run left under a name for an exchange: only the two files
// the name stands for go, and only when no run holds them; a file that
// took the name and was traded out goes back where the killed run's new
// file still holds the name, and otherwise stays.
struct ExchangeLeftoverCase : NamedCase {
    std::string name;
    std::string candidate;
    Entry entry;    // under the candidate name
    Entry at_name;  // at music.bsb
    Leftover judged;
};

class ExchangeLeftovers : public ::testing::TestWithParam<ExchangeLeftoverCase> {};

TEST_P(ExchangeLeftovers, GoOnlyWhereTheNameSaysSo)
{
    const ExchangeLeftoverCase& c = GetParam();
    EXPECT_EQ(JudgeLeftover(c.candidate, "music.bsb", NameUnits::Bytes, 7, c.entry, c.at_name),
              c.judged);
}

// The volume 7; the new file's inode 0xa1, the earlier one's 0xb2.
const std::string kSwap = ".music.bsb.bankpack-swap-a1-b2.tmp";

Entry Numbered(std::uint64_t inode, EntryKind kind = EntryKind::Regular, bool held = false,
               std::uint64_t volume = 7)
{
    return {.kind = kind, .identity = {volume, inode}, .owner = kOther, .in_use = held};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeLeftovers,
    ::testing::Values(
        // Killed before the exchange, or after the file was traded back.
        ExchangeLeftoverCase{.name = "TheNewFile",
                             .candidate = kSwap,
                             .entry = Numbered(0xa1),
                             .at_name = Numbered(0xb2),
                             .judged = Leftover::Remove},
        // Killed after the exchange: whoever's it is, a file the run was
        // replacing, or a link bankunpack was replacing.
        ExchangeLeftoverCase{.name = "TheEarlierFile",
                             .candidate = kSwap,
                             .entry = Numbered(0xb2),
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::Remove},
        ExchangeLeftoverCase{.name = "TheEarlierLink",
                             .candidate = kSwap,
                             .entry = Numbered(0xb2, EntryKind::Link),
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::Remove},
        ExchangeLeftoverCase{.name = "TheEarlierFileWhereTheNameWentSince",
                             .candidate = kSwap,
                             .entry = Numbered(0xb2),
                             .at_name = {},
                             .judged = Leftover::Remove},
        // A live run holds its new file and the file it replaces.
        ExchangeLeftoverCase{.name = "TheNewFileOfALiveRun",
                             .candidate = kSwap,
                             .entry = Numbered(0xa1, EntryKind::Regular, true),
                             .at_name = Numbered(0xb2, EntryKind::Regular, true),
                             .judged = Leftover::Keep},
        ExchangeLeftoverCase{.name = "TheEarlierFileOfALiveRun",
                             .candidate = kSwap,
                             .entry = Numbered(0xb2, EntryKind::Regular, true),
                             .at_name = Numbered(0xa1, EntryKind::Regular, true),
                             .judged = Leftover::Keep},
        ExchangeLeftoverCase{.name = "TheEarlierLinkOfALiveRun",
                             .candidate = kSwap,
                             .entry = Numbered(0xb2, EntryKind::Link),
                             .at_name = Numbered(0xa1, EntryKind::Regular, true),
                             .judged = Leftover::Keep},
        // A newcomer the killed run traded out: back to its name while the
        // killed run's file holds it, and never removed.
        ExchangeLeftoverCase{.name = "ANewcomerTradedOut",
                             .candidate = kSwap,
                             .entry = Numbered(0xc3),
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::PutBack},
        ExchangeLeftoverCase{.name = "ANewcomerFolderTradedOut",
                             .candidate = kSwap,
                             .entry = Numbered(0xc3, EntryKind::Folder),
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::PutBack},
        ExchangeLeftoverCase{.name = "ANewcomerTradedOutByALiveRun",
                             .candidate = kSwap,
                             .entry = Numbered(0xc3),
                             .at_name = Numbered(0xa1, EntryKind::Regular, true),
                             .judged = Leftover::Keep},
        ExchangeLeftoverCase{.name = "ANewcomerWhereTheNameWentSince",
                             .candidate = kSwap,
                             .entry = Numbered(0xc3),
                             .at_name = Numbered(0xd4),
                             .judged = Leftover::Keep},
        ExchangeLeftoverCase{.name = "ANewcomerHeldByAnotherProgram",
                             .candidate = kSwap,
                             .entry = Numbered(0xc3, EntryKind::Regular, true),
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::Keep},
        // The same inode on another device (a file mounted over the name)
        // is another file.
        ExchangeLeftoverCase{.name = "TheEarlierInodeOnAnotherDevice",
                             .candidate = kSwap,
                             .entry = Numbered(0xb2, EntryKind::Regular, false, 8),
                             .at_name = Numbered(0xd4),
                             .judged = Leftover::Keep},
        // Not a name for an exchange of this file's.
        ExchangeLeftoverCase{.name = "AnotherPackagesName",
                             .candidate = ".music.bev.bankpack-swap-a1-b2.tmp",
                             .entry = Numbered(0xb2),
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::Keep},
        ExchangeLeftoverCase{.name = "APlainTemporaryName",
                             .candidate = kLeftover,
                             .entry = Numbered(0xb2),
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::Keep},
        ExchangeLeftoverCase{.name = "NothingThere",
                             .candidate = kSwap,
                             .entry = {},
                             .at_name = Numbered(0xa1),
                             .judged = Leftover::Keep}),
    test::CaseName());

}  // namespace
}  // namespace bankpack
