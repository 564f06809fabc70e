// The POSIX file system as the programs see it: names looked at, and files
// read, spooled and replaced. Each concern has a file of its own: what the
// system reports (facts), the walk along a path (walk), holding what
// stands at a name (hold), temporary files (temporaries), reading
// (readers), replacing (replacement), and descriptors (fd).

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <memory>

#include "platform/facts_posix.h"
#include "platform/hold_posix.h"
#include "platform/platform.h"
#include "platform/readers_posix.h"
#include "platform/replacement_posix.h"
#include "platform/walk_posix.h"

namespace bankpack::platform {

namespace {

class SystemFileSystem final : public FileSystem {
public:
    Entry Look(std::string_view path, Links links) const override
    {
        if (!CouldNameAFile(path)) return {};
        const std::string name(path);
        struct stat st;
        const int looked =
            links == Links::Followed ? stat(name.c_str(), &st) : lstat(name.c_str(), &st);
        if (looked != 0) return {};
        Entry entry = posix::EntryOf(st);
        posix::AddFileSystemFacts(entry, name.c_str());
        return entry;
    }

    std::optional<Destination> DestinationOf(std::string_view path, Links last) const override
    {
        if (!CouldNameAFile(path)) return std::nullopt;
        try {
            // Found as a file being read or replaced finds it, so that all
            // see the same place.
            const std::string full_path(path);
            const posix::Place place = last == Links::Followed
                                           ? posix::FindFile(full_path, full_path)
                                           : posix::FindPlace(full_path, false, full_path);
            Destination destination;
            struct stat st;
            if (place.reached.get() >= 0) {
                // No name in a folder leads there: the file is its own place.
                if (fstat(place.reached.get(), &st) != 0) return std::nullopt;
                destination.place = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
                destination.entry = posix::EntryOf(st);
                posix::AddFileSystemFacts(destination.entry, place.reached.get());
                return destination;
            }
            if (fstat(place.folder.get(), &st) != 0) return std::nullopt;
            destination.place =
                std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + place.name;
            destination.folder = posix::FolderOf(st);
            if (fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                destination.entry = posix::EntryOf(st);
            return destination;
        } catch (const Failure&) {
            return std::nullopt;
        }
    }

    Refusal RefusalAt(std::string_view path, const ReplacementRules& rules) const override
    {
        if (!CouldNameAFile(path)) return Refusal::None;
        try {
            // Found and held as a file being replaced finds and holds it, so
            // that the rules see what they would see then.
            const std::string full_path(path);
            const posix::Place place = posix::FindPlace(full_path, rules.follow_links, full_path);
            const posix::Standing standing = posix::Hold(place.folder.get(), place.name, full_path);
            return ReplacementRefusal(standing.entry, standing.folder, posix::ThisRunner(), rules);
        } catch (const Failure&) {
            // A way that cannot be walked: the replacement itself fails on
            // it, with the failure it meets.
            return Refusal::None;
        }
    }

    Runner RunningAs() const override { return posix::ThisRunner(); }

    std::string FullPath(std::string_view path) const override { return platform::FullPath(path); }

    std::unique_ptr<SharedReadFile> OpenShared(const std::string& path,
                                               FileKinds kinds) const override
    {
        return std::make_unique<posix::PosixReadFile>(path, kinds);
    }

    std::unique_ptr<SpoolFile> MakeSpool(const std::string& beside,
                                         std::string source_full_path) const override
    {
        return std::make_unique<posix::PosixSpool>(beside, std::move(source_full_path));
    }

    std::unique_ptr<FileReplacement> Replace(const std::string& path,
                                             ReplacementRules rules) const override
    {
        return std::make_unique<posix::PosixReplacement>(path, std::move(rules));
    }

    std::optional<std::vector<std::string>> NamesIn(const std::string& path) const override
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
        if (!folder) return std::nullopt;
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = readdir(folder.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        // A folder whose listing broke off is no folder listed.
        if (errno != 0) return std::nullopt;
        return names;
    }
};

// Taken once: the folder may be removed or renamed while the run goes on.
const std::filesystem::path& StartFolder()
{
    static const std::filesystem::path start_folder = [] {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        return error ? std::filesystem::path() : current;
    }();
    return start_folder;
}

}  // namespace

const FileSystem& SystemFiles()
{
    static const SystemFileSystem files;
    return files;
}

void RememberStartFolder()
{
    StartFolder();
}

std::string FullPath(std::string_view path)
{
    const std::filesystem::path& start_folder = StartFolder();
    std::filesystem::path full(path);
    if (full.is_relative() && !start_folder.empty()) full = start_folder / full;
    return full.lexically_normal().string();
}

}  // namespace bankpack::platform
