/*
 * Works out the list of packages a run is to process. FilesOfRun expands wildcards and judges the
 * resulting names, and without --recursive that list is the result. With it, the list is emptied
 * and a Search refills it, writing through a reference into the RunFiles that is returned. One
 * Search serves all the arguments, so what it met under one is not taken again under the next.
 */
#include "bankunpack/run_files.h"

#include <algorithm>

#include "rules/path_rules.h"
#include "rules/wildcard_rules.h"

namespace bankpack {

namespace {

bool Seen(const std::vector<FileIdentity>& seen, const FileIdentity& identity)
{
    return std::find(seen.begin(), seen.end(), identity) != seen.end();
}

class Search {
public:
    Search(const platform::FileSystem& files, RunFiles& run) : files_(files), run_(run) {}

    // A package named: taken as given, once.
    void Named(const std::string& package)
    {
        // Following links makes a link and its target count as one file. Whatever is not a regular
        // file is still added, unrecorded, so that its own step can report it as missing or not a
        // file.
        const Entry entry = files_.Look(package, Links::Followed);
        if (entry.kind == EntryKind::Regular) {
            if (Seen(seen_files_, entry.identity)) return;
            seen_files_.push_back(entry.identity);
        }
        run_.command.files.push_back(package);
    }

    void Folder(const std::string& folder, const FileIdentity& identity)
    {
        // Recorded before the listing, so a folder reached twice is neither searched nor reported
        // as unlistable a second time.
        if (Seen(seen_folders_, identity)) return;
        seen_folders_.push_back(identity);
        auto names = files_.NamesIn(folder);
        if (!names) {
            run_.unlistable.push_back(folder);
            return;
        }
        // The system lists a folder in no order of its own: the same tree
        // gives the same lines everywhere.
        std::sort(names->begin(), names->end());
        std::vector<std::pair<std::string, FileIdentity>> subfolders;
        // Names below a folder are joined as the folder was written.
        const std::size_t last = folder.find_last_of("/\\");
        // The last separator decides: "a/b\c" is extended with a backslash.
        const char separator = last != std::string::npos ? folder[last] : platform::PathSeparator();
        for (const std::string& name : *names) {
            const std::string path = JoinPath(folder, name, separator);
            const Entry entry = files_.Look(path, Links::AsTheyAre);
            if (entry.kind == EntryKind::Folder) {
                subfolders.emplace_back(path, entry.identity);
            } else if (entry.kind == EntryKind::Regular && PackageKindOf(name) &&
                       !Seen(seen_files_, entry.identity)) {
                seen_files_.push_back(entry.identity);
                run_.command.files.push_back(path);
            }
        }
        for (const auto& [path, subfolder] : subfolders) Folder(path, subfolder);
    }

private:
    const platform::FileSystem& files_;
    RunFiles& run_;
    std::vector<FileIdentity> seen_files_;
    std::vector<FileIdentity> seen_folders_;
};

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args,
                                         const platform::FileSystem& files)
{
    std::vector<std::string> expanded;
    for (const std::string& arg : args) {
        if (!HasWildcard(arg)) {
            expanded.push_back(arg);
            continue;
        }
        const std::string_view folder = FolderPart(arg);
        // For "*.bsb" the folder part is empty: the current folder is listed, yet the names come
        // back without "./" in front.
        const auto names = files.NamesIn(folder.empty() ? "." : std::string(folder));
        // A folder that cannot be listed counts as one without a match, so the pattern itself is
        // kept.
        const std::vector<std::string> matching =
            names ? Matching(*names, FinalComponent(arg)) : std::vector<std::string>();
        if (matching.empty()) expanded.push_back(arg);
        for (const std::string& name : matching) expanded.push_back(std::string(folder) + name);
    }
    return expanded;
}

RunFiles FilesOfRun(const UnpackCommand& command, const platform::FileSystem& files,
                    bool expand_wildcards)
{
    RunFiles run{.command = command, .unlistable = {}};
    if (expand_wildcards) {
        run.command.files = ExpandWildcards(command.files, files);
        // A pattern such as "*" can bring in names of other kinds, so the expanded list is judged
        // afresh.
        run.command = CheckPackageNames(run.command);
        if (run.command.action == UnpackAction::UsageError) return run;
    }
    if (!command.recursive) return run;

    const std::vector<std::string> args = std::move(run.command.files);
    // A moved-from vector has unspecified contents, and the list must be empty before the Search
    // appends to it.
    run.command.files.clear();
    Search search(files, run);
    // Every argument is judged before any folder is searched: a usage error
    // processes nothing.
    for (const std::string& arg : args) {
        // A missing file with a package's extension passes here and is reported later; a folder
        // passes whatever its name.
        if (files.Look(arg, Links::Followed).kind != EntryKind::Folder && !PackageKindOf(arg)) {
            run.command = NeitherPackageNorFolder(arg);
            return run;
        }
    }
    for (const std::string& arg : args) {
        const Entry entry = files.Look(arg, Links::Followed);
        if (entry.kind == EntryKind::Folder) {
            search.Folder(arg, entry.identity);
        } else {
            search.Named(arg);
        }
    }
    return run;
}

}  // namespace bankpack
