#include "support/memory_files.h"

#include <deque>
#include <vector>

#include "rules/path_rules.h"

namespace bankpack::test {

namespace {

// Both separators, as the programs' own path rules take them.
std::deque<std::string> Components(std::string_view path)
{
    std::deque<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

}  // namespace

MemoryFiles::Node& MemoryFiles::Put(const std::string& path, Entry entry)
{
    const std::string key = ignore_case_ ? LowerAscii(path) : path;
    Node& node = nodes_[*Resolve(key, false, false)];
    node = Node{entry};
    return node;
}

MemoryFiles& MemoryFiles::Add(const std::string& path, EntryKind kind)
{
    Put(path, {.kind = kind, .identity = {1, next_file_++}, .size = 100});
    return *this;
}

MemoryFiles& MemoryFiles::AddMadeUp(const std::string& path)
{
    Put(path,
        {.kind = EntryKind::Regular, .identity = {2, next_file_++}, .size = 4096, .made_up = true});
    return *this;
}

MemoryFiles& MemoryFiles::AddLink(const std::string& path, const std::string& target, bool planted)
{
    Node& node = Put(path, {.kind = EntryKind::Link, .identity = {1, next_file_++}});
    node.target = target;
    node.planted = planted;
    return *this;
}

MemoryFiles& MemoryFiles::AddHardLink(const std::string& path, const std::string& existing)
{
    const Node* file = Find(*Resolve(existing, false, false));
    Put(path, file->entry);
    return *this;
}

const MemoryFiles::Node* MemoryFiles::Find(const std::string& key) const
{
    const auto found = nodes_.find(key);
    return found != nodes_.end() ? &found->second : nullptr;
}

std::optional<std::string> MemoryFiles::Resolve(std::string_view path, bool follow_last,
                                                bool honour_planted) const
{
    std::deque<std::string> left = Components(ignore_case_ ? LowerAscii(path) : std::string(path));
    std::vector<std::string> resolved;
    for (int links = 0; !left.empty();) {
        const std::string part = left.front();
        left.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!resolved.empty()) resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        const Node* node = Find(Join(resolved));
        if (node == nullptr || node->entry.kind != EntryKind::Link ||
            (left.empty() && !follow_last))
            continue;
        if ((honour_planted && node->planted) || ++links > 40) return std::nullopt;
        resolved.pop_back();
        std::deque<std::string> target =
            Components(ignore_case_ ? LowerAscii(node->target) : node->target);
        left.insert(left.begin(), target.begin(), target.end());
    }
    return Join(resolved);
}

Entry MemoryFiles::Look(std::string_view path, Links links) const
{
    if (!CouldNameAFile(path)) return {};
    const auto key = Resolve(path, links == Links::Followed, false);
    const Node* node = key ? Find(*key) : nullptr;
    return node != nullptr ? node->entry : Entry{};
}

std::optional<Destination> MemoryFiles::DestinationOf(std::string_view path, Links last) const
{
    const auto key = Resolve(path, last == Links::Followed, true);
    if (!key) return std::nullopt;
    const Node* node = Find(*key);
    return Destination{.place = *key, .entry = node != nullptr ? node->entry : Entry{}};
}

std::string MemoryFiles::FullPath(std::string_view path) const
{
    return "/memory/" + std::string(path);
}

}  // namespace bankpack::test
