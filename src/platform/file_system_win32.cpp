// The Windows file system as the programs see it: names looked at, and
// files read, spooled and replaced. Each concern has a file of its own:
// what the system reports (facts), the questions about a name and what is
// decided from their answers (names), temporary files (temporaries),
// reading (readers), replacing (replacement), and handles (handle).

#include <windows.h>

#include <memory>

#include "platform/errors_win32.h"
#include "platform/facts_win32.h"
#include "platform/handle_win32.h"
#include "platform/names_win32.h"
#include "platform/platform.h"
#include "platform/readers_win32.h"
#include "platform/replacement_win32.h"

namespace bankpack::platform {

namespace {

using win32::Wide;

class SystemFileSystem final : public FileSystem {
public:
    Entry Look(std::string_view path, Links links) const override
    {
        if (!CouldNameAFile(path)) return {};
        const std::wstring wide = Wide(path);
        // A pattern names no file, whatever the listing would match.
        if (win32::FinalComponent(wide).find_first_of(L"*?") != std::wstring::npos) return {};
        return win32::Seen(win32::SystemNames(), wide, links, platform::FullPath(path));
    }

    std::optional<Destination> DestinationOf(std::string_view path, Links last) const override
    {
        if (!CouldNameAFile(path)) return std::nullopt;
        Destination destination;
        const win32::Opened file = win32::LookAt(win32::SystemNames(), Wide(path), last);
        std::wstring final_path = file.final_path;
        if (file.ok() && !final_path.empty()) {
            destination.entry = file.entry;
        } else {
            // Nothing there yet: the file would be made at the name itself.
            final_path = Wide(platform::FullPath(path));
        }
        destination.place = win32::PlaceText(final_path);
        return destination;
    }

    Refusal RefusalAt(std::string_view path, const ReplacementRules& rules) const override
    {
        if (!CouldNameAFile(path)) return Refusal::None;
        try {
            // Found and held as a file being replaced finds and holds it, so
            // that the rules see what they would see then.
            const win32::Standing standing = win32::StandingAt(win32::SystemNames(), Wide(path),
                                                               platform::FullPath(path), rules);
            return ReplacementRefusal(standing.entry, Folder{}, Runner{}, rules);
        } catch (const Failure&) {
            // A name that cannot be looked at: the replacement itself fails
            // on it, with the failure it meets.
            return Refusal::None;
        }
    }

    std::string FullPath(std::string_view path) const override { return platform::FullPath(path); }

    // Windows' folders keep no rules on other users' entries.
    Runner RunningAs() const override { return {}; }

    std::unique_ptr<SharedReadFile> OpenShared(const std::string& path,
                                               FileKinds kinds) const override
    {
        return std::make_unique<win32::Win32ReadFile>(path, kinds);
    }

    std::unique_ptr<SpoolFile> MakeSpool(const std::string& beside,
                                         std::string source_full_path) const override
    {
        return std::make_unique<win32::Win32Spool>(beside, std::move(source_full_path));
    }

    std::unique_ptr<FileReplacement> Replace(const std::string& path,
                                             ReplacementRules rules) const override
    {
        return std::make_unique<win32::Win32Replacement>(path, std::move(rules));
    }

    std::optional<std::vector<std::string>> NamesIn(const std::string& path) const override
    {
        std::wstring pattern = Wide(path);
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
            pattern.back() != L':')
            pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW found;
        const HANDLE search =
            FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) {
            // An empty folder lists nothing, not even an error of its own.
            if (GetLastError() == ERROR_FILE_NOT_FOUND && IsFolder(path))
                return std::vector<std::string>();
            return std::nullopt;
        }
        const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(search, FindClose);
        std::vector<std::string> names;
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(win32::Utf8(found.cFileName));
        } while (FindNextFileW(search, &found));
        if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
        return names;
    }

private:
    bool IsFolder(const std::string& path) const
    {
        return Look(path, Links::Followed).kind == EntryKind::Folder;
    }
};

}  // namespace

const FileSystem& SystemFiles()
{
    static const SystemFileSystem files;
    return files;
}

// Windows lets nobody remove or rename the current folder of a running
// program, so the system's own answer stays right for the whole run.
void RememberStartFolder() {}

std::string FullPath(std::string_view path)
{
    const std::wstring wide = Wide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // The name as given is still the best a message can show.
        if (length == 0) return std::string(path);
        if (length < full.size()) {
            full.resize(length);
            return win32::Utf8(full);
        }
        full.assign(length, L'\0');
    }
}

}  // namespace bankpack::platform
