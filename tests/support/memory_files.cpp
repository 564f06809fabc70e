/*
 * Keeps a tree of entries in one flat map and answers questions about paths by walking them. A key
 * is the resolved components joined with '/', without a leading one, in lower case under Windows
 * names; the empty key is the top folder, which has no node. Walk turns a path into such a key,
 * and EntryAt or Find reads the map with it. The methods that build the tree and those that merely
 * look take links unjudged, while those that ask about a file to read or replace have them judged.
 * Names with the same identity are one file, so changes of owner or mode go to all of them.
 */
#include "support/memory_files.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <vector>

#include "rules/path_rules.h"

namespace bankpack::test {

namespace {

// As many links as the system follows in one name.
constexpr int kMaxLinks = 40;

// What is left to walk: a component, or the end of a link's text, where
// what the link leads to is known (see walk_posix.cpp).
struct Step {
    std::string name;
    std::size_t given = 0;  // how much of the path as given leads up to it
    bool link_end = false;
    std::uint32_t link_owner = 0;
};

bool IsSeparator(char c, NameStyle names)
{
    return c == '/' || (names == NameStyle::Windows && c == '\\');
}

// Cuts "a/b/c" as given into a, b and c with 1, 3 and 5 as the lengths leading up to them. For a
// link's text, each step carries the length passed in instead.
std::deque<Step> Split(std::string_view text, NameStyle names, bool as_given, std::size_t given)
{
    std::deque<Step> steps;
    std::string part;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsSeparator(text[i], names)) {
            steps.push_back({part, as_given ? i : given});
            part.clear();
        } else {
            part += text[i];
        }
    }
    // Added even when empty: that is how a separator at the end, or an empty path, shows as a last
    // step without a name.
    steps.push_back({part, as_given ? text.size() : given});
    return steps;
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

std::string Under(const std::vector<std::string>& folder, const std::string& name)
{
    // In the top folder the name stands alone, so that keys never start with '/'.
    return folder.empty() ? name : Join(folder) + "/" + name;
}

}  // namespace

std::string MemoryFiles::Key(std::string_view name) const
{
    return names_ == NameStyle::Windows ? LowerAscii(name) : std::string(name);
}

std::string MemoryFiles::AsTaken(std::string_view path) const
{
    if (names_ != NameStyle::Windows) return std::string(path);
    std::vector<std::string> parts;
    for (const Step& step : Split(path, names_, false, 0)) {
        if (step.name.empty() || step.name == ".") continue;
        if (step.name != "..") {
            parts.push_back(step.name);
        } else if (!parts.empty()) {
            // A ".." at the top has nothing to take away and is dropped.
            parts.pop_back();
        }
    }
    std::string taken = Join(parts);
    // The separator at the end is kept, since it tells Walk that the path names a folder:
    // "a\.\b\..\c\" becomes "a/c/".
    if (!path.empty() && IsSeparator(path.back(), names_) && !taken.empty()) taken += '/';
    return taken;
}

MemoryFiles::Walked MemoryFiles::Walk(std::string_view given, bool follow_last,
                                      bool judge_links) const
{
    Walked walked;
    const std::string path = AsTaken(given);
    // Steps are cut from the key but their lengths are used on the path in its own case, so
    // folding must not change the length.
    std::deque<Step> left = Split(Key(path), names_, true, 0);
    // Counts names, not link ends, so the last name is known even while link ends wait behind it.
    // For a link l to "a/b", the count falls to 0 at l, rises to 2, and b is the last.
    auto names_left = static_cast<int>(left.size());
    std::vector<std::string> folder;  // where the walk is
    // The last name is kept apart from the folders because it may be missing or not be a folder.
    std::optional<std::string> named;
    const auto fail = [&](Failure failure) {
        walked.failure = std::move(failure);
        return walked;
    };
    for (int links = 0; !left.empty();) {
        const Step step = std::move(left.front());
        left.pop_front();
        if (step.link_end) {
            // The link's text has been walked by now, so the place reached is what the link leads
            // to. A refusal quotes the path as far as the link: "a/l" for a link l in "a/l/f".
            const Entry leads_to = EntryAt(named ? Under(folder, *named) : Join(folder));
            if (!MayFollowLink(step.link_owner, leads_to, {runner_}))
                return fail(
                    FileFailure(FailureKind::AccessDenied, FullPath(path.substr(0, step.given))));
            continue;
        }
        const bool last = --names_left == 0;
        const std::string& part = step.name;
        // Empty parts and "." on the way are skipped, so "a//b" and "a/./b" walk as "a/b". At the
        // end they name the folder reached, as ".." names the one above it.
        if (part.empty() || part == "." || (last && part == "..")) {
            if (!last) continue;
            // The path names a folder, not a file in it.
            if (part == ".." && !folder.empty()) folder.pop_back();
            walked.key = Join(folder);
            walked.names_a_folder = true;
            return walked;
        }
        if (part == "..") {
            // Goes up from where the walk is, not from the text: with l leading to "x/y", the
            // POSIX path "l/../f" ends at "x/f". At the top it stays there.
            if (!folder.empty()) folder.pop_back();
            continue;
        }
        const Node* node = Find(Under(folder, part));
        if (node != nullptr && node->entry.kind == EntryKind::Link && (!last || follow_last)) {
            // Counted over the whole walk, so a link that leads to itself fails at the 41st step
            // instead of looping.
            if (++links > kMaxLinks)
                return fail(FileFailure(FailureKind::FileError, FullPath(path),
                                        "Too many levels of symbolic links"));
            // Put in front first, so that the link's text, inserted before it below, is walked
            // before the link is judged.
            if (judge_links)
                left.push_front(
                    {.given = step.given, .link_end = true, .link_owner = node->entry.owner});
            const std::string target = Key(node->target);
            // A target that starts with a separator is walked from the top, any other from the
            // link's own folder, which is where the walk still stands.
            if (!target.empty() && IsSeparator(target.front(), names_)) folder.clear();
            std::deque<Step> text = Split(target, names_, false, step.given);
            names_left += static_cast<int>(text.size());
            left.insert(left.begin(), text.begin(), text.end());
            continue;
        }
        if (last) {
            named = part;
            continue;
        }
        if (node == nullptr || node->entry.kind != EntryKind::Folder)
            return fail(FileFailure(FailureKind::DirectoryNotFound, FullPath(path)));
        folder.push_back(part);
    }
    walked.key = named ? Under(folder, *named) : Join(folder);
    return walked;
}

std::string MemoryFiles::KeyForFile(std::string_view path, bool follow_last) const
{
    // The key that comes back may have no entry; callers find that out through EntryAt.
    Walked walked = Walk(path, follow_last, true);
    if (walked.failure) throw *walked.failure;
    // A path that names a folder fails as the system's open does (EISDIR).
    if (walked.names_a_folder) throw FileFailure(FailureKind::AccessDenied, FullPath(path));
    return walked.key;
}

Entry MemoryFiles::EntryAt(const std::string& key) const
{
    // Identity number 0 belongs to the top folder alone, as next_file_ starts at 1.
    if (key.empty())
        return {.kind = EntryKind::Folder, .identity = {1, 0}, .owner = runner_, .mode = 0777};
    const Node* node = Find(key);
    return node != nullptr ? node->entry : Entry{};
}

const MemoryFiles::Node* MemoryFiles::Find(const std::string& key) const
{
    const auto found = nodes_.find(key);
    return found != nodes_.end() ? &found->second : nullptr;
}

MemoryFiles::Node& MemoryFiles::Put(const std::string& path, Entry entry)
{
    // Whatever owner the entry came with is replaced, which is why AddHardLink sets it again
    // afterwards.
    entry.owner = runner_;
    // The folders on the way, where missing.
    const std::deque<Step> parts = Split(path, names_, true, 0);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // Shortest prefix first, as each folder must stand before the next is walked: for "a/b/f",
        // "a" and then "a/b". Links are followed, so a folder missing beyond one is made where it
        // leads. A failed walk is left to the last one below, which throws.
        const Walked walked = Walk(path.substr(0, parts[i].given), true, false);
        if (!walked.failure && !walked.names_a_folder && Find(walked.key) == nullptr)
            nodes_[walked.key] =
                Node{{.kind = EntryKind::Folder, .identity = {1, next_file_++}, .owner = runner_},
                     {},
                     std::string(FinalComponent(path.substr(0, parts[i].given)))};
    }
    // The last link is not followed, so adding at a link's path replaces the link itself.
    const Walked walked = Walk(path, false, false);
    if (walked.failure || walked.names_a_folder)
        throw std::invalid_argument("no entry can stand at " + path);
    Node& node = nodes_[walked.key];
    node = Node{entry, {}, std::string(FinalComponent(path))};
    return node;
}

MemoryFiles& MemoryFiles::Add(const std::string& path, EntryKind kind)
{
    // The size is 100 though no bytes are stored, so Contents gives nothing for such a file.
    Put(path, {.kind = kind, .identity = {1, next_file_++}, .size = 100});
    return *this;
}

MemoryFiles& MemoryFiles::AddMadeUp(const std::string& path)
{
    Put(path,
        {.kind = EntryKind::Regular, .identity = {2, next_file_++}, .size = 4096, .made_up = true});
    return *this;
}

MemoryFiles& MemoryFiles::AddLink(const std::string& path, const std::string& target)
{
    // Put clears the target, so it is set on the node it returns. It is kept as text and walked
    // each time, so what it names may be added later or never.
    Put(path, {.kind = EntryKind::Link, .identity = {1, next_file_++}}).target = target;
    return *this;
}

MemoryFiles& MemoryFiles::AddHardLink(const std::string& path, const std::string& existing)
{
    // The copied entry carries the identity, and through it the new name shares the bytes, owner
    // and mode.
    const Entry file = Look(existing, Links::AsTheyAre);
    Put(path, file).entry.owner = file.owner;
    return *this;
}

MemoryFiles& MemoryFiles::Own(const std::string& path, std::uint32_t owner)
{
    const std::string key = Walk(path, false, false).key;
    Node* node = &nodes_.at(key);
    node->entry.owner = owner;
    // Every name of the file is the same file.
    if (node->entry.kind != EntryKind::Link)
        for (auto& [other_key, other] : nodes_)
            if (other.entry.identity == node->entry.identity) other.entry.owner = owner;
    return *this;
}

MemoryFiles& MemoryFiles::ReadOnly(const std::string& path)
{
    // Follows links, unlike Own, and sets the mode on every name of the file found.
    const std::string key = Walk(path, true, false).key;
    const FileIdentity identity = nodes_.at(key).entry.identity;
    for (auto& [other_key, other] : nodes_)
        if (other.entry.identity == identity) other.entry.mode = 0444;
    return *this;
}

Entry MemoryFiles::Look(std::string_view path, Links links) const
{
    if (!CouldNameAFile(path)) return {};
    const Walked walked = Walk(path, links == Links::Followed, false);
    // A path that cannot be walked looks the same as one where nothing stands.
    if (walked.failure) return {};
    return EntryAt(walked.key);
}

std::optional<Destination> MemoryFiles::DestinationOf(std::string_view path, Links last) const
{
    if (!CouldNameAFile(path)) return std::nullopt;
    const Walked walked = Walk(path, last == Links::Followed, true);
    if (names_ == NameStyle::Windows) {
        // Where the path names, whatever stands on the way.
        if (!walked.failure) return Destination{walked.key, EntryAt(walked.key)};
        // A missing folder on the way still leaves a destination under Windows names: "New\f.txt"
        // gives the key "new/f.txt" with no entry. Other failures, such as a refused link, give
        // none.
        if (walked.failure->kind() != FailureKind::DirectoryNotFound) return std::nullopt;
        return Destination{Key(AsTaken(path)), Entry{}};
    }
    if (walked.failure || walked.names_a_folder) return std::nullopt;
    return Destination{walked.key, EntryAt(walked.key)};
}

Refusal MemoryFiles::RefusalAt(std::string_view path, const ReplacementRules& rules) const
{
    if (!CouldNameAFile(path)) return Refusal::None;
    const Walked walked = Walk(path, rules.follow_links, true);
    // No refusal is not a promise of success: for such paths Replace throws the failure itself.
    if (walked.failure || walked.names_a_folder) return Refusal::None;
    return ReplacementRefusal(EntryAt(walked.key), Folder{}, {runner_}, rules);
}

MemoryFiles& MemoryFiles::MakeUnlistable(const std::string& path)
{
    unlistable_.push_back(Walk(path, true, false).key);
    return *this;
}

std::optional<std::vector<std::string>> MemoryFiles::NamesIn(const std::string& path) const
{
    const Walked walked = Walk(path, true, false);
    if (walked.failure) return std::nullopt;
    const std::string& key = walked.key;
    if (EntryAt(key).kind != EntryKind::Folder) return std::nullopt;
    if (std::find(unlistable_.begin(), unlistable_.end(), key) != unlistable_.end())
        return std::nullopt;
    // The '/' at the end keeps "ab/c" out of the folder "a". Of what is left, a further '/' means
    // an entry deeper down, so "a/b" is listed and "a/b/c" is not.
    const std::string prefix = key.empty() ? "" : key + "/";
    std::vector<std::string> names;
    for (const auto& [name, node] : nodes_) {
        if (!name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(node.name);
    }
    // The system's order is no order: the programs must sort what they show.
    std::reverse(names.begin(), names.end());
    return names;
}

std::string MemoryFiles::FullPath(std::string_view path) const
{
    // Made from the text alone, in its own case: links are not resolved, nor is ".." under POSIX
    // names.
    return "/memory/" + AsTaken(path);
}

}  // namespace bankpack::test
