#pragma once

// Files held in memory, for testing the programs' rules on names without a
// file system, the same on every system: entries by path, links as text
// resolved one component at a time, names in any case where asked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "rules/file_rules.h"

namespace bankpack::test {

class MemoryFiles final : public FileLookup {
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

    Entry Look(std::string_view path, Links links) const override;
    std::optional<Destination> DestinationOf(std::string_view path) const override;
    std::string FullPath(std::string_view path) const override;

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

    bool ignore_case_;
    std::map<std::string, Node> nodes_;
    std::uint64_t next_file_ = 1;
};

}  // namespace bankpack::test
