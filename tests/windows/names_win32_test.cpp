/*
 * Tries the file layer's decisions about a name against a folder held in a map. A table row gives
 * the nodes, an `Answers` built from them takes the system's place, and `Seen` or `StartReplacing`
 * puts its questions to it; the outcome is then compared with the row. The file index goes from
 * the node into the identity that an open reports, and so tells whether a link or its target was
 * judged. `Answers` also notes the names opened with rights, which the replacement test reads
 * after the call.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/names_win32.h"
#include "support/named_case.h"

// What the Windows file layer decides from the system's answers about a
// name, with the answers given as Windows gives them: symbolic links above
// all, which Wine neither makes nor shows. The names stand in a folder of
// files held in memory; who holds a file, and how, is part of it.

namespace bankpack::platform::win32 {
namespace {

using test::CaseName;
using test::NamedCase;

// One entry of the folder.
struct Node {
    enum class Kind { File, Folder, Link };
    Kind kind = Kind::File;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;  // its own: a link's own, for a link
    std::wstring leads_to;                      // a link's target
    std::uint64_t index = 0;                    // its file index
    // How other programs hold it: the rights they have and the sharing they
    // allow.
    struct Holder {
        DWORD access;
        DWORD share;
    };
    std::vector<Holder> holders;
};

Node File(std::uint64_t index, DWORD attributes = FILE_ATTRIBUTE_ARCHIVE,
          std::vector<Node::Holder> holders = {})
{
    return {.kind = Node::Kind::File,
            .attributes = attributes,
            .index = index,
            .holders = std::move(holders)};
}
Node Folder(std::uint64_t index)
{
    return {.kind = Node::Kind::Folder, .attributes = FILE_ATTRIBUTE_DIRECTORY, .index = index};
}
// A symbolic link to a file, or to a folder where `to_folder`: Windows shows
// the folder attribute on a link to a folder.
Node Link(std::wstring leads_to, bool to_folder = false)
{
    // No file or folder in the tables has index 900, so a result that carries it came from the
    // link itself. The read-only attribute is never set here: it stays on the target's node, so a
    // link to a read-only file isn't read-only.
    return {.kind = Node::Kind::Link,
            .attributes =
                static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT |
                                   (to_folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE)),
            .leads_to = std::move(leads_to),
            .index = 900};
}

// Nothing here maps generic rights to specific ones, so both forms must be named. FILE_EXECUTE
// counts as reading, as it does in the system's own sharing check.
bool Reads(DWORD access)
{
    return (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE)) != 0;
}
bool Writes(DWORD access)
{
    return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}
bool Deletes(DWORD access)
{
    return (access & (DELETE | GENERIC_ALL)) != 0;
}

// The system's answers about the names of `nodes`, as Windows gives them.
class Answers final : public NameQuestions {
public:
    explicit Answers(std::map<std::wstring, Node> nodes) : nodes_(std::move(nodes)) {}

    // Gives the attributes of the name itself, with no link followed. A missing name gives
    // INVALID_FILE_ATTRIBUTES, the value GetFileAttributesW fails with.
    DWORD Attributes(const std::wstring& name) const override
    {
        const auto found = nodes_.find(name);
        return found == nodes_.end() ? INVALID_FILE_ATTRIBUTES : found->second.attributes;
    }

    // Goes through the checks in order: links, existence, folder, read-only, sharing. The first
    // that fails sets `error` and returns with the other fields not filled in, so the entry means
    // something only when no error was set.
    Opened Open(const std::wstring& name, DWORD access, DWORD share, DWORD flags) const override
    {
        Opened opened;
        std::wstring at = name;
        auto found = nodes_.find(at);
        // Links are followed unless the link itself is asked for.
        for (int hops = 0; found != nodes_.end() && found->second.kind == Node::Kind::Link &&
                           (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0;
             ++hops) {
            // The limit ends a loop of links, where each step finds another link. A chain of 31
            // links still reaches its end; with a 32nd the open fails. For two links that lead to
            // each other the names alternate until `hops` is 31.
            if (hops == 31) {
                opened.error = ERROR_CANT_RESOLVE_FILENAME;
                return opened;
            }
            at = found->second.leads_to;
            found = nodes_.find(at);
        }
        if (found == nodes_.end()) {
            opened.error = ERROR_FILE_NOT_FOUND;
            return opened;
        }
        const Node& node = found->second;
        if (node.kind == Node::Kind::Folder && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
            opened.error = ERROR_ACCESS_DENIED;
            return opened;
        }
        // Only an open for writing is refused. One for DELETE alone gets through, and the caller
        // learns of the read-only state from `mode` and `attributes`.
        if (Writes(access) && (node.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            opened.error = ERROR_ACCESS_DENIED;
            return opened;
        }
        for (const Node::Holder& holder : node.holders) {
            // Sharing is checked both ways: the first three lines hold the new open's rights
            // against what the holder shares, the last three the holder's rights against what the
            // new open shares. A holder with GENERIC_READ that shares reading and writing refuses
            // an open for DELETE by the third line. One that shares everything still refuses an
            // open whose `share` lacks FILE_SHARE_READ, by the fourth.
            const bool refused = (Reads(access) && (holder.share & FILE_SHARE_READ) == 0) ||
                                 (Writes(access) && (holder.share & FILE_SHARE_WRITE) == 0) ||
                                 (Deletes(access) && (holder.share & FILE_SHARE_DELETE) == 0) ||
                                 (Reads(holder.access) && (share & FILE_SHARE_READ) == 0) ||
                                 (Writes(holder.access) && (share & FILE_SHARE_WRITE) == 0) ||
                                 (Deletes(holder.access) && (share & FILE_SHARE_DELETE) == 0);
            if (refused) {
                opened.error = ERROR_SHARING_VIOLATION;
                return opened;
            }
        }
        // Noted after all the refusals, so a failed open isn't listed, and under the name at the
        // end of the links: opening a link that leads to kMine is listed as kMine. An open with no
        // rights isn't counted.
        if (access != 0) opened_with_rights_.push_back(at);
        opened.entry.kind = node.kind == Node::Kind::Folder ? EntryKind::Folder
                            : node.kind == Node::Kind::Link ? EntryKind::Link
                                                            : EntryKind::Regular;
        // The first half is 1 for every node, so a rule that keeps {1, 7} means File(7) under
        // whatever name it is reached.
        opened.entry.identity = {1, node.index};
        opened.entry.mode = (node.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
        opened.attributes = node.attributes;
        // The name after links: for kPackage leading to kElsewhere it is kElsewhere, which is
        // where a followed replacement has to put its file.
        opened.final_path = at;
        return opened;
    }

    // Looks at the entry under the name and not at its target, so a link counts as a file even if
    // it leads to a folder or nowhere.
    bool ListedAsFile(const std::wstring& name) const override
    {
        const auto found = nodes_.find(name);
        return found != nodes_.end() && found->second.kind != Node::Kind::Folder;
    }

    // The files opened with any rights, all links followed.
    const std::vector<std::wstring>& opened_with_rights() const { return opened_with_rights_; }

private:
    std::map<std::wstring, Node> nodes_;
    mutable std::vector<std::wstring> opened_with_rights_;
};

const std::wstring kPackage = L"C:\\banks\\music.bsb";
const std::wstring kElsewhere = L"C:\\shipped\\music.bsb";
const std::wstring kMine = L"C:\\users\\me\\mine.txt";

// Cuts each wide character to one char, which is right for ASCII names like the three above and
// would garble others.
std::string Narrow(const std::wstring& wide)
{
    return std::string(wide.begin(), wide.end());
}

// ---- What a name stands for -------------------------------------------------------

struct LookCase : NamedCase {
    std::string name;
    std::map<std::wstring, Node> nodes;
    Links links;
    EntryKind kind;
    std::uint64_t index = 0;  // the file index of what is seen
};

class Looks : public ::testing::TestWithParam<LookCase> {};

// The index is compared only for something that exists, as a missing name has none. A link leading
// nowhere or a loop must come back as Missing and not as a Failure, which nothing here catches.
TEST_P(Looks, SeeWhatTheNameStandsFor)
{
    const LookCase& c = GetParam();
    const Answers answers(c.nodes);

    const Entry seen = Seen(answers, kPackage, c.links, Narrow(kPackage));

    EXPECT_EQ(seen.kind, c.kind);
    if (c.kind != EntryKind::Missing) {
        EXPECT_EQ(seen.identity.file, c.index);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Looks,
    ::testing::Values(
        LookCase{.name = "APackage",
                 .nodes = {{kPackage, File(7)}},
                 .links = Links::Followed,
                 .kind = EntryKind::Regular,
                 .index = 7},
        // bankunpack reads a package that is a link to one, as on Linux.
        LookCase{.name = "ALinkToAPackageFollowed",
                 .nodes = {{kPackage, Link(kElsewhere)}, {kElsewhere, File(7)}},
                 .links = Links::Followed,
                 .kind = EntryKind::Regular,
                 .index = 7},
        LookCase{
            .name = "ALinkToALinkToAPackageFollowed",
            .nodes = {{kPackage, Link(kMine)}, {kMine, Link(kElsewhere)}, {kElsewhere, File(7)}},
            .links = Links::Followed,
            .kind = EntryKind::Regular,
            .index = 7},
        LookCase{.name = "ALinkToAPackageAsItIs",
                 .nodes = {{kPackage, Link(kElsewhere)}, {kElsewhere, File(7)}},
                 .links = Links::AsTheyAre,
                 .kind = EntryKind::Link,
                 .index = 900},
        LookCase{.name = "ALinkLeadingNowhereFollowed",
                 .nodes = {{kPackage, Link(kElsewhere)}},
                 .links = Links::Followed,
                 .kind = EntryKind::Missing},
        LookCase{.name = "ALinkLeadingNowhereAsItIs",
                 .nodes = {{kPackage, Link(kElsewhere)}},
                 .links = Links::AsTheyAre,
                 .kind = EntryKind::Link,
                 .index = 900},
        LookCase{.name = "ALoopOfLinks",
                 .nodes = {{kPackage, Link(kElsewhere)}, {kElsewhere, Link(kPackage)}},
                 .links = Links::Followed,
                 .kind = EntryKind::Missing},
        LookCase{.name = "AFolder",
                 .nodes = {{kPackage, Folder(3)}},
                 .links = Links::Followed,
                 .kind = EntryKind::Folder,
                 .index = 3},
        LookCase{
            .name = "Nothing", .nodes = {}, .links = Links::Followed, .kind = EntryKind::Missing}),
    CaseName());

// ---- Where a replaced file goes, and what is refused ---------------------------------

constexpr DWORD kAllButDeletion = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A holder with this sharing refuses no right, so the one thing that can still conflict is the
// sharing the new open offers.
constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A row either sets `refused` or gives `target`, with `had_earlier` where something stood at the
// name. The last two aren't looked at when the call was refused.
struct ReplaceCase : NamedCase {
    std::string name;
    std::map<std::wstring, Node> nodes;
    ReplacementRules rules;
    // The failure that refuses it, or where the new file goes and whether
    // an earlier file stood at the name.
    std::optional<FailureKind> refused;
    std::wstring target;
    bool had_earlier = false;
    // A file that must never be opened with any rights.
    std::wstring untouched;
};

class Replacements : public ::testing::TestWithParam<ReplaceCase> {};

// StartReplacing either returns a start or throws a Failure, so just one of the two optionals is
// filled. Comparing `refused` therefore also catches a call that should have failed and didn't.
TEST_P(Replacements, GoWhereTheRulesSay)
{
    const ReplaceCase& c = GetParam();
    const Answers answers(c.nodes);

    std::optional<ReplacementStart> start;
    std::optional<FailureKind> refused;
    try {
        start = StartReplacing(answers, kPackage, Narrow(kPackage), c.rules);
    } catch (const Failure& failure) {
        refused = failure.kind();
        // The failure must name the path that was asked for, even where the trouble lies with the
        // file a link leads to.
        EXPECT_EQ(failure.path(), Narrow(kPackage));
    }

    EXPECT_EQ(refused, c.refused);
    if (start) {
        EXPECT_EQ(Narrow(start->target), Narrow(c.target));
        EXPECT_EQ(start->had_earlier, c.had_earlier);
    }
    // Runs for refused calls too: a refusal must not have opened the untouched file on its way.
    for (const std::wstring& opened : answers.opened_with_rights())
        EXPECT_NE(Narrow(opened), Narrow(c.untouched)) << "what the link leads to was opened";
}

// bankpack's packages: links followed, a file there replaced.
const ReplacementRules kPackages{};
// bankunpack's banks with --force, and without.
const ReplacementRules kBanksForced{.follow_links = false};
const ReplacementRules kBanks{.follow_links = false, .may_replace = false};

// The same nodes give different outcomes by the rules. A link at kPackage leading to kMine gives
// target kPackage with kBanksForced, where the link itself is the earlier file, and FileError with
// kBanks. In the two `keep` rows the identity {1, 7} is that of File(7), met once under its own
// name and once through a link.
INSTANTIATE_TEST_SUITE_P(
    Table, Replacements,
    ::testing::Values(
        ReplaceCase{.name = "NothingThere", .rules = kPackages, .target = kPackage},
        ReplaceCase{.name = "AnEarlierPackage",
                    .nodes = {{kPackage, File(7)}},
                    .rules = kPackages,
                    .target = kPackage,
                    .had_earlier = true},
        // The link stays, and the package it leads to is replaced where it
        // lies.
        ReplaceCase{.name = "ALinkAtThePackageIsFollowed",
                    .nodes = {{kPackage, Link(kElsewhere)}, {kElsewhere, File(7)}},
                    .rules = kPackages,
                    .target = kElsewhere,
                    .had_earlier = true},
        ReplaceCase{
            .name = "ALinkToALinkAtThePackageIsFollowed",
            .nodes = {{kPackage, Link(kMine)}, {kMine, Link(kElsewhere)}, {kElsewhere, File(7)}},
            .rules = kPackages,
            .target = kElsewhere,
            .had_earlier = true},
        ReplaceCase{
            .name = "ALinkAtThePackageToAReadOnlyFile",
            .nodes = {{kPackage, Link(kElsewhere)}, {kElsewhere, File(7, FILE_ATTRIBUTE_READONLY)}},
            .rules = kPackages,
            .refused = FailureKind::AccessDenied},
        ReplaceCase{.name = "ALinkAtThePackageToAFolder",
                    .nodes = {{kPackage, Link(kElsewhere, true)}, {kElsewhere, Folder(3)}},
                    .rules = kPackages,
                    .refused = FailureKind::AccessDenied},
        ReplaceCase{.name = "ALinkAtThePackageToAFileSharingAllButDeletion",
                    .nodes = {{kPackage, Link(kElsewhere)},
                              {kElsewhere,
                               File(7, FILE_ATTRIBUTE_ARCHIVE, {{GENERIC_READ, kAllButDeletion}})}},
                    .rules = kPackages,
                    .refused = FailureKind::FileInUse},
        // The bank's name is replaced itself: the file a link there leads
        // to is never opened, let alone written.
        ReplaceCase{.name = "ALinkAtTheBankIsTakenAsItIs",
                    .nodes = {{kPackage, Link(kMine)}, {kMine, File(5)}},
                    .rules = kBanksForced,
                    .target = kPackage,
                    .had_earlier = true,
                    .untouched = kMine},
        ReplaceCase{.name = "ALinkAtTheBankToAReadOnlyFileIsTakenAsItIs",
                    .nodes = {{kPackage, Link(kMine)}, {kMine, File(5, FILE_ATTRIBUTE_READONLY)}},
                    .rules = kBanksForced,
                    .target = kPackage,
                    .had_earlier = true,
                    .untouched = kMine},
        ReplaceCase{.name = "ALinkAtTheBankWithoutForce",
                    .nodes = {{kPackage, Link(kMine)}, {kMine, File(5)}},
                    .rules = kBanks,
                    .refused = FailureKind::FileError,
                    .untouched = kMine},
        ReplaceCase{.name = "AnEarlierBankWithoutForce",
                    .nodes = {{kPackage, File(5)}},
                    .rules = kBanks,
                    .refused = FailureKind::FileError},
        // Another program holds the file in a way the rename would be
        // refused: in use before any work.
        ReplaceCase{.name = "AReaderSharingAllButDeletion",
                    .nodes = {{kPackage,
                               File(7, FILE_ATTRIBUTE_ARCHIVE, {{GENERIC_READ, kAllButDeletion}})}},
                    .rules = kPackages,
                    .refused = FailureKind::FileInUse},
        ReplaceCase{.name = "AWriterSharingAllButDeletion",
                    .nodes = {{kPackage, File(7, FILE_ATTRIBUTE_ARCHIVE,
                                              {{GENERIC_READ | GENERIC_WRITE, kAllButDeletion}})}},
                    .rules = kPackages,
                    .refused = FailureKind::FileInUse},
        ReplaceCase{
            .name = "AReaderSharingAll",
            .nodes = {{kPackage, File(7, FILE_ATTRIBUTE_ARCHIVE, {{GENERIC_READ, kAnySharing}})}},
            .rules = kPackages,
            .refused = FailureKind::FileInUse},
        ReplaceCase{.name = "AReadOnlyPackage",
                    .nodes = {{kPackage, File(7, FILE_ATTRIBUTE_READONLY)}},
                    .rules = kPackages,
                    .refused = FailureKind::AccessDenied},
        ReplaceCase{.name = "AFolder",
                    .nodes = {{kPackage, Folder(3)}},
                    .rules = kPackages,
                    .refused = FailureKind::AccessDenied},
        ReplaceCase{.name = "ASourceOfTheRun",
                    .nodes = {{kPackage, File(7)}},
                    .rules = {.keep = {{1, 7}}},
                    .refused = FailureKind::AccessDenied},
        ReplaceCase{.name = "ALinkToASourceOfTheRun",
                    .nodes = {{kPackage, Link(kElsewhere)}, {kElsewhere, File(7)}},
                    .rules = {.keep = {{1, 7}}},
                    .refused = FailureKind::AccessDenied}),
    CaseName());

}  // namespace
}  // namespace bankpack::platform::win32
