#pragma once

// Files held in memory, for running the programs' rules and drivers without
// a file system, the same on every system: entries by path, links as text
// resolved one component at a time, names in any case where asked, and
// the bytes of regular files, which the drivers read and replace as they
// would on disk.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "rules/file_rules.h"
#include "support/bytes.h"

namespace bankpack::test {

class MemoryFiles final : public platform::FileSystem {
public:
    // `ignore_case`: names compare as Windows' do.
    explicit MemoryFiles(bool ignore_case = false) : ignore_case_(ignore_case) {}

    // A file of `kind` at `path`, with an identity of its own.
    MemoryFiles& Add(const std::string& path, EntryKind kind = EntryKind::Regular);
    // A regular file that the kernel makes up as it is read.
    MemoryFiles& AddMadeUp(const std::string& path);
    // A symbolic link at `path` that leads to `target` (relative to its
    // folder); `planted`: another user's in a shared folder, which a file
    // being replaced may not follow.
    MemoryFiles& AddLink(const std::string& path, const std::string& target, bool planted = false);
    // A second name of the file at `existing`.
    MemoryFiles& AddHardLink(const std::string& path, const std::string& existing);

    // A regular file at `path` that holds `bytes`.
    MemoryFiles& AddFile(const std::string& path, Bytes bytes);
    // Another program holds the file at `path` (a lock, a share mode).
    MemoryFiles& Hold(const std::string& path);
    // Nobody may write the file at `path`.
    MemoryFiles& MakeReadOnly(const std::string& path);
    // The bytes of the regular file `path` leads to; none where there is none.
    std::optional<Bytes> Contents(const std::string& path) const;
    // Every path that names an entry, links as they are.
    std::vector<std::string> Names() const;

    Entry Look(std::string_view path, Links links) const override;
    std::optional<Destination> DestinationOf(std::string_view path, Links last) const override;
    std::string FullPath(std::string_view path) const override;
    Runner RunningAs() const override { return {}; }

    std::unique_ptr<platform::SharedReadFile> OpenShared(const std::string& path,
                                                         platform::FileKinds kinds) const override;
    std::unique_ptr<platform::SpoolFile> MakeSpool(const std::string& beside,
                                                   std::string source_full_path) const override;
    std::unique_ptr<platform::FileReplacement> Replace(const std::string& path,
                                                       ReplacementRules rules) const override;
    void CommitPair(platform::FileReplacement& first,
                    platform::FileReplacement& second) const override;

private:
    struct Node {
        Entry entry;
        std::string target;  // a link's
        bool planted = false;
    };

    // The key of what `path` leads to, its links followed (the last one's
    // where `follow_last`); none for a loop, or for a planted link where
    // `honour_planted`.
    std::optional<std::string> Resolve(std::string_view path, bool follow_last,
                                       bool honour_planted) const;
    const Node* Find(const std::string& key) const;
    Node& Put(const std::string& path, Entry entry);

    class Replacement;
    friend class Replacement;

    bool ignore_case_;
    // The programs see a file system as const, as they see the system's;
    // its files change all the same.
    mutable std::map<std::string, Node> nodes_;
    mutable std::map<std::uint64_t, Bytes> contents_;  // a regular file's, by its identity
    mutable std::uint64_t next_file_ = 1;
};

}  // namespace bankpack::test
