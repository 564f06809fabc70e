#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "rules/path_rules.h"

// Every rule about which file may be read, replaced or removed, the same on
// every system and free of system calls. Each system's file layer gathers
// what the system reports about an entry (its kind, identity, owner, rights,
// the folder it stands in, whether another program holds it) and asks these
// rules, at the open and again when a file takes another's place, with the
// same function. The programs ask the same questions about names through
// FileLookup, which tests swap for files held in memory.

namespace bankpack {

// What tells one file from every other on the machine, whatever names lead
// to it: its device and inode on POSIX, its volume's serial number and its
// file index on Windows. Two names, links or hard links, of one file give
// the same identity.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class EntryKind {
    Missing,
    Regular,
    Folder,
    Link,
    Fifo,
    Device,
    Socket,
    // The kernel's handles on something that is no file, which only look
    // like regular files: a POSIX message queue (reading it gives a line
    // about the queue), a namespace (reading it fails).
    MessageQueue,
    Namespace,
    Other
};

// What the system reports about one entry of a folder.
struct Entry {
    EntryKind kind = EntryKind::Missing;
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint32_t owner = 0;  // the user ID on POSIX; 0 on Windows
    // The permission bits (07777). Windows reports 0444 for a file with the
    // read-only attribute and 0666 for one without.
    std::uint32_t mode = 0666;
    // Whether the user of this run may write it, as the system judges that
    // user's rights (root's included).
    bool writable_by_runner = true;
    // Whether it lies on a file system the kernel makes up as it is read
    // (/proc, /sys and their kin): its size says nothing of what a read
    // gives, and a read may wait for ever or take something away.
    bool made_up = false;
    // Whether another program holds it (a lock, a share mode): known only
    // where the file layer tried to hold it itself.
    bool in_use = false;
    // Whether the system keeps it from being changed whatever its rights
    // (chattr +i) or lets bytes only be added (chattr +a): neither may be
    // renamed over or removed, even by root. Known where the file layer
    // held it.
    bool unchangeable = false;
};

// The folder an entry stands in, as the rules on shared folders need it.
struct Folder {
    bool sticky = false;  // only the owners may remove or rename its entries
    std::uint32_t owner = 0;
    // Immutable, or append-only (chattr +i, +a): no entry of it may be
    // renamed or removed, even by root, so no file there can take another's
    // name, and a temporary file made there could never go again.
    bool unchangeable = false;
};

// Who runs the program: a user ID on POSIX (0 is root); 0 on Windows, whose
// folders have no such rules.
struct Runner {
    std::uint32_t user = 0;
};

// How a file written whole through a temporary file treats what stands at
// its name.
struct ReplacementRules {
    // A symbolic link at the name is followed, and the file it leads to is
    // replaced (the link stays); otherwise the link itself is replaced by
    // the new file, and what it leads to is never written.
    bool follow_links = true;
    // An existing file at the name may be replaced; otherwise one that is
    // there, or takes the name during the run, fails as existing.
    bool may_replace = true;
    // Files that must never be replaced, such as the run's own inputs.
    std::vector<FileIdentity> keep;
};

// Why a file may not be replaced. Each becomes a failure of its own kind
// (see FailureKindOf).
enum class Refusal {
    None,
    Exists,           // the rules replace nothing (FileError, "File exists")
    IsAFolder,        // AccessDenied
    NotAFile,         // a FIFO, a device, a socket, or a link that came where one was followed:
                      // AccessDenied
    InUse,            // another program holds it: FileInUse
    Kept,             // one of the files the rules keep: AccessDenied
    ReadOnly,         // nobody may write it, or this user may not: AccessDenied
    SharedFolder,     // another user's, in a folder with the sticky bit: AccessDenied
    LinkNotFollowed,  // a link on the way that may not be followed (see MayFollowLink):
                      // AccessDenied
};
// (An unchangeable file, or any name in an unchangeable folder, is refused
// as ReadOnly: nobody may write it there.)

// The kind of failure a refusal is reported as, on every system: what the
// user does about it (fix the rights, close the other program) decides.
// Each system adds only its own text, where the kind quotes one (Exists).
FailureKind FailureKindOf(Refusal refusal);

// Whether `entry`, standing at the name of a file about to be replaced by
// `rules` in `folder`, may be replaced by `runner`. A link at the name
// counts only where links are not followed: where they are, the file layer
// has followed them already, and a link found there came since.
Refusal ReplacementRefusal(const Entry& entry, const Folder& folder, const Runner& runner,
                           const ReplacementRules& rules);

// Whether `runner` may follow a symbolic link owned by `link_owner` that
// leads to `leads_to` (what its text finally names, its own links followed;
// Missing where nothing is there yet). Following a link must give its maker
// nothing they could not do themselves: the runner's own links and root's
// are followed, and anyone else's only where it leads to a file (or a
// folder) of that same user's. A link that leads to someone else's file
// would have the run read or replace what its maker may not; one that leads
// to nothing yet would have the run make a file where its maker could not.
// It holds for every link on the way, in every folder, not only the last
// and not only in shared ones.
bool MayFollowLink(std::uint32_t link_owner, const Entry& leads_to, const Runner& runner);

// Whether `entry`, with links followed, names a file a program may be
// started with: anything that exists but a folder.
bool NamesAFile(const Entry& entry);

// What a package named to be unpacked is.
enum class PackageStanding {
    Readable,  // a regular file: read it
    Missing,   // nothing there, or a link that leads nowhere
    NotAFile,  // a folder, a FIFO, a device, a socket, a message queue, a namespace, or a
               // file the kernel makes up
};
PackageStanding JudgePackage(const Entry& followed);

// Whether a source's size, known when it is opened, is what reading it
// gives, so that it can be streamed as it is read; otherwise it is read
// whole first. A pipe or a device has no size; a file the kernel makes up
// claims a size it does not keep (often 0 or 4096).
bool SizeKnownUpFront(const Entry& source);

// Whether `candidate`, an entry of the folder of the file named `name`, is
// provably what a run of these tools that wrote `name` left behind when it
// was killed: a temporary name of that file (see TempNameFor), a regular
// file of the user of this run, and held by no run any more. Never another
// user's file.
bool IsAbandonedTemporary(std::string_view candidate, std::string_view name, NameUnits units,
                          const Entry& entry, const Runner& runner);

// What becomes of `candidate`, an entry of the folder of the file named
// `name` on the device `volume`, where it is a name that a run gives a
// finished file before it trades names with the earlier one (see
// ExchangeNameFor). `entry` is what stands under it, `at_name` what stands
// at `name`, each with `in_use` where a run holds it: a live run holds its
// new file, and the earlier file it replaces, for as long as it lives.
enum class Leftover {
    Keep,     // not a killed run's, or a file that is no run's own: it stays
    Remove,   // the killed run's new file, or the earlier file it had replaced
    PutBack,  // a file that took the name and was traded out by a killed run,
              // whose new file still holds the name: the two trade back, and
              // the new file goes
};
Leftover JudgeLeftover(std::string_view candidate, std::string_view name, NameUnits units,
                       std::uint64_t volume, const Entry& entry, const Entry& at_name);

// Where the programs look at names: the system's file system, or in tests
// files held in memory. Nothing here opens a file or waits.
enum class Links { Followed, AsTheyAre };

// Where a file written through a path lands: the place (its folder and its
// name there, as a text that two paths share exactly when they lead to the
// same place), what stands there now, and the folder.
struct Destination {
    std::string place;
    Entry entry;
    Folder folder;
};

class FileLookup {
public:
    virtual ~FileLookup() = default;
    // What stands at `path`: the entry itself, or what its links finally
    // lead to. Missing for every path that names nothing or cannot be
    // looked up (and for one that cannot name a file, see CouldNameAFile).
    virtual Entry Look(std::string_view path, Links links) const = 0;
    // Where a file written through `path` lands, or the file read through
    // it stands, its links followed as the file layer follows them to read
    // or replace a file (see MayFollowLink), the last one too unless `last`
    // says otherwise, whether or not a file is there yet. None where that
    // cannot be told (a folder on the way missing, the path naming a
    // folder, a loop), or a link on the way may not be followed.
    virtual std::optional<Destination> DestinationOf(std::string_view path,
                                                     Links last = Links::Followed) const = 0;
    // What the rules (ReplacementRefusal) say of replacing the file at
    // `path` by `rules`, on what the file layer finds and holds there as it
    // would when it starts the replacement: asked before any work. None
    // where the way there cannot be walked (the replacement then fails on
    // its own).
    virtual Refusal RefusalAt(std::string_view path, const ReplacementRules& rules) const = 0;
    // `path` made absolute, for messages.
    virtual std::string FullPath(std::string_view path) const = 0;
    // Who runs the program.
    virtual Runner RunningAs() const = 0;
};

// ---- Questions the programs ask about names ------------------------------------

// Whether `entry` is one of `files`: a file of the run's own, whatever name
// leads to it.
bool IsOneOf(const Entry& entry, const std::vector<FileIdentity>& files);

// Whether two destinations are one: the same place, or the same file where
// both are there. Two files written to one would leave one.
bool SameDestination(const Destination& a, const Destination& b);

}  // namespace bankpack
