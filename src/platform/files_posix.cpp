#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "path_rules.h"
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

// Takes an advisory lock on the open `fd` without waiting, or closes it.
// Unix has no share modes: flock locks stand in for them, seen by every
// program that asks with flock too.
int Locked(int fd, int lock, const std::string& full_path)
{
    if (fd < 0) throw FileErrorFailure(errno, full_path);
    if (flock(fd, lock | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        throw FileErrorFailure(error, full_path);
    }
    return fd;
}

int OpenLocked(const std::string& path, int flags, int lock, const std::string& full_path)
{
    return Locked(open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY), lock, full_path);
}

}  // namespace

bool IsExistingFile(std::string_view path)
{
    if (!CouldNameAFile(path)) return false;
    struct stat st;
    if (stat(std::string(path).c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

bool IsExistingEntry(std::string_view path)
{
    if (!CouldNameAFile(path)) return false;
    struct stat st;
    if (lstat(std::string(path).c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

bool IsRegularFile(std::string_view path)
{
    if (!CouldNameAFile(path)) return false;
    struct stat st;
    return stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

FileIdentity IdentityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool IsKept(const ReplacementRules& rules, const struct stat& st)
{
    for (const FileIdentity& kept : rules.keep)
        if (kept == IdentityOf(st)) return true;
    return false;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(std::string_view path)
{
    if (!CouldNameAFile(path)) return std::nullopt;
    struct stat st;
    if (stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
    return IdentityOf(st);
}

namespace {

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
    if (kinds == FileKinds::RegularOnly) {
        // Opening a FIFO waits for a writer, and a device may do anything:
        // nothing but a regular file is read, and finding out must not wait.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw FileErrorFailure(errno, full_path_);
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            close(fd);
            throw FileErrorFailure(EACCES, full_path_);
        }
        fd_ = Locked(fd, LOCK_SH, full_path_);
    } else {
        // Someone writing the file now would hand us half of it.
        fd_ = OpenLocked(path, O_RDONLY, LOCK_SH, full_path_);
    }

    // A lease tells of writers that take no lock. Granted only on a regular
    // file, to its owner or root, on a file system that keeps leases; where
    // it is not, the version alone tells a change.
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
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

void SharedReadFile::Rewind()
{
    if (lseek(fd_, 0, SEEK_SET) != 0) throw FileErrorFailure(errno, full_path_);
}

// ---- FileReplacement --------------------------------------------------------

namespace {

// A descriptor owned until it is handed on.
class OwnedFd {
public:
    OwnedFd() = default;
    ~OwnedFd() { CloseQuietly(fd_); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    void reset(int fd) { CloseQuietly(std::exchange(fd_, fd)); }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// As many links as the system itself follows in one name.
constexpr int kMaxLinks = 40;

// In a folder that anyone may write, with the sticky bit (such as /tmp), a
// link is followed only for its owner or where it belongs to the folder's
// owner: nobody can plant a link there that leads someone else's run to a
// file of theirs. Linux holds opens to the same rule.
bool SharedFolderBarsLink(const std::filesystem::path& link, const struct stat& link_status)
{
    const std::filesystem::path parent = link.parent_path();
    struct stat folder;
    if (stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
    return link_status.st_uid != geteuid() && link_status.st_uid != folder.st_uid;
}

// The entry that `path` finally leads to through symbolic links: the file a
// program that opened the file for writing would write. It need not exist.
std::filesystem::path FollowLinks(const std::string& path, const std::string& full_path)
{
    std::filesystem::path at(path);
    for (int links = 0;; ++links) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            throw FileErrorFailure(errno, full_path);
        }
        if (!S_ISLNK(st.st_mode)) return at;
        if (links == kMaxLinks) throw FileErrorFailure(ELOOP, full_path);
        if (SharedFolderBarsLink(at, st)) throw FileErrorFailure(EACCES, full_path);
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) throw FileErrorFailure(error.value(), full_path);
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
}

// The folder is only looked up in, never listed: search rights must do.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

int OpenFolder(const std::filesystem::path& folder, const std::string& full_path)
{
    const int fd =
        open(folder.empty() ? "." : folder.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENOENT || errno == ENOTDIR)
        throw FileFailure(FailureKind::DirectoryNotFound, full_path);
    throw FileErrorFailure(errno, full_path);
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

// In a folder with the sticky bit (a shared folder such as /tmp), only the
// owner of a file, the owner of the folder and root may replace the file.
bool StickyFolderKeeps(int folder_fd, const struct stat& file)
{
    struct stat folder;
    if (fstat(folder_fd, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
    const uid_t user = geteuid();
    return user != 0 && user != file.st_uid && user != folder.st_uid;
}

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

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
           by_name.st_dev == open_file.st_dev && by_name.st_ino == open_file.st_ino;
}

// Links an unnamed file into `folder` under a fresh temporary name made for
// `final_name`, and returns that name.
std::string LinkUnderTempName(int fd, int folder, const std::string& final_name,
                              const std::string& full_path)
{
    const std::string from = DescriptorPath(fd);
    for (int attempt = 0;; ++attempt) {
        std::string name = TempNameFor(final_name, RandomTag(), NameUnits::Bytes);
        if (linkat(AT_FDCWD, from.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST || attempt == 100) throw FailureInFolder(folder, errno, full_path);
    }
}

// The hidden temporary files of `name` in `folder` that no run holds any more:
// a run killed between naming its finished file and renaming it leaves one.
// A live run holds a lock on its own for as long as the file exists.
void RemoveAbandonedTemporaries(int folder, const std::string& name)
{
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;  // a folder that may be searched but not listed
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (!IsTempNameFor(entry->d_name, name, NameUnits::Bytes)) continue;
        OwnedFd temp;
        temp.reset(openat(folder, entry->d_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (temp.get() < 0 || flock(temp.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Only the file that was locked, and only a file.
        struct stat open_file, by_name;
        if (fstat(temp.get(), &open_file) != 0 || !S_ISREG(open_file.st_mode) ||
            fstatat(folder, entry->d_name, &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
            IdentityOf(by_name) != IdentityOf(open_file))
            continue;
        unlinkat(folder, entry->d_name, 0);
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

}  // namespace

FileReplacement::FileReplacement(const std::string& path, ReplacementRules rules)
    : full_path_(FullPath(path)), rules_(std::move(rules))
{
    // Writing through a link is what the user of bankpack asked for: the
    // link stays, and the file it leads to is replaced, beside itself. A
    // file from someone else may carry links that lead anywhere: there the
    // link itself is replaced.
    const std::filesystem::path target =
        rules_.follow_links ? FollowLinks(path, full_path_) : std::filesystem::path(path);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") throw FileErrorFailure(EISDIR, full_path_);
    OwnedFd folder;
    folder.reset(OpenFolder(target.parent_path(), full_path_));

    // Whether the file may be replaced is found out before any work is
    // done: a rename would replace a read-only or locked file, or a device,
    // without asking.
    OwnedFd held;
    struct stat earlier;
    const bool replacing = fstatat(folder.get(), name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
    const bool link_replaced = replacing && S_ISLNK(earlier.st_mode);
    if (replacing && S_ISDIR(earlier.st_mode)) throw FileErrorFailure(EISDIR, full_path_);
    if (replacing && !rules_.may_replace) throw FileErrorFailure(EEXIST, full_path_);
    if (link_replaced) {
        // Only the link goes; what it leads to is never opened.
        if (StickyFolderKeeps(folder.get(), earlier)) throw FileErrorFailure(EPERM, full_path_);
        earlier_ = IdentityOf(earlier);
    } else if (replacing) {
        if (!S_ISREG(earlier.st_mode)) throw FileErrorFailure(EACCES, full_path_);
        held.reset(Locked(openat(folder.get(), name.c_str(),
                                 O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY),
                          LOCK_EX, full_path_));
        // What is held is what the checks apply to.
        if (fstat(held.get(), &earlier) != 0) throw FileErrorFailure(errno, full_path_);
        if (!S_ISREG(earlier.st_mode) || IsKept(rules_, earlier))
            throw FileErrorFailure(EACCES, full_path_);
        // Root may write any file; a file nobody may write is still meant to
        // stay as it is.
        if ((earlier.st_mode & 0222) == 0) throw FileErrorFailure(EACCES, full_path_);
        if (StickyFolderKeeps(folder.get(), earlier)) throw FileErrorFailure(EPERM, full_path_);
        earlier_ = IdentityOf(earlier);
    } else if (errno != ENOENT) {
        throw FileErrorFailure(errno, full_path_);
    }

    // A file without a name where the file system can make one: until
    // Commit there is nothing on disk that a killed run could leave behind.
    const bool keeps_rights = replacing && !link_replaced;
    const mode_t mode = keeps_rights ? earlier.st_mode & 0777 : 0666;
    OwnedFd temp;
#ifdef O_TMPFILE
    temp.reset(openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (temp.get() < 0 && !RefusesUnnamedFiles(errno))
        throw FailureInFolder(folder.get(), errno, full_path_);
    if (temp.get() >= 0 && !CanBeNamed(temp.get())) temp.reset(-1);
    unnamed_ = temp.get() >= 0;
#endif
    if (!unnamed_) {
        const posix::DeferredInterrupts deferred;
        for (int attempt = 0;; ++attempt) {
            std::string temp_name = TempNameFor(name, RandomTag(), NameUnits::Bytes);
            temp.reset(openat(folder.get(), temp_name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
            if (temp.get() >= 0) {
                // Another run that took it for abandoned before it was
                // locked has it; it removes the name, and a new one is made.
                struct stat open_file, by_name;
                if (flock(temp.get(), LOCK_EX | LOCK_NB) != 0 ||
                    fstat(temp.get(), &open_file) != 0 ||
                    fstatat(folder.get(), temp_name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
                    IdentityOf(open_file) != IdentityOf(by_name)) {
                    if (attempt == 100) throw FailureInFolder(folder.get(), EEXIST, full_path_);
                    continue;
                }
                temp_name_ = std::move(temp_name);
                posix::RegisterTempFile(folder.get(), temp_name_.c_str());
                break;
            }
            if (errno != EEXIST || attempt == 100)
                throw FailureInFolder(folder.get(), errno, full_path_);
        }
    }
    // The lock tells every later run that this temporary file is in use,
    // for as long as it has a name (an unnamed one has it before it is
    // named); a second descriptor keeps it once the file itself is closed
    // at the commit.
    if (unnamed_) flock(temp.get(), LOCK_EX | LOCK_NB);
    OwnedFd temp_lock;
    temp_lock.reset(fcntl(temp.get(), F_DUPFD_CLOEXEC, 0));
    if (keeps_rights) {
        // The new file belongs to whom the old one did, where the process
        // may say so (root always may, others only for a group of their own),
        // and keeps its rights; in this order, as a change of owner clears
        // the set-ID bits.
        if (fchown(temp.get(), earlier.st_uid, earlier.st_gid) != 0 &&
            fchown(temp.get(), static_cast<uid_t>(-1), earlier.st_gid) != 0) {
            // The process's own owner and group stand.
        }
        fchmod(temp.get(), earlier.st_mode & 07777);
    }
    RemoveAbandonedTemporaries(folder.get(), name);
    name_ = name;
    folder_fd_ = folder.release();
    held_fd_ = held.release();
    temp_fd_ = temp.release();
    temp_lock_fd_ = temp_lock.release();
}

FileReplacement::~FileReplacement()
{
    if (!committed_) {
        CloseQuietly(temp_fd_);
        // Held back so that an interrupt can neither find the name gone but
        // still registered, nor leave it behind registered no more.
        if (!temp_name_.empty()) {
            const posix::DeferredInterrupts deferred;
            unlinkat(folder_fd_, temp_name_.c_str(), 0);
            posix::ForgetTempFile();
        }
    }
    CloseQuietly(temp_lock_fd_);
    CloseQuietly(held_fd_);
    CloseQuietly(folder_fd_);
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

// A file that took the name since the start, where there was none or
// another one, is replaced only if it could have been at the start: it is
// held as the earlier one was, and passes the same checks.
void FileReplacement::CheckAtCommit()
{
    const int folder = folder_fd_;
    struct stat now;
    if (fstatat(folder, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throw FailureInFolder(folder, errno, full_path_);
    }
    if (earlier_ && IdentityOf(now) == *earlier_) return;
    if (!rules_.may_replace) throw FileErrorFailure(EEXIST, full_path_);
    if (S_ISLNK(now.st_mode) && !rules_.follow_links) {
        if (StickyFolderKeeps(folder, now)) throw FileErrorFailure(EPERM, full_path_);
        earlier_ = IdentityOf(now);
        return;
    }
    // A link put where the file was would lead somewhere nobody looked at.
    if (S_ISDIR(now.st_mode)) throw FileErrorFailure(EISDIR, full_path_);
    // A source is refused as what it is, before it is held: this run holds
    // it already, and the hold would call it in use.
    if (!S_ISREG(now.st_mode) || IsKept(rules_, now)) throw FileErrorFailure(EACCES, full_path_);
    OwnedFd held;
    held.reset(Locked(
        openat(folder, name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY),
        LOCK_EX, full_path_));
    if (fstat(held.get(), &now) != 0) throw FileErrorFailure(errno, full_path_);
    if (!S_ISREG(now.st_mode) || IsKept(rules_, now) || (now.st_mode & 0222) == 0)
        throw FileErrorFailure(EACCES, full_path_);
    if (StickyFolderKeeps(folder, now)) throw FileErrorFailure(EPERM, full_path_);
    CloseQuietly(std::exchange(held_fd_, held.release()));
    earlier_ = IdentityOf(now);
}

void FileReplacement::Commit()
{
    const int folder = folder_fd_;
    const std::string& name = name_;
    if (unnamed_) {
        // The finished file gets a name of its own first, never the final
        // one: an interrupt removes only names this run made.
        const posix::DeferredInterrupts deferred;
        temp_name_ = LinkUnderTempName(temp_fd_, folder, name, full_path_);
        posix::RegisterTempFile(folder, temp_name_.c_str());
    }
    // Closed before it takes the file's place, so that a failure to store
    // the last bytes shows here, with the earlier file still in place.
    if (close(std::exchange(temp_fd_, -1)) != 0) throw FileErrorFailure(errno, full_path_);
    const posix::DeferredInterrupts deferred;
    for (int attempt = 0;; ++attempt) {
        CheckAtCommit();
        struct stat now;
        const bool present = fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (present ? renameat(folder, temp_name_.c_str(), folder, name.c_str()) == 0
                    : RenameWithoutReplacing(folder, temp_name_.c_str(), name.c_str()) == 0)
            break;
        // A file took the name between the look and the rename: it is
        // looked at like any other newcomer.
        if (present || errno != EEXIST || attempt == 10)
            throw FailureInFolder(folder, errno, full_path_);
    }
    committed_ = true;
    posix::ForgetTempFile();
}

// ---- SpoolFile --------------------------------------------------------------

SpoolFile::SpoolFile(const std::string& beside, std::string source_full_path)
    : fd_(-1), package_full_path_(FullPath(beside)), source_full_path_(std::move(source_full_path))
{
    const std::filesystem::path package(beside);
    OwnedFd folder;
    folder.reset(OpenFolder(package.parent_path(), package_full_path_));
    OwnedFd spool;
#ifdef O_TMPFILE
    spool.reset(openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (spool.get() < 0 && !RefusesUnnamedFiles(errno))
        throw FailureInFolder(folder.get(), errno, package_full_path_);
#endif
    if (spool.get() < 0) {
        // Named for no longer than it takes to remove the name again, with
        // every interrupt held back meanwhile.
        const posix::DeferredInterrupts deferred;
        const std::string name = package.filename().string();
        for (int attempt = 0;; ++attempt) {
            const std::string temp_name = TempNameFor(name, RandomTag(), NameUnits::Bytes);
            spool.reset(openat(folder.get(), temp_name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
            if (spool.get() >= 0) {
                unlinkat(folder.get(), temp_name.c_str(), 0);
                break;
            }
            if (errno != EEXIST || attempt == 100)
                throw FailureInFolder(folder.get(), errno, package_full_path_);
        }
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
