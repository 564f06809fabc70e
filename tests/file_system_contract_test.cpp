// The files held in memory (MemoryFiles) answer as the system's own: one
// scene built in a fresh folder on disk and in memory, the same probes put
// to both, the answers compared. A probe is a path, and what is asked of it
// is what the programs ask: what stands there (Look, links followed or as
// they are, and which file of the scene that is), where a file written
// through it lands (DestinationOf: none, or which entry, and which probes
// land in one place), whether it opens to be read and what it gives, and
// what replacing it does (refused, and as what, or what the scene holds
// after). Links, other users' files and names POSIX alone allows stand
// only where the system has them: under Wine the rest still runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#endif

#include "failure.h"
#include "platform/platform.h"
#include "support/bytes.h"
#include "support/memory_files.h"

namespace bankpack::test {
namespace {

namespace fs = std::filesystem;

// What a part of the scene or a probe needs of the system.
enum class Needs {
    Nothing,
    Posix,       // links, FIFOs, names with '\' in them, a walk that is no text's
    OtherUsers,  // files and links of another user: POSIX, run as root
};

enum class Kind { File, Folder, Link, Fifo };

struct Thing {
    std::string path;
    Kind kind = Kind::File;
    std::string target;   // a link's text
    bool others = false;  // another user's
    bool read_only = false;
    bool held = false;  // another program holds it
    Needs needs = Needs::Nothing;
};

#ifdef _WIN32
constexpr std::uint32_t kRunner = 0;  // Windows reports no owners
#else
const std::uint32_t kRunner = static_cast<std::uint32_t>(geteuid());
#endif
constexpr std::uint32_t kOther = 4242;

bool Available(Needs needs)
{
#ifdef _WIN32
    return needs == Needs::Nothing;
#else
    return needs != Needs::OtherUsers || geteuid() == 0;
#endif
}

Bytes ContentsOf(const std::string& path)
{
    return TextBytes("the file " + path);
}

const Bytes kWritten = TextBytes("written through the probe");

const std::vector<Thing> kScene = {
    {.path = "dir", .kind = Kind::Folder},
    {.path = "dir/inner"},
    {.path = "dir/sub", .kind = Kind::Folder},
    {.path = "file"},
    {.path = "readonly", .read_only = true},
    {.path = "held", .held = true},
    {.path = "fifo", .kind = Kind::Fifo, .needs = Needs::Posix},
    {.path = "back\\slash", .needs = Needs::Posix},
    {.path = "tofile", .kind = Kind::Link, .target = "dir/inner", .needs = Needs::Posix},
    {.path = "todir", .kind = Kind::Link, .target = "dir", .needs = Needs::Posix},
    {.path = "deep", .kind = Kind::Link, .target = "dir/sub", .needs = Needs::Posix},
    {.path = "nothing", .kind = Kind::Link, .target = "dir/none", .needs = Needs::Posix},
    {.path = "loop", .kind = Kind::Link, .target = "loop", .needs = Needs::Posix},
    {.path = "chain", .kind = Kind::Link, .target = "tofile", .needs = Needs::Posix},
    {.path = "dir/up", .kind = Kind::Link, .target = "../file", .needs = Needs::Posix},
    {.path = "tofifo", .kind = Kind::Link, .target = "fifo", .needs = Needs::Posix},
    // Another user's folder, with a file of theirs and one of the runner's.
    {.path = "their", .kind = Kind::Folder, .others = true, .needs = Needs::OtherUsers},
    {.path = "their/x", .others = true, .needs = Needs::OtherUsers},
    {.path = "their/runners", .needs = Needs::OtherUsers},
    // Their links: to their own, to the runner's, to nothing yet.
    {.path = "theirs",
     .kind = Kind::Link,
     .target = "their/x",
     .others = true,
     .needs = Needs::OtherUsers},
    {.path = "stolen",
     .kind = Kind::Link,
     .target = "file",
     .others = true,
     .needs = Needs::OtherUsers},
    {.path = "planted",
     .kind = Kind::Link,
     .target = "their/none",
     .others = true,
     .needs = Needs::OtherUsers},
    {.path = "theirdir",
     .kind = Kind::Link,
     .target = "their",
     .others = true,
     .needs = Needs::OtherUsers},
    {.path = "badway",
     .kind = Kind::Link,
     .target = "dir",
     .others = true,
     .needs = Needs::OtherUsers},
    {.path = "theirchain",
     .kind = Kind::Link,
     .target = "theirs",
     .others = true,
     .needs = Needs::OtherUsers},
    {.path = "throughtheirs",
     .kind = Kind::Link,
     .target = "theirdir/x",
     .needs = Needs::OtherUsers},
    {.path = "mixed", .kind = Kind::Link, .target = "stolen", .needs = Needs::OtherUsers},
};

struct Probe {
    std::string path;
    Needs needs = Needs::Nothing;
};

const std::vector<Probe> kProbes = {
    {"file"},
    {"dir"},
    {"dir/inner"},
    {"missing"},
    {"dir/missing"},
    // On the way: a missing folder, a file, a name in another case, the
    // other separator.
    {"missing/x"},
    {"file/x"},
    {"Dir/Inner"},
    {"FILE"},
    {"dir\\inner"},
    {"dir/../file"},
    {"dir/./inner"},
    {"./file"},
    {"dir//inner"},
    {"."},
    {"dir/."},
    {"dir/.."},
    {"dir/"},
    {"readonly"},
    {"held"},
    // POSIX walks "..": after a file, or a folder that is not there, there
    // is nothing to go back from. Windows takes it out of the path first.
    {"file/.."},
    {"missing/../file"},
    {"back\\slash", Needs::Posix},
    {"fifo", Needs::Posix},
    {"tofile", Needs::Posix},
    {"todir", Needs::Posix},
    {"todir/inner", Needs::Posix},
    {"todir/missing", Needs::Posix},
    // ".." goes back from where a link led, not from its name.
    {"deep/../inner", Needs::Posix},
    {"nothing", Needs::Posix},
    {"loop", Needs::Posix},
    {"chain", Needs::Posix},
    {"dir/up", Needs::Posix},
    {"tofile/x", Needs::Posix},
    {"tofifo", Needs::Posix},
    {"theirs", Needs::OtherUsers},
    {"stolen", Needs::OtherUsers},
    {"planted", Needs::OtherUsers},
    {"theirdir/x", Needs::OtherUsers},
    {"theirdir/runners", Needs::OtherUsers},
    {"theirdir/new", Needs::OtherUsers},
    {"badway/inner", Needs::OtherUsers},
    {"theirchain", Needs::OtherUsers},
    {"throughtheirs", Needs::OtherUsers},
    {"mixed", Needs::OtherUsers},
};

std::string KindText(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Missing: return "missing";
    case EntryKind::Regular: return "file";
    case EntryKind::Folder: return "folder";
    case EntryKind::Link: return "link";
    case EntryKind::Fifo: return "fifo";
    case EntryKind::Device: return "device";
    case EntryKind::Socket: return "socket";
    case EntryKind::MessageQueue: return "message queue";
    case EntryKind::Namespace: return "namespace";
    case EntryKind::Other: return "other";
    }
    return "?";
}

std::string KindText(FailureKind kind)
{
    return std::string(KindName(kind));
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The scene as one system has it.
class Side {
public:
    virtual ~Side() = default;
    virtual const platform::FileSystem& files() const = 0;
    // A probe's path as given to this system.
    virtual std::string PathOf(const std::string& probe) const = 0;
    // A full path this system reports, as a probe's path.
    virtual std::string ProbeOf(const std::string& full_path) const = 0;
    // What stands at a path of the scene, its link not followed, and what
    // a regular file holds, found without the file layer under test.
    virtual std::string StateOf(const std::string& path) const = 0;
};

std::string Slashed(std::string path)
{
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// ---- On disk ----------------------------------------------------------------------

class DiskSide final : public Side {
public:
    DiskSide()
    {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("bankpack-contract-" + std::to_string(random()));
        fs::create_directory(root_);
        root_ = fs::canonical(root_);
        for (const Thing& thing : kScene)
            if (Available(thing.needs)) Make(thing);
    }
    ~DiskSide() override
    {
#ifdef _WIN32
        for (const HANDLE handle : held_) CloseHandle(handle);
#endif
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
            if (!entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add,
                                ignored);
        fs::remove_all(root_, ignored);
    }

    const platform::FileSystem& files() const override
    {
        return platform::SystemFiles();
    }
    std::string PathOf(const std::string& probe) const override
    {
        return root_.string() + "/" + probe;
    }
    std::string ProbeOf(const std::string& full_path) const override
    {
        const std::string root = Slashed(root_.string());
        const std::string path = Slashed(full_path);
        if (path == root || path == root + "/") return ".";
        if (path.rfind(root + "/", 0) == 0) return path.substr(root.size() + 1);
        return "outside: " + path;
    }
    std::string StateOf(const std::string& path) const override
    {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(root_ / path, error);
        switch (status.type()) {
        case fs::file_type::not_found: return "missing";
        case fs::file_type::directory: return "folder";
        case fs::file_type::symlink: return "link";
        case fs::file_type::fifo: return "fifo";
        case fs::file_type::regular: return "file " + Text(ReadFile(root_ / path));
        default: return "other";
        }
    }

private:
    static Bytes ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void Make(const Thing& thing)
    {
        const fs::path path = root_ / thing.path;
        switch (thing.kind) {
        case Kind::Folder: fs::create_directory(path); break;
        case Kind::File: {
            const Bytes bytes = ContentsOf(thing.path);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            break;
        }
        case Kind::Link: fs::create_symlink(thing.target, path); break;
        case Kind::Fifo:
#ifndef _WIN32
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
#endif
            break;
        }
#ifndef _WIN32
        if (thing.others) {
            ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
        }
#endif
        if (thing.read_only)
            fs::permissions(
                path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        if (thing.held) Hold(path);
    }

    // Another program holds the file: a lock every reader and writer asks
    // for, or a share mode that lets others read it but not keep it from
    // being written, nor remove it.
    void Hold(const fs::path& path)
    {
#ifdef _WIN32
        const HANDLE handle =
            CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        held_.push_back(handle);
#else
        ASSERT_TRUE(locks_.Take(path, LOCK_EX));
#endif
    }

    fs::path root_;
#ifdef _WIN32
    std::vector<HANDLE> held_;
#else
    HeldLocks locks_;
#endif
};

// ---- In memory ---------------------------------------------------------------------

class MemorySide final : public Side {
public:
    MemorySide()
#ifdef _WIN32
        : files_(NameStyle::Windows, kRunner)
#else
        : files_(NameStyle::Posix, kRunner)
#endif
    {
        for (const Thing& thing : kScene) {
            if (!Available(thing.needs)) continue;
            switch (thing.kind) {
            case Kind::Folder: files_.Add(thing.path, EntryKind::Folder); break;
            case Kind::File: files_.AddFile(thing.path, ContentsOf(thing.path)); break;
            case Kind::Link: files_.AddLink(thing.path, thing.target); break;
            case Kind::Fifo: files_.Add(thing.path, EntryKind::Fifo); break;
            }
            if (thing.others) files_.Own(thing.path, kOther);
            if (thing.read_only) files_.ReadOnly(thing.path);
            if (thing.held) files_.Hold(thing.path);
        }
    }

    const platform::FileSystem& files() const override
    {
        return files_;
    }
    std::string PathOf(const std::string& probe) const override
    {
        return probe;
    }
    std::string ProbeOf(const std::string& full_path) const override
    {
        const std::string path = Slashed(fs::path(full_path).lexically_normal().generic_string());
        if (path == "/memory" || path == "/memory/") return ".";
        if (path.rfind("/memory/", 0) == 0) return path.substr(8);
        return "outside: " + path;
    }
    std::string StateOf(const std::string& path) const override
    {
        const Entry entry = files_.Look(path, Links::AsTheyAre);
        if (entry.kind != EntryKind::Regular) return KindText(entry.kind);
        return "file " + Text(files_.Contents(path).value_or(Bytes{}));
    }

private:
    MemoryFiles files_;
};

// ---- The probes --------------------------------------------------------------------

// Which part of the scene the entry is: the first path of the scene (or the
// top folder, ".") that is the same file.
std::string WhichFile(const Side& side, const Entry& entry)
{
    if (entry.kind == EntryKind::Missing) return "missing";
    std::vector<std::string> candidates = {"."};
    for (const Thing& thing : kScene)
        if (Available(thing.needs)) candidates.push_back(thing.path);
    for (const std::string& candidate : candidates) {
        const Entry there = side.files().Look(side.PathOf(candidate), Links::AsTheyAre);
        if (there.kind != EntryKind::Missing && there.identity == entry.identity)
            return KindText(entry.kind) + " " + candidate;
    }
    return KindText(entry.kind) + " outside the scene";
}

std::string FailureText(const Side& side, const Failure& failure)
{
    return KindText(failure.kind()) + " " + side.ProbeOf(failure.path());
}

// What a probe's path is on one system, but what replacing it does.
std::vector<std::string> Looks(const Side& side, const std::vector<Probe>& probes)
{
    std::vector<std::string> answers;
    std::vector<std::string> places;  // of the probes that have one, in order
    for (const Probe& probe : probes) {
        const std::string path = side.PathOf(probe.path);
        std::string answer =
            "look: " + WhichFile(side, side.files().Look(path, Links::Followed)) +
            "; as it is: " + WhichFile(side, side.files().Look(path, Links::AsTheyAre));
        const auto destination = side.files().DestinationOf(path);
        if (!destination) {
            answer += "; no destination";
        } else {
            // The same place as the first probe that has it.
            std::size_t same = 0;
            while (same < places.size() && places[same] != destination->place) ++same;
            if (same == places.size()) places.push_back(destination->place);
            answer += "; destination " + std::to_string(same) + ": " +
                      WhichFile(side, destination->entry);
        }
        try {
            const auto file = side.files().OpenShared(path, platform::FileKinds::RegularOnly);
            Bytes bytes(4096);
            bytes.resize(file->Read(bytes));
            answer += "; reads " + Text(bytes);
        } catch (const Failure& failure) {
            answer += "; read refused: " + FailureText(side, failure);
        }
        answers.push_back(answer);
    }
    return answers;
}

// What replacing the probe's path by `rules` does on a fresh scene: the
// refusal, or what every name of the scene holds afterwards and what the
// probe reads back.
std::string Replacing(const std::function<std::unique_ptr<Side>()>& make, const Probe& probe,
                      const ReplacementRules& rules)
{
    const std::unique_ptr<Side> side = make();
    const std::string path = side->PathOf(probe.path);
    std::string answer;
    try {
        const auto replacement = side->files().Replace(path, rules);
        replacement->Write(kWritten);
        replacement->Commit();
        answer = "replaced";
    } catch (const Failure& failure) {
        return "refused: " + FailureText(*side, failure);
    }
    try {
        const auto file = side->files().OpenShared(path, platform::FileKinds::RegularOnly);
        Bytes bytes(4096);
        bytes.resize(file->Read(bytes));
        answer += "; reads back " + Text(bytes);
    } catch (const Failure& failure) {
        answer += "; read back refused: " + FailureText(*side, failure);
    }
    for (const Thing& thing : kScene)
        if (Available(thing.needs))
            answer += "\n  " + thing.path + ": " + side->StateOf(thing.path);
    answer += "\n  " + probe.path + ": " + side->StateOf(probe.path);
    return answer;
}

std::vector<Probe> AvailableProbes()
{
    std::vector<Probe> probes;
    for (const Probe& probe : kProbes)
        if (Available(probe.needs)) probes.push_back(probe);
    return probes;
}

TEST(FileSystemContract, LooksAreTheSystems)
{
    const std::vector<Probe> probes = AvailableProbes();
    const DiskSide disk;
    if (::testing::Test::HasFatalFailure()) return;
    const MemorySide memory;

    const std::vector<std::string> on_disk = Looks(disk, probes);
    const std::vector<std::string> in_memory = Looks(memory, probes);

    for (std::size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(in_memory[i], on_disk[i]) << "probe " << probes[i].path;
}

class Replacements : public ::testing::TestWithParam<bool> {};

TEST_P(Replacements, AreTheSystems)
{
    const ReplacementRules rules = {.follow_links = GetParam(), .may_replace = true};
    for (const Probe& probe : AvailableProbes()) {
        const std::string on_disk =
            Replacing([] { return std::make_unique<DiskSide>(); }, probe, rules);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string in_memory =
            Replacing([] { return std::make_unique<MemorySide>(); }, probe, rules);
        EXPECT_EQ(in_memory, on_disk) << "probe " << probe.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, Replacements, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("Followed") : std::string("Replaced");
});

}  // namespace
}  // namespace bankpack::test
