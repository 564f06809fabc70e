// The files of MemoryFiles as the drivers use them: read, spooled and
// replaced, with the same rules and the same failures as on disk.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "failure.h"
#include "rules/path_rules.h"
#include "support/memory_files.h"

namespace bankpack::test {

namespace {

// The failure a refusal is on disk: its kind from the rules, and the
// system's words where the kind quotes them.
Failure RefusalFailure(Refusal refusal, const std::string& full_path)
{
    // The words go along for Exists alone; every other refusal passes an empty text and leaves its
    // kind to speak for it.
    return FileFailure(FailureKindOf(refusal), full_path,
                       refusal == Refusal::Exists ? "File exists" : "");
}

// Bytes read from the start, once or again.
class BytesReader {
public:
    // Keeps a pointer to the vector itself, not to its data, so bytes appended later are seen and
    // a reallocation does no harm. The vector must outlive the reader.
    explicit BytesReader(const Bytes* bytes) : bytes_(bytes) {}
    std::size_t Read(std::span<std::uint8_t> into)
    {
        // The position never passes the end, so the subtraction cannot wrap. Ten bytes read four
        // at a time give 4, 4, 2 and then 0, which is how a caller sees the end.
        const std::size_t got = std::min(into.size(), bytes_->size() - at_);
        // An empty vector may have a null data pointer, which memcpy must not be given even for no
        // bytes.
        if (got > 0) std::memcpy(into.data(), bytes_->data() + at_, got);
        at_ += got;
        return got;
    }
    void Rewind() { at_ = 0; }

private:
    const Bytes* bytes_;
    std::size_t at_ = 0;
};

// Owns a copy of the bytes and facts taken when it was opened, so a replacement placed meanwhile
// does not change what this reader sees. The counter belongs to the MemoryFiles, which must
// therefore outlive the open file.
class SharedFile final : public platform::SharedReadFile {
public:
    SharedFile(Bytes bytes, Entry facts, std::string full_path, std::atomic<std::uint64_t>& read)
        : bytes_(std::move(bytes)),
          reader_(&bytes_),
          facts_(facts),
          full_path_(std::move(full_path)),
          read_(read)
    {
    }

    std::optional<Version> VersionNow() const override
    {
        if (facts_.kind != EntryKind::Regular) return std::nullopt;
        // The version is the length and a fixed 0. As the bytes are the file's own copy, it stays
        // the same for as long as the file is open.
        return Version{bytes_.size(), 0};
    }
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        // A folder opens, but gives nothing to read (EISDIR).
        if (facts_.kind == EntryKind::Folder)
            throw FileFailure(FailureKind::AccessDenied, full_path_);
        const std::size_t got = reader_.Read(into);
        // The counter is shared by all opens of the same file, and bytes read again after a Rewind
        // count again.
        read_ += got;
        return got;
    }
    // Later parts of a package read at once, each where it likes.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        if (facts_.kind == EntryKind::Folder)
            throw FileFailure(FailureKind::AccessDenied, full_path_);
        // An offset at or past the end reads nothing, and returning here keeps the subtraction
        // below from wrapping. Of ten bytes, four asked for at offset 8 give two. The position of
        // Read is neither used nor moved, so parts may be read in any order.
        if (offset >= bytes_.size()) return 0;
        const std::size_t got =
            std::min(into.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(into.data(), bytes_.data() + offset, got);
        read_ += got;
        return got;
    }
    void Rewind() override { reader_.Rewind(); }
    const std::string& full_path() const override { return full_path_; }
    const Entry& facts() const override { return facts_; }

private:
    Bytes bytes_;
    BytesReader reader_;
    Entry facts_;
    std::string full_path_;
    std::atomic<std::uint64_t>& read_;
};

class Spool final : public platform::SpoolFile {
public:
    // The reader has a position of its own, apart from where Write appends, so the first Read
    // after writing starts at the first byte without a Rewind.
    explicit Spool(std::string source_full_path)
        : reader_(&bytes_), source_full_path_(std::move(source_full_path))
    {
    }

    void Write(std::span<const std::uint8_t> bytes) override
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::optional<Version> VersionNow() const override { return Version{bytes_.size(), 0}; }
    std::size_t Read(std::span<std::uint8_t> into) override { return reader_.Read(into); }
    void Rewind() override { reader_.Rewind(); }
    const std::string& full_path() const override { return source_full_path_; }

private:
    Bytes bytes_;
    BytesReader reader_;
    std::string source_full_path_;
};

}  // namespace

// The new file in memory until it is placed at its key, what stood there
// kept until it settles.
class MemoryFiles::Replacement final : public platform::FileReplacement {
public:
    // Members are set in the order they are declared, so the full path must be made from path_,
    // after it; the parameter has been moved from by then.
    Replacement(const MemoryFiles& files, std::string path, std::string key, ReplacementRules rules)
        : files_(files),
          path_(std::move(path)),
          full_path_(files.FullPath(path_)),
          key_(std::move(key)),
          rules_(std::move(rules))
    {
    }

    void Write(std::span<const std::uint8_t> bytes) override
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    // Memory has no power to lose.
    void Flush() override {}
    void Place() override
    {
        // What stands there now meets the rules, whether or not it came
        // since the start.
        const Node* standing = files_.Find(key_);
        // Replace asked the same question at the start. It is asked again because an entry may
        // have come, gone or changed while the bytes were written. An empty Entry means that
        // nothing stands there.
        const Refusal refusal = ReplacementRefusal(standing != nullptr ? standing->entry : Entry{},
                                                   Folder{}, {files_.runner_}, rules_);
        if (refusal != Refusal::None) throw RefusalFailure(refusal, full_path_);
        // A copy, because the node it points to is overwritten below and Undo needs the old one
        // whole.
        if (standing != nullptr) earlier_ = *standing;
        // A fresh identity makes this a new file: other hard links of the old one keep its
        // identity, and so its bytes. The old bytes stay in contents_, which lets Undo restore the
        // node alone.
        const FileIdentity identity{1, files_.next_file_++};
        files_.contents_[identity.file] = bytes_;
        // The new file keeps the owner and rights of the file it replaces.
        Entry made{.kind = EntryKind::Regular,
                   .identity = identity,
                   .size = bytes_.size(),
                   .owner = files_.runner_};
        if (standing != nullptr && standing->entry.kind == EntryKind::Regular) {
            made.owner = standing->entry.owner;
            made.mode = standing->entry.mode;
        }
        // A name keeps the case it was made in, as Windows keeps it.
        files_.nodes_[key_] = Node{
            made, {}, standing != nullptr ? standing->name : std::string(FinalComponent(path_))};
        placed_ = true;
    }
    // Forgetting that the file was placed is what makes it final: an Undo after this returns at
    // once.
    void Settle() noexcept override { placed_ = false; }
    // Does nothing before Place, after Settle or a second time. Otherwise the old node returns
    // with its old identity, which leads to the old bytes again, or the name goes away if nothing
    // stood there.
    void Undo() noexcept override
    {
        if (!placed_) return;
        placed_ = false;
        if (earlier_) {
            files_.nodes_[key_] = *earlier_;
        } else {
            files_.nodes_.erase(key_);
        }
    }
    const std::string& path() const override { return path_; }

private:
    // Const, yet Place and Undo change the maps through it, which are mutable. The MemoryFiles
    // must outlive the replacement.
    const MemoryFiles& files_;
    std::string path_;
    std::string full_path_;
    std::string key_;
    ReplacementRules rules_;
    Bytes bytes_;
    std::optional<Node> earlier_;
    bool placed_ = false;
};

MemoryFiles& MemoryFiles::AddFile(const std::string& path, Bytes bytes)
{
    const FileIdentity identity{1, next_file_++};
    // The size has to be read before the bytes are moved away below.
    Put(path, {.kind = EntryKind::Regular, .identity = identity, .size = bytes.size()});
    contents_[identity.file] = std::move(bytes);
    return *this;
}

MemoryFiles& MemoryFiles::Hold(const std::string& path)
{
    // Links are followed to the entry that is marked, and at() throws where none stands.
    // OpenShared then fails with FileInUse.
    nodes_.at(Walk(path, true, false).key).entry.in_use = true;
    return *this;
}

std::optional<Bytes> MemoryFiles::Contents(const std::string& path) const
{
    const Entry entry = Look(path, Links::Followed);
    const auto found = contents_.find(entry.identity.file);
    // A missing path or a folder gives nothing, and so does a regular file made by Add, which has
    // a size but no bytes stored.
    if (entry.kind != EntryKind::Regular || found == contents_.end()) return std::nullopt;
    return found->second;
}

std::uint64_t MemoryFiles::BytesRead(const std::string& path) const
{
    // Counted by identity, so hard links share one count, and a replaced file starts again from 0.
    const auto found = bytes_read_.find(Look(path, Links::Followed).identity.file);
    return found != bytes_read_.end() ? found->second.load() : 0;
}

std::vector<std::string> MemoryFiles::Names() const
{
    std::vector<std::string> names;
    // The keys come in the map's sorted order, in lower case under Windows names.
    for (const auto& [key, node] : nodes_) names.push_back(key);
    return names;
}

std::unique_ptr<platform::SharedReadFile> MemoryFiles::OpenShared(const std::string& path,
                                                                  platform::FileKinds kinds) const
{
    const std::string full_path = FullPath(path);
    // Reached as the file layer reaches a file, every link judged.
    const Entry entry = EntryAt(KeyForFile(path, true));
    // The order of the checks decides which failure is reported: a missing file is FileNotFound,
    // not a wrong kind, and a wrong kind is AccessDenied even while the entry is held.
    if (entry.kind == EntryKind::Missing) throw FileFailure(FailureKind::FileNotFound, full_path);
    if (kinds == platform::FileKinds::RegularOnly &&
        JudgePackage(entry) != PackageStanding::Readable)
        throw FileFailure(FailureKind::AccessDenied, full_path);
    if (entry.in_use) throw FileFailure(FailureKind::FileInUse, full_path);
    const auto found = contents_.find(entry.identity.file);
    // A folder let through by the kinds opens with no bytes and fails at its first read. The
    // counter is made at 0 on the first open, and a map never moves its values, so the reference
    // stays good.
    return std::make_unique<SharedFile>(found != contents_.end() ? found->second : Bytes{}, entry,
                                        full_path, bytes_read_[entry.identity.file]);
}

std::unique_ptr<platform::SpoolFile> MemoryFiles::MakeSpool(const std::string&,
                                                            std::string source_full_path) const
{
    // Spooled bytes stay in memory, so the folder to put them beside is not needed.
    return std::make_unique<Spool>(std::move(source_full_path));
}

std::unique_ptr<platform::FileReplacement> MemoryFiles::Replace(const std::string& path,
                                                                ReplacementRules rules) const
{
    const std::string full_path = FullPath(path);
    const std::string key = KeyForFile(path, rules.follow_links);
    // Refusing here spares the caller writing bytes that could not be placed. The key is settled
    // now too: Place uses it without walking the links again.
    const Refusal refusal = ReplacementRefusal(EntryAt(key), Folder{}, {runner_}, rules);
    if (refusal != Refusal::None) throw RefusalFailure(refusal, full_path);
    return std::make_unique<Replacement>(*this, path, key, std::move(rules));
}

}  // namespace bankpack::test
