#include "rules/file_rules.h"

#include <algorithm>

namespace bankpack {

namespace {

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kAnyWriteBit = 0222;

// In a folder with the sticky bit (a shared folder such as /tmp), only the
// owner of an entry, the owner of the folder and root may remove or rename
// it, and so replace it.
bool SharedFolderKeeps(const Entry& entry, const Folder& folder, const Runner& runner)
{
    return folder.sticky && runner.user != kRoot && runner.user != entry.owner &&
           runner.user != folder.owner;
}

}  // namespace

Refusal ReplacementRefusal(const Entry& entry, const Folder& folder, const Runner& runner,
                           const ReplacementRules& rules)
{
    switch (entry.kind) {
    case EntryKind::Missing: break;
    case EntryKind::Folder: return Refusal::IsAFolder;
    default:
        if (!rules.may_replace) return Refusal::Exists;
        break;
    }
    // The new file could be made there, but never take its name, and what
    // a run made could never go again: refused before any work.
    if (folder.unchangeable) return Refusal::ReadOnly;
    if (entry.kind == EntryKind::Missing) return Refusal::None;
    if (entry.kind == EntryKind::Link) {
        // Only the link goes; what it leads to is never opened. A link found
        // where links were followed came since, and leads somewhere nobody
        // looked at.
        if (rules.follow_links) return Refusal::NotAFile;
        return SharedFolderKeeps(entry, folder, runner) ? Refusal::SharedFolder : Refusal::None;
    }
    // A rename would replace a device or a FIFO without asking, and a
    // program reading from it would be left without it.
    if (entry.kind != EntryKind::Regular) return Refusal::NotAFile;
    // A file to keep is refused as what it is, whoever holds it: the run
    // itself holds its sources, which would otherwise call them in use.
    if (std::find(rules.keep.begin(), rules.keep.end(), entry.identity) != rules.keep.end())
        return Refusal::Kept;
    if (entry.in_use) return Refusal::InUse;
    // Root may write any file, but one that nobody may write is still meant
    // to stay as it is, as Windows keeps a read-only file even from an
    // administrator. Any write bit will do: the owner's, the group's or
    // everyone's.
    if ((entry.mode & kAnyWriteBit) == 0 || !entry.writable_by_runner || entry.unchangeable)
        return Refusal::ReadOnly;
    if (SharedFolderKeeps(entry, folder, runner)) return Refusal::SharedFolder;
    return Refusal::None;
}

FailureKind FailureKindOf(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Exists: return FailureKind::FileError;
    case Refusal::InUse: return FailureKind::FileInUse;
    case Refusal::None:
    case Refusal::IsAFolder:
    case Refusal::NotAFile:
    case Refusal::Kept:
    case Refusal::ReadOnly:
    case Refusal::SharedFolder:
    case Refusal::LinkNotFollowed: break;
    }
    return FailureKind::AccessDenied;
}

bool MayFollowLink(std::uint32_t link_owner, const Entry& leads_to, const Runner& runner)
{
    if (link_owner == runner.user || link_owner == kRoot) return true;
    return leads_to.kind != EntryKind::Missing && leads_to.owner == link_owner;
}

bool NamesAFile(const Entry& entry)
{
    return entry.kind != EntryKind::Missing && entry.kind != EntryKind::Folder;
}

PackageStanding JudgePackage(const Entry& followed)
{
    if (followed.kind == EntryKind::Missing) return PackageStanding::Missing;
    if (followed.kind != EntryKind::Regular || followed.made_up) return PackageStanding::NotAFile;
    return PackageStanding::Readable;
}

bool SizeKnownUpFront(const Entry& source)
{
    // A regular file that says it is empty may still be one the kernel
    // makes up as it is read, on a file system not known for it.
    return source.kind == EntryKind::Regular && !source.made_up && source.size > 0;
}

bool IsAbandonedTemporary(std::string_view candidate, std::string_view name, NameUnits units,
                          const Entry& entry, const Runner& runner)
{
    return IsTempNameFor(candidate, name, units) && entry.kind == EntryKind::Regular &&
           entry.owner == runner.user && !entry.in_use;
}

Leftover JudgeLeftover(std::string_view candidate, std::string_view name, NameUnits units,
                       std::uint64_t volume, const Entry& entry, const Entry& at_name)
{
    const std::optional<ExchangePair> pair = ExchangeNameOf(candidate, name, units);
    if (!pair || entry.kind == EntryKind::Missing) return Leftover::Keep;
    const FileIdentity new_file{volume, pair->new_file};
    const FileIdentity earlier{volume, pair->earlier};
    const bool new_at_name = at_name.kind != EntryKind::Missing && at_name.identity == new_file;
    // A live run holds both files: the one under the name, and its new file
    // wherever that stands.
    if (entry.in_use || (new_at_name && at_name.in_use)) return Leftover::Keep;
    // Under such a name only these two may go: a name of them, not their
    // data, where someone made another (a hard link keeps it).
    if (entry.identity == new_file || entry.identity == earlier) return Leftover::Remove;
    // Anything else took the name and was traded out; it goes back where
    // the killed run's file still holds its name, and otherwise stays.
    return new_at_name ? Leftover::PutBack : Leftover::Keep;
}

bool IsOneOf(const Entry& entry, const std::vector<FileIdentity>& files)
{
    return entry.kind != EntryKind::Missing &&
           std::find(files.begin(), files.end(), entry.identity) != files.end();
}

bool SameDestination(const Destination& a, const Destination& b)
{
    return a.place == b.place ||
           (a.entry.kind != EntryKind::Missing && b.entry.kind != EntryKind::Missing &&
            a.entry.identity == b.entry.identity);
}

}  // namespace bankpack
