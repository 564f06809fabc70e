// The POSIX file layer: it gathers what the system reports about an entry,
// asks the rules of file_rules.h, and takes the steps that change what is
// on disk, each one atomic.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <utility>

#include "rules/file_rules.h"
#include "rules/path_rules.h"
#include "platform/platform.h"
#include "platform/signals_posix.h"
#include "platform/system_errors.h"

namespace bankpack::platform {

namespace {

// Closes a descriptor whose close result tells nothing (a file only read,
// a lock holder, a temporary file being abandoned).
void CloseQuietly(int fd)
{
    if (fd >= 0) close(fd);
}

// A descriptor owned until it is handed on.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { CloseQuietly(fd_); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    void reset(int fd) { CloseQuietly(std::exchange(fd_, fd)); }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// ---- What the system reports ---------------------------------------------------

Runner ThisRunner()
{
    return {static_cast<std::uint32_t>(geteuid())};
}

EntryKind KindOf(mode_t mode)
{
    if (S_ISREG(mode)) return EntryKind::Regular;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISFIFO(mode)) return EntryKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::Device;
    if (S_ISSOCK(mode)) return EntryKind::Socket;
    return EntryKind::Other;
}

FileIdentity IdentityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Entry EntryOf(const struct stat& st)
{
    Entry entry;
    entry.kind = KindOf(st.st_mode);
    entry.identity = IdentityOf(st);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.owner = static_cast<std::uint32_t>(st.st_uid);
    entry.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return entry;
}

Folder FolderOf(const struct stat& st)
{
    return {.sticky = (st.st_mode & S_ISVTX) != 0,
            .open_to_all = (st.st_mode & S_IWOTH) != 0,
            .owner = static_cast<std::uint32_t>(st.st_uid)};
}

Folder FolderFacts(int folder_fd)
{
    struct stat st;
    return fstat(folder_fd, &st) == 0 ? FolderOf(st) : Folder{};
}

#ifdef __linux__
// The file systems whose files the kernel makes up as they are read: their
// sizes are made up too, and reading some (/proc/kmsg) waits for the kernel
// and takes away what it reads.
bool IsMadeUpByKernel(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0xf97cff8c:  // selinuxfs
    case 0x43415d53:  // smackfs
    case 0x65735543:  // fusectl
    case 0x42494e4d:  // binfmt_misc
    case 0x6165676c:  // pstore
    case 0xde5e81e4:  // efivarfs
        return true;
    default: return false;
    }
}
#endif

bool MadeUpByKernel(int fd)
{
#ifdef __linux__
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && IsMadeUpByKernel(fs);
#else
    (void)fd;
    return false;
#endif
}

bool MadeUpByKernel(const char* path)
{
#ifdef __linux__
    struct statfs fs;
    return statfs(path, &fs) == 0 && IsMadeUpByKernel(fs);
#else
    (void)path;
    return false;
#endif
}

// ---- Names ---------------------------------------------------------------------

// As many links as the system itself follows in one name.
constexpr int kMaxLinks = 40;
// How often a fresh temporary name is tried before giving up.
constexpr int kNameAttempts = 100;

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A failure to make or name a file in `folder_fd`. A folder removed under
// the run fails such calls with errors that would otherwise blame rights.
Failure FailureInFolder(int folder_fd, int error, const std::string& full_path)
{
    struct stat folder;
    if (fstat(folder_fd, &folder) == 0 && folder.st_nlink == 0)
        return FileFailure(FailureKind::DirectoryNotFound, full_path);
    return FileErrorFailure(error, full_path);
}

// Makes an entry under a fresh temporary name for `name` in `folder`: `make`
// tries one name and says whether it made it, with errno EEXIST where the
// name was taken, which alone sends it on to the next name.
template <typename Make>
std::string MakeUnderFreshTempName(int folder, const std::string& name,
                                   const std::string& full_path, Make make)
{
    for (int attempt = 0;; ++attempt) {
        std::string temp_name = TempNameFor(name, RandomTag(), NameUnits::Bytes);
        if (make(temp_name)) return temp_name;
        if (errno != EEXIST || attempt == kNameAttempts)
            throw FailureInFolder(folder, errno, full_path);
    }
}

// The folder is only looked up in, never listed: search rights must do.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

// A folder on the way to a file, missing or no folder at all.
[[noreturn]] void ThrowOnTheWay(int error, const std::string& full_path)
{
    if (error == ENOENT || error == ENOTDIR)
        throw FileFailure(FailureKind::DirectoryNotFound, full_path);
    throw FileErrorFailure(error, full_path);
}

// Where a file at a path finally stands: its folder, open, and its name there.
struct Place {
    OwnedFd folder;
    std::string name;
};

// The components of `path` (only '/' separates them here), put in front of
// what is `left` to walk.
void PutInFront(const std::string& path, std::deque<std::string>& left)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    left.insert(left.begin(), parts.begin(), parts.end());
}

OwnedFd OpenWalkStart(bool absolute, const std::string& full_path)
{
    const int fd = open(absolute ? "/" : ".", kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowOnTheWay(errno, full_path);
    return OwnedFd(fd);
}

// Takes the link `part` of the place's folder, owned by `link_owner`, on the
// way: refused where another user planted it in a shared folder, and
// otherwise its target walked next, from the root where it is absolute.
void TakeLink(Place& place, const std::string& part, std::uint32_t link_owner,
              std::deque<std::string>& left, const std::string& full_path)
{
    if (!MayFollowLink(link_owner, FolderFacts(place.folder.get()), ThisRunner()))
        throw FileErrorFailure(EACCES, full_path);
    std::string target(PATH_MAX, '\0');
    const ssize_t length =
        readlinkat(place.folder.get(), part.c_str(), target.data(), target.size());
    if (length < 0) throw FileErrorFailure(errno, full_path);
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target.front() == '/') place.folder = OpenWalkStart(true, full_path);
    PutInFront(target, left);
}

// Follows `path` one component at a time from the folder it starts in, as
// the system would, except that every link on the way (and the last
// component's own, where `follow_last`) must pass MayFollowLink: a link
// another user planted in a shared folder is refused wherever it stands.
// Each folder is opened relative to the one before it, so that no name
// looked at can be swapped for another on the way.
Place FindPlace(const std::string& path, bool follow_last, const std::string& full_path)
{
    std::deque<std::string> left;
    PutInFront(path, left);
    Place place{OpenWalkStart(!path.empty() && path.front() == '/', full_path), {}};
    for (int links = 0; !left.empty();) {
        const std::string part = std::move(left.front());
        left.pop_front();
        const bool last = left.empty();
        if (part.empty() || part == ".") {
            if (!last) continue;
            throw FileErrorFailure(EISDIR, full_path);  // the path names a folder
        }
        struct stat st;
        if (fstatat(place.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) ThrowOnTheWay(errno, full_path);
        } else if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            if (++links > kMaxLinks) throw FileErrorFailure(ELOOP, full_path);
            TakeLink(place, part, static_cast<std::uint32_t>(st.st_uid), left, full_path);
            continue;
        }
        if (last) {
            if (part == "..") throw FileErrorFailure(EISDIR, full_path);
            place.name = part;
            return place;
        }
        const int next = openat(place.folder.get(), part.c_str(),
                                kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) ThrowOnTheWay(errno == ELOOP ? ENOTDIR : errno, full_path);
        place.folder.reset(next);
    }
    throw FileErrorFailure(EISDIR, full_path);
}

// ---- Holding what stands at a name -----------------------------------------------

// What stands at a name, as the rules see it, and the file held (for as long
// as the holder lives) where it is a regular file, so that no other program
// that asks with flock takes it up meanwhile.
struct Standing {
    Entry entry;
    Folder folder;
    OwnedFd held;
};

// Whether this run's user may write the file open as `fd` (or, without
// /proc, the one at `name`), as the system judges the user's rights.
bool WritableByRunner(int fd, int folder, const std::string& name)
{
    return faccessat(AT_FDCWD, DescriptorPath(fd).c_str(), W_OK, AT_EACCESS) == 0 ||
           (errno == ENOENT && faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0);
}

Standing Hold(int folder, const std::string& name, const std::string& full_path)
{
    Standing standing;
    standing.folder = FolderFacts(folder);
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return standing;
        throw FailureInFolder(folder, errno, full_path);
    }
    standing.entry = EntryOf(st);
    if (standing.entry.kind != EntryKind::Regular) return standing;

    // Held the way a reader holds a file: looking at a file and holding it
    // is no write to it, so that a reader's lease on it stays unbroken. A
    // file that only its writers may open is opened so.
    constexpr int kHold = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = openat(folder, name.c_str(), O_RDONLY | kHold);
    if (fd < 0 && errno == EACCES) fd = openat(folder, name.c_str(), O_WRONLY | kHold);
    if (fd < 0) {
        // A writer's lease on it: another program is writing it.
        if (errno == EWOULDBLOCK) {
            standing.entry.in_use = true;
            return standing;
        }
        throw FileErrorFailure(errno, full_path);
    }
    standing.held.reset(fd);
    // Unix has no share modes: flock locks stand in for them, seen by every
    // program that asks with flock too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) throw FileErrorFailure(errno, full_path);
        standing.entry.in_use = true;
    }
    // What is held is what the rules apply to.
    if (fstat(fd, &st) != 0) throw FileErrorFailure(errno, full_path);
    const bool in_use = standing.entry.in_use;
    standing.entry = EntryOf(st);
    standing.entry.in_use = in_use;
    standing.entry.writable_by_runner = WritableByRunner(fd, folder, name);
    return standing;
}

// Throws the failure the rules give what stands, if any.
void Refuse(const Standing& standing, const ReplacementRules& rules, const std::string& full_path)
{
    const Refusal refusal =
        ReplacementRefusal(standing.entry, standing.folder, ThisRunner(), rules);
    if (refusal != Refusal::None) throw RefusalFailure(refusal, full_path);
}

// ---- Temporary files -------------------------------------------------------------

// Whether the file system cannot make files without a name, so that a named
// temporary file has to do: it does not know the flag, or ignores it.
bool RefusesUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file is given its name through its descriptor's entry in /proc,
// which must be there and lead to it.
bool CanBeNamed(int fd)
{
    struct stat by_name, open_file;
    return stat(DescriptorPath(fd).c_str(), &by_name) == 0 && fstat(fd, &open_file) == 0 &&
           IdentityOf(by_name) == IdentityOf(open_file);
}

// A file without a name in `folder`, where the file system can make one
// that can later be named; else none.
OwnedFd MakeUnnamed(int folder, int flags, mode_t mode, const std::string& full_path)
{
    OwnedFd file;
#ifdef O_TMPFILE
    file.reset(openat(folder, ".", O_TMPFILE | flags | O_CLOEXEC, mode));
    if (file.get() < 0 && !RefusesUnnamedFiles(errno))
        throw FailureInFolder(folder, errno, full_path);
    if (file.get() >= 0 && !CanBeNamed(file.get())) file.reset(-1);
#else
    (void)folder;
    (void)flags;
    (void)mode;
    (void)full_path;
#endif
    return file;
}

// Takes the lock that tells every later run that a temporary file is in use.
// A file just made that another run holds was taken by it for abandoned
// (EWOULDBLOCK): that run removes the name. Any other failure ends the run.
bool LockTemporary(int fd, const std::string& full_path)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) throw FileErrorFailure(errno, full_path);
    return false;
}

// Removes the hidden temporary files of `name` in `folder` that a killed
// run left behind (see IsAbandonedTemporary). A live run holds a lock on its
// own for as long as the file exists.
void RemoveAbandonedTemporaries(int folder, const std::string& name)
{
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;  // a folder that may be searched but not listed
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    const Runner runner = ThisRunner();
    while (const dirent* found = readdir(entries)) {
        if (!IsTempNameFor(found->d_name, name, NameUnits::Bytes)) continue;
        OwnedFd temp(openat(folder, found->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat open_file, by_name;
        if (temp.get() < 0 || fstat(temp.get(), &open_file) != 0) continue;
        Entry entry = EntryOf(open_file);
        entry.in_use = flock(temp.get(), LOCK_EX | LOCK_NB) != 0;
        // Only the file that was looked at and locked.
        if (!IsAbandonedTemporary(found->d_name, name, NameUnits::Bytes, entry, runner) ||
            fstatat(folder, found->d_name, &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
            IdentityOf(by_name) != entry.identity)
            continue;
        unlinkat(folder, found->d_name, 0);
    }
    closedir(entries);
}

// Renames `from` to `to` in `folder` unless `to` exists (EEXIST). A file
// system that cannot rename so gets a link, which never replaces, and the
// temporary name goes.
int RenameWithoutReplacing(int folder, const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
    if (linkat(folder, from, folder, to, 0) != 0) return -1;
    unlinkat(folder, from, 0);
    return 0;
}

enum class Exchange { Done, Unsupported, Failed };

// Lets two names of `folder` trade their entries at once.
Exchange ExchangeNames(int folder, const char* a, const char* b)
{
#ifdef RENAME_EXCHANGE
    if (renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0) return Exchange::Done;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Exchange::Failed;
#else
    (void)folder;
    (void)a;
    (void)b;
#endif
    return Exchange::Unsupported;
}

}  // namespace

// ---- Looking at names ------------------------------------------------------------

namespace {

class SystemLookup final : public FileLookup {
public:
    Entry Look(std::string_view path, Links links) const override
    {
        if (!CouldNameAFile(path)) return {};
        const std::string name(path);
        struct stat st;
        const int looked =
            links == Links::Followed ? stat(name.c_str(), &st) : lstat(name.c_str(), &st);
        if (looked != 0) return {};
        Entry entry = EntryOf(st);
        if (entry.kind == EntryKind::Regular) entry.made_up = MadeUpByKernel(name.c_str());
        return entry;
    }

    std::optional<Destination> DestinationOf(std::string_view path) const override
    {
        if (!CouldNameAFile(path)) return std::nullopt;
        try {
            // Found as a file being replaced finds it, so that both see the
            // same place.
            const Place place = FindPlace(std::string(path), true, std::string(path));
            struct stat folder;
            if (fstat(place.folder.get(), &folder) != 0) return std::nullopt;
            Destination destination;
            destination.place = std::to_string(folder.st_dev) + ":" +
                                std::to_string(folder.st_ino) + "/" + place.name;
            struct stat st;
            if (fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                destination.entry = EntryOf(st);
            return destination;
        } catch (const Failure&) {
            return std::nullopt;
        }
    }

    std::string FullPath(std::string_view path) const override { return platform::FullPath(path); }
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

const FileLookup& SystemFiles()
{
    static const SystemLookup lookup;
    return lookup;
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

// ---- SharedReadFile ---------------------------------------------------------

SharedReadFile::SharedReadFile(const std::string& path, FileKinds kinds)
    : fd_(-1), full_path_(FullPath(path))
{
    // Opening a FIFO waits for a writer, and a device may do anything: where
    // only a regular file will do, finding out must not wait.
    const int wait = kinds == FileKinds::RegularOnly ? O_NONBLOCK : 0;
    OwnedFd file(open(path.c_str(), O_RDONLY | wait | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) throw FileErrorFailure(errno, full_path_);
    struct stat st;
    if (fstat(file.get(), &st) != 0) throw FileErrorFailure(errno, full_path_);
    facts_ = EntryOf(st);
    if (facts_.kind == EntryKind::Regular) facts_.made_up = MadeUpByKernel(file.get());
    if (kinds == FileKinds::RegularOnly) {
        if (JudgePackage(facts_) != PackageStanding::Readable)
            throw FileErrorFailure(EACCES, full_path_);
        if (fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
            throw FileErrorFailure(errno, full_path_);
    }
    // Someone writing the file now would hand us half of it.
    if (flock(file.get(), LOCK_SH | LOCK_NB) != 0) throw FileErrorFailure(errno, full_path_);
    fd_ = file.release();

    // A lease tells of writers that take no lock. Granted only on a regular
    // file, to its owner or root, on a file system that keeps leases; where
    // it is not, the version alone tells a change.
    if (facts_.kind != EntryKind::Regular) return;
    const int slot = posix::WatchLease(fd_);
    if (slot < 0) return;
    if (fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
        lease_slot_ = slot;
        return;
    }
    const int error = errno;
    posix::UnwatchLease(slot);
    // Refused because another program has the file open for writing.
    if (error == EAGAIN) {
        close(std::exchange(fd_, -1));
        throw FileErrorFailure(error, full_path_);
    }
}

SharedReadFile::~SharedReadFile()
{
    posix::UnwatchLease(lease_slot_);
    CloseQuietly(fd_);
}

bool SharedReadFile::WrittenSinceOpened() const
{
    return posix::LeaseBroken(lease_slot_);
}

std::optional<SharedReadFile::Version> SharedReadFile::VersionNow() const
{
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Version{
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::size_t SharedReadFile::Read(std::span<std::uint8_t> into)
{
    for (;;) {
        const ssize_t got = read(fd_, into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileErrorFailure(errno, full_path_);
    }
}

std::size_t SharedReadFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
{
    for (;;) {
        const ssize_t got = pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileErrorFailure(errno, full_path_);
    }
}

void SharedReadFile::Rewind()
{
    if (lseek(fd_, 0, SEEK_SET) != 0) throw FileErrorFailure(errno, full_path_);
}

// ---- FileReplacement --------------------------------------------------------

FileReplacement::FileReplacement(const std::string& path, ReplacementRules rules)
    : full_path_(FullPath(path)), rules_(std::move(rules))
{
    // Writing through a link is what the user of bankpack asked for: the
    // link stays, and the file it leads to is replaced, beside itself. A
    // file from someone else may carry links that lead anywhere: there the
    // link itself is replaced.
    Place place = FindPlace(path, rules_.follow_links, full_path_);
    // Whether the file may be replaced is found out before any work is
    // done: a rename would replace a read-only or held file, or a device,
    // without asking.
    Standing standing = Hold(place.folder.get(), place.name, full_path_);
    Refuse(standing, rules_, full_path_);

    name_ = std::move(place.name);
    folder_fd_ = place.folder.release();
    held_fd_ = standing.held.release();
    if (standing.entry.kind != EntryKind::Missing) earlier_ = standing.entry.identity;
    try {
        CreateTemporary(standing.entry);
    } catch (...) {
        Release();
        throw;
    }
    RemoveAbandonedTemporaries(folder_fd_, name_);
}

// The file the bytes go to: without a name where the file system can make
// one, so that until Commit there is nothing on disk that a killed run could
// leave behind; else under a hidden temporary name, registered for removal
// on an interrupt. Either way locked for as long as it exists, and with the
// owner and rights of the regular file it replaces.
void FileReplacement::CreateTemporary(const Entry& earlier)
{
    const int folder = folder_fd_;
    const bool keeps_rights = earlier.kind == EntryKind::Regular;
    const mode_t mode = keeps_rights ? static_cast<mode_t>(earlier.mode & 0777) : 0666;
    OwnedFd temp = MakeUnnamed(folder, O_WRONLY, mode, full_path_);
    unnamed_ = temp.get() >= 0;
    if (unnamed_) {
        LockTemporary(temp.get(), full_path_);
    } else {
        const posix::DeferredInterrupts deferred;
        temp_name_ =
            MakeUnderFreshTempName(folder, name_, full_path_, [&](const std::string& name) {
                temp.reset(openat(folder, name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
                if (temp.get() < 0) return false;
                // Another run that took it for abandoned before it was locked
                // has it, and removes the name; a new one is made.
                bool locked = false;
                try {
                    locked = LockTemporary(temp.get(), full_path_);
                } catch (...) {
                    unlinkat(folder, name.c_str(), 0);
                    throw;
                }
                struct stat open_file, by_name;
                if (!locked || fstat(temp.get(), &open_file) != 0 ||
                    fstatat(folder, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
                    IdentityOf(open_file) != IdentityOf(by_name)) {
                    errno = EEXIST;
                    return false;
                }
                return true;
            });
        posix::RegisterTempFile(folder, temp_name_.c_str());
    }
    // A second descriptor keeps the lock once the file itself is closed at
    // the commit. A run that cannot keep it would have its file taken for
    // abandoned by the next run: it ends before any byte is written.
    OwnedFd temp_lock(fcntl(temp.get(), F_DUPFD_CLOEXEC, 0));
    if (temp_lock.get() < 0) throw FileErrorFailure(errno, full_path_);
    if (keeps_rights) {
        // The new file belongs to whom the old one did, where the process
        // may say so (root always may, others only for a group of their own),
        // and keeps its rights; in this order, as a change of owner clears
        // the set-ID bits.
        const auto owner = static_cast<uid_t>(earlier.owner);
        struct stat held;
        const gid_t group = fstat(held_fd_, &held) == 0 ? held.st_gid : static_cast<gid_t>(-1);
        if (fchown(temp.get(), owner, group) != 0 &&
            fchown(temp.get(), static_cast<uid_t>(-1), group) != 0) {
            // The process's own owner and group stand.
        }
        fchmod(temp.get(), static_cast<mode_t>(earlier.mode));
    }
    temp_fd_ = temp.release();
    temp_lock_fd_ = temp_lock.release();
}

FileReplacement::~FileReplacement()
{
    Release();
}

void FileReplacement::Release() noexcept
{
    if (!committed_) {
        CloseQuietly(std::exchange(temp_fd_, -1));
        // Held back so that an interrupt can neither find the name gone but
        // still registered, nor leave it behind registered no more.
        if (!temp_name_.empty()) {
            const posix::DeferredInterrupts deferred;
            unlinkat(folder_fd_, temp_name_.c_str(), 0);
            posix::ForgetTempFile();
            temp_name_.clear();
        }
    }
    CloseQuietly(std::exchange(temp_lock_fd_, -1));
    CloseQuietly(std::exchange(held_fd_, -1));
    CloseQuietly(std::exchange(folder_fd_, -1));
}

void FileReplacement::Write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(temp_fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EINTR) {
            throw FileErrorFailure(errno, full_path_);
        }
    }
}

void FileReplacement::Commit()
{
    if (unnamed_) NameTemporary();
    // Closed before it takes the file's place, so that a failure to store
    // the last bytes shows here, with the earlier file still in place.
    if (close(std::exchange(temp_fd_, -1)) != 0) throw FileErrorFailure(errno, full_path_);
    const posix::DeferredInterrupts deferred;
    PutInPlace();
    committed_ = true;
    posix::ForgetTempFile();
}

// The finished file gets a name of its own first, never the final one: an
// interrupt removes only names this run made.
void FileReplacement::NameTemporary()
{
    const posix::DeferredInterrupts deferred;
    const std::string from = DescriptorPath(temp_fd_);
    temp_name_ =
        MakeUnderFreshTempName(folder_fd_, name_, full_path_, [&](const std::string& name) {
            return linkat(AT_FDCWD, from.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
    posix::RegisterTempFile(folder_fd_, temp_name_.c_str());
}

// Puts the temporary file at the name so that what it replaces is what
// passed the rules. Where nothing stood, a rename that cannot replace;
// where something did, the two names trade their entries at once, and what
// comes out at the temporary name is checked to be what was looked at. A
// file that took the name in between meets the rules as any newcomer.
void FileReplacement::PutInPlace()
{
    const int folder = folder_fd_;
    const char* temp = temp_name_.c_str();
    const char* name = name_.c_str();
    for (int attempt = 0;; ++attempt) {
        if (attempt == 10) throw FileErrorFailure(EAGAIN, full_path_);
        if (!earlier_) {
            if (RenameWithoutReplacing(folder, temp, name) == 0) return;
            if (errno != EEXIST) throw FailureInFolder(folder, errno, full_path_);
            AdoptNewcomer();
            continue;
        }
        switch (ExchangeNames(folder, temp, name)) {
        case Exchange::Done: ReplaceDisplaced(); return;
        case Exchange::Failed:
            // What stood there went meanwhile: nothing is left to replace.
            if (errno != ENOENT) throw FailureInFolder(folder, errno, full_path_);
            AdoptNewcomer();
            continue;
        case Exchange::Unsupported: break;
        }
        // A file system that cannot exchange two names: what stands is
        // looked at once more, and replaced by a plain rename.
        struct stat now;
        if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || IdentityOf(now) != *earlier_) {
            AdoptNewcomer();
            continue;
        }
        if (renameat(folder, temp, folder, name) != 0)
            throw FailureInFolder(folder, errno, full_path_);
        return;
    }
}

// A file that took the name since it was last looked at: it is held as the
// first one was, and must pass the same rules.
void FileReplacement::AdoptNewcomer()
{
    Standing standing = Hold(folder_fd_, name_, full_path_);
    Refuse(standing, rules_, full_path_);
    CloseQuietly(std::exchange(held_fd_, standing.held.release()));
    earlier_.reset();
    if (standing.entry.kind != EntryKind::Missing) earlier_ = standing.entry.identity;
}

// After an exchange, the entry that stood at the name has the temporary
// name. The one that was looked at goes; a newcomer goes only where the
// rules allow it, and otherwise goes back to its name, unharmed.
void FileReplacement::ReplaceDisplaced()
{
    const int folder = folder_fd_;
    struct stat st;
    if (fstatat(folder, temp_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;  // taken away meanwhile
        throw FailureInFolder(folder, errno, full_path_);
    }
    Standing displaced;
    if (IdentityOf(st) == *earlier_) {
        // The file looked at, held by this run since; its rights may have
        // changed all the same.
        displaced.folder = FolderFacts(folder);
        displaced.entry = EntryOf(st);
        if (displaced.entry.kind == EntryKind::Regular)
            displaced.entry.writable_by_runner = WritableByRunner(held_fd_, folder, temp_name_);
    } else {
        displaced = Hold(folder, temp_name_, full_path_);
    }
    const Refusal refusal =
        ReplacementRefusal(displaced.entry, displaced.folder, ThisRunner(), rules_);
    if (refusal != Refusal::None) {
        if (ExchangeNames(folder, temp_name_.c_str(), name_.c_str()) != Exchange::Done) {
            // It cannot go back: its name stays its own, not this run's.
            posix::ForgetTempFile();
            temp_name_.clear();
            throw FailureInFolder(folder, errno, full_path_);
        }
        throw RefusalFailure(refusal, full_path_);
    }
    unlinkat(folder, temp_name_.c_str(), 0);
}

// ---- SpoolFile --------------------------------------------------------------

SpoolFile::SpoolFile(const std::string& beside, std::string source_full_path)
    : fd_(-1), package_full_path_(FullPath(beside)), source_full_path_(std::move(source_full_path))
{
    const std::filesystem::path package(beside);
    const std::filesystem::path parent = package.parent_path();
    OwnedFd folder(
        open(parent.empty() ? "." : parent.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) ThrowOnTheWay(errno, package_full_path_);
    OwnedFd spool = MakeUnnamed(folder.get(), O_RDWR, 0600, package_full_path_);
    if (spool.get() < 0) {
        // Named for no longer than it takes to remove the name again, with
        // every interrupt held back meanwhile.
        const posix::DeferredInterrupts deferred;
        const std::string name = MakeUnderFreshTempName(
            folder.get(), package.filename().string(), package_full_path_,
            [&](const std::string& temp_name) {
                spool.reset(openat(folder.get(), temp_name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
                return spool.get() >= 0;
            });
        unlinkat(folder.get(), name.c_str(), 0);
    }
    fd_ = spool.release();
}

SpoolFile::~SpoolFile()
{
    CloseQuietly(fd_);
}

void SpoolFile::Write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EINTR) {
            throw FileErrorFailure(errno, package_full_path_);
        }
    }
}

std::optional<SourceFile::Version> SpoolFile::VersionNow() const
{
    struct stat st;
    if (fstat(fd_, &st) != 0) return std::nullopt;
    return Version{
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::size_t SpoolFile::Read(std::span<std::uint8_t> into)
{
    for (;;) {
        const ssize_t got = read(fd_, into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileErrorFailure(errno, package_full_path_);
    }
}

void SpoolFile::Rewind()
{
    if (lseek(fd_, 0, SEEK_SET) != 0) throw FileErrorFailure(errno, package_full_path_);
}

}  // namespace bankpack::platform
