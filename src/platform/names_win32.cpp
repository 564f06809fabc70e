#include "platform/names_win32.h"

#include <functional>

#include "platform/errors_win32.h"
#include "platform/facts_win32.h"
#include "platform/system_errors.h"

namespace bankpack::platform::win32 {

namespace {

constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class SystemNameQuestions final : public NameQuestions {
public:
    DWORD Attributes(const std::wstring& name) const override
    {
        return GetFileAttributesW(name.c_str());
    }

    Opened Open(const std::wstring& name, DWORD access, DWORD share, DWORD flags) const override
    {
        Opened opened;
        opened.handle.reset(
            CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
        if (!opened.handle.valid()) {
            opened.error = GetLastError();
            return opened;
        }
        opened.entry = EntryOf(opened.handle.get());
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(opened.handle.get(), &info))
            opened.attributes = info.dwFileAttributes;
        opened.final_path = FinalPath(opened.handle.get());
        return opened;
    }

    bool ListedAsFile(const std::wstring& name) const override
    {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(name.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        FindClose(search);
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
};

}  // namespace

const NameQuestions& SystemNames()
{
    static const SystemNameQuestions names;
    return names;
}

Opened LookAt(const NameQuestions& system, const std::wstring& name, Links links)
{
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (links == Links::AsTheyAre ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return system.Open(name, 0, kAnySharing, flags);
}

Entry Seen(const NameQuestions& system, const std::wstring& name, Links links,
           const std::string& full_path)
{
    const Opened opened = LookAt(system, name, links);
    if (opened.ok()) return opened.entry;
    switch (opened.error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME: return {};
    default: break;
    }
    // A file another program holds without sharing still shows in its
    // folder's listing. Its identity cannot be asked for: it is told apart
    // by its full name.
    if (!system.ListedAsFile(name)) return {};
    Entry held;
    held.kind = EntryKind::Regular;
    held.identity = {~std::uint64_t{0}, std::hash<std::string>{}(PlaceText(Wide(full_path)))};
    return held;
}

Standing Hold(const NameQuestions& system, const std::wstring& name, const std::string& full_path)
{
    Standing standing;
    // The attribute is asked for itself: an administrator's write access may
    // pass over it where the file is kept on a POSIX file system.
    const DWORD attributes = system.Attributes(name);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        standing.entry.kind =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::Regular;
        standing.entry.mode = ModeOf(attributes);
        return standing;
    }
    // Opened as the rename will open it, for deletion, and for writing, with
    // no sharing: it fails as writing or renaming over it would. Deletion is
    // asked for itself, so that a program that shares reading and writing
    // but not deletion makes the file in use here, before any work, and not
    // at the rename.
    Opened opened = system.Open(name, GENERIC_WRITE | DELETE, 0, FILE_ATTRIBUTE_NORMAL);
    if (!opened.ok()) {
        if (opened.error == ERROR_FILE_NOT_FOUND) return standing;
        if (opened.error != ERROR_SHARING_VIOLATION && opened.error != ERROR_LOCK_VIOLATION)
            throw FileErrorFailure(opened.error, full_path);
        // Another program holds it, or this run does (a source): which file
        // it is can still be asked, with no rights.
        const Opened seen = LookAt(system, name, Links::Followed);
        if (seen.ok()) standing.entry = seen.entry;
        standing.entry.kind = EntryKind::Regular;
        standing.entry.in_use = true;
        return standing;
    }
    // What is held is what the rules apply to, through any link.
    standing.entry = opened.entry;
    standing.attributes = opened.attributes;
    standing.final_path = std::move(opened.final_path);
    standing.held = std::move(opened.handle);
    return standing;
}

void Refuse(const Entry& entry, const ReplacementRules& rules, const std::string& full_path)
{
    // Windows' folders keep no rules on other users' entries.
    const Refusal refusal = ReplacementRefusal(entry, Folder{}, Runner{}, rules);
    if (refusal != Refusal::None) throw RefusalFailure(refusal, full_path);
}

Standing StandingAt(const NameQuestions& system, const std::wstring& name,
                    const std::string& full_path, const ReplacementRules& rules)
{
    const DWORD attributes = system.Attributes(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        rules.follow_links)
        return Hold(system, name, full_path);
    // The link itself is replaced, seen as it is; what it leads to is
    // never opened.
    const Opened seen = LookAt(system, name, Links::AsTheyAre);
    if (!seen.ok()) throw FileErrorFailure(seen.error, full_path);
    Standing standing;
    standing.entry = seen.entry;
    standing.entry.kind = EntryKind::Link;
    return standing;
}

ReplacementStart StartReplacing(const NameQuestions& system, const std::wstring& name,
                                const std::string& full_path, const ReplacementRules& rules)
{
    // A rename replaces a file that is read-only or open in another program
    // without asking, so find out first whether it may be replaced.
    ReplacementStart start;
    start.earlier = StandingAt(system, name, full_path, rules);
    Refuse(start.earlier.entry, rules, full_path);
    start.had_earlier = start.earlier.entry.kind != EntryKind::Missing;
    // A name that is a link keeps its link (the file it leads to is
    // replaced, beside itself), unless the link itself is replaced.
    start.target = start.earlier.final_path.empty() || start.earlier.entry.kind == EntryKind::Link
                       ? Wide(full_path)
                       : start.earlier.final_path;
    return start;
}

}  // namespace bankpack::platform::win32
