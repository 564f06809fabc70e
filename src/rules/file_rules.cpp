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
    case EntryKind::Missing: return Refusal::None;
    case EntryKind::Folder: return Refusal::IsAFolder;
    default: break;
    }
    if (!rules.may_replace) return Refusal::Exists;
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
    if ((entry.mode & kAnyWriteBit) == 0 || !entry.writable_by_runner) return Refusal::ReadOnly;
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

}  // namespace bankpack
