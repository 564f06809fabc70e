#include <fcntl.h>
#include <limits.h>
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

SharedReadFile::SharedReadFile(const std::string& path) : fd_(-1), full_path_(FullPath(path))
{
    // Someone writing the file now would hand us half of it.
    fd_ = OpenLocked(path, O_RDONLY, LOCK_SH, full_path_);
}

SharedReadFile::~SharedReadFile()
{
    CloseQuietly(fd_);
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

}  // namespace

FileReplacement::FileReplacement(const std::string& path) : full_path_(FullPath(path))
{
    // Writing through a link is what the user asked for: the link stays, and
    // the file it leads to is replaced, beside itself.
    const std::filesystem::path target = FollowLinks(path, full_path_);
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
    if (replacing) {
        if (S_ISDIR(earlier.st_mode)) throw FileErrorFailure(EISDIR, full_path_);
        if (!S_ISREG(earlier.st_mode)) throw FileErrorFailure(EACCES, full_path_);
        held.reset(Locked(openat(folder.get(), name.c_str(),
                                 O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY),
                          LOCK_EX, full_path_));
        // What is held is what the checks apply to.
        if (fstat(held.get(), &earlier) != 0) throw FileErrorFailure(errno, full_path_);
        if (!S_ISREG(earlier.st_mode)) throw FileErrorFailure(EACCES, full_path_);
        // Root may write any file; a file nobody may write is still meant to
        // stay as it is.
        if ((earlier.st_mode & 0222) == 0) throw FileErrorFailure(EACCES, full_path_);
        if (StickyFolderKeeps(folder.get(), earlier)) throw FileErrorFailure(EPERM, full_path_);
    } else if (errno != ENOENT) {
        throw FileErrorFailure(errno, full_path_);
    }

    // A file without a name where the file system can make one: until
    // Commit there is nothing on disk that a killed run could leave behind.
    const mode_t mode = replacing ? earlier.st_mode & 0777 : 0666;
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
                temp_name_ = std::move(temp_name);
                posix::RegisterTempFile(folder.get(), temp_name_.c_str());
                break;
            }
            if (errno != EEXIST || attempt == 100)
                throw FailureInFolder(folder.get(), errno, full_path_);
        }
    }
    if (replacing) {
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
    name_ = name;
    folder_fd_ = folder.release();
    held_fd_ = held.release();
    temp_fd_ = temp.release();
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

void FileReplacement::Commit()
{
    const int folder = folder_fd_;
    const std::string& name = name_;
    if (unnamed_) {
        const posix::DeferredInterrupts deferred;
        // With nothing to replace, the finished file takes the final name in
        // one step; otherwise it needs a name of its own to be renamed from.
        if (held_fd_ < 0 && linkat(AT_FDCWD, DescriptorPath(temp_fd_).c_str(), folder, name.c_str(),
                                   AT_SYMLINK_FOLLOW) == 0) {
            temp_name_ = name;
        } else if (held_fd_ < 0 && errno != EEXIST) {
            throw FailureInFolder(folder, errno, full_path_);
        } else {
            temp_name_ = LinkUnderTempName(temp_fd_, folder, name, full_path_);
        }
        posix::RegisterTempFile(folder, temp_name_.c_str());
    }
    // Closed before it takes the file's place, so that a failure to store
    // the last bytes shows here, with the earlier file still in place.
    if (close(std::exchange(temp_fd_, -1)) != 0) throw FileErrorFailure(errno, full_path_);
    const posix::DeferredInterrupts deferred;
    if (temp_name_ != name && renameat(folder, temp_name_.c_str(), folder, name.c_str()) != 0)
        throw FailureInFolder(folder, errno, full_path_);
    committed_ = true;
    posix::ForgetTempFile();
}

}  // namespace bankpack::platform
