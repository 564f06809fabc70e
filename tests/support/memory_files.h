#pragma once

// Files held in memory, for running the programs' rules and drivers without
// a file system, the same on every system: entries by path, each with an
// owner, links as text walked one component at a time as the system's file
// layer walks them (every link judged by the same rule, MayFollowLink),
// names as POSIX or Windows compares and splits them, and the bytes of
// regular files, which the drivers read and replace as they would on disk.
// The contract table (file_system_contract_test) holds them to the
// system's own answers.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "platform/platform.h"
#include "rules/file_rules.h"
#include "support/bytes.h"

namespace bankpack::test {

// The users of files held in memory: who runs the program, and someone
// else.
inline constexpr std::uint32_t kMemoryRunner = 1000;
inline constexpr std::uint32_t kMemoryOtherUser = 1001;

// How names are compared and split.
enum class NameStyle {
    Posix,  // as given, and only '/' separates them
    // In any case, and '\' separates them too; "." and ".." are taken out of
    // a path before it is walked, as Windows does, and a file written
    // through a path lands where the path names, its folders there or not.
    Windows,
};

// The names of the system the tests run on, for the drivers, which join the
// paths they find with its separator.
#ifdef _WIN32
inline constexpr NameStyle kSystemNames = NameStyle::Windows;
#else
inline constexpr NameStyle kSystemNames = NameStyle::Posix;
#endif

class MemoryFiles final : public platform::FileSystem {
public:
    explicit MemoryFiles(NameStyle names = kSystemNames, std::uint32_t runner = kMemoryRunner)
        : names_(names), runner_(runner)
    {
    }

    // A file of `kind` at `path`, with an identity of its own, the runner's.
    // The folders on the way are made where missing, as `mkdir -p` would.
    MemoryFiles& Add(const std::string& path, EntryKind kind = EntryKind::Regular);
    // A regular file that the kernel makes up as it is read.
    MemoryFiles& AddMadeUp(const std::string& path);
    // A symbolic link at `path` that leads to `target` (relative to its
    // folder), the runner's.
    MemoryFiles& AddLink(const std::string& path, const std::string& target);
    // A second name of the file at `existing`.
    MemoryFiles& AddHardLink(const std::string& path, const std::string& existing);

    // A regular file at `path` that holds `bytes`.
    MemoryFiles& AddFile(const std::string& path, Bytes bytes);
    // The entry at `path` (a link itself, not what it leads to) belongs to
    // `owner`.
    MemoryFiles& Own(const std::string& path, std::uint32_t owner);
    // Nobody may write the file at `path` (no write bit for anyone).
    MemoryFiles& ReadOnly(const std::string& path);
    // Another program holds the file at `path` (a lock, a share mode).
    MemoryFiles& Hold(const std::string& path);
    // The folder at `path` cannot be listed (no read right).
    MemoryFiles& MakeUnlistable(const std::string& path);
    // The bytes of the regular file `path` leads to; none where there is none.
    std::optional<Bytes> Contents(const std::string& path) const;
    // Every path that names an entry, links as they are.
    std::vector<std::string> Names() const;
    // How many bytes have been read of the file `path` leads to, in all.
    std::uint64_t BytesRead(const std::string& path) const;

    Entry Look(std::string_view path, Links links) const override;
    std::optional<Destination> DestinationOf(std::string_view path, Links last) const override;
    Refusal RefusalAt(std::string_view path, const ReplacementRules& rules) const override;
    std::string FullPath(std::string_view path) const override;
    Runner RunningAs() const override { return {runner_}; }

    std::unique_ptr<platform::SharedReadFile> OpenShared(const std::string& path,
                                                         platform::FileKinds kinds) const override;
    std::unique_ptr<platform::SpoolFile> MakeSpool(const std::string& beside,
                                                   std::string source_full_path) const override;
    std::unique_ptr<platform::FileReplacement> Replace(const std::string& path,
                                                       ReplacementRules rules) const override;
    std::optional<std::vector<std::string>> NamesIn(const std::string& path) const override;

private:
    struct Node {
        Entry entry;
        std::string target;  // a link's
        std::string name;    // as it was made, in its own case
    };

    // Where a walk along a path ends.
    struct Walked {
        std::string key;                 // the entry named, or the folder it stands in
        bool names_a_folder = false;     // the path ends in ".", ".." or nothing: the key's folder
        std::optional<Failure> failure;  // the walk could not go on, and why
    };
    // Walks `path` as the system does: every folder on the way must be
    // one, the last link followed where `follow_last`, at most 40 links.
    // Where `judge_links`, each link is judged by MayFollowLink once what
    // it leads to is known, as the file layer does on the way to a file it
    // reads or replaces; otherwise (a look at a name) every link is taken.
    Walked Walk(std::string_view path, bool follow_last, bool judge_links) const;
    // A walk that ended at a name: its key, or the failure a file layer
    // reports for `path`.
    std::string KeyForFile(std::string_view path, bool follow_last) const;
    // The entry at `key` ("" is the top folder), Missing where none.
    Entry EntryAt(const std::string& key) const;
    const Node* Find(const std::string& key) const;
    Node& Put(const std::string& path, Entry entry);
    std::string Key(std::string_view name) const;
    // `path` as the system takes it before walking it: as given on POSIX,
    // its "." and ".." taken out on Windows.
    std::string AsTaken(std::string_view path) const;

    class Replacement;
    friend class Replacement;

    NameStyle names_;
    std::uint32_t runner_;
    std::vector<std::string> unlistable_;  // keys of folders
    // The programs see a file system as const, as they see the system's;
    // its files change all the same.
    mutable std::map<std::string, Node> nodes_;
    mutable std::map<std::uint64_t, Bytes> contents_;  // a regular file's, by its identity
    mutable std::map<std::uint64_t, std::atomic<std::uint64_t>> bytes_read_;  // by its identity
    mutable std::uint64_t next_file_ = 1;
};

}  // namespace bankpack::test
