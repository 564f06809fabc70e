/*
 * Manages files for tests and plays the other programs that lock, lease, write or feed them, using
 * Linux calls. Locks last as long as open descriptors, so HeldLocks collects these and closes them
 * at the end. A write lease lives in a forked child that reports through one pipe and waits for
 * another to close. FifoFeeder writes from a thread that its destructor stops and joins. Setup
 * failures are thrown in some places and returned as a result in others.
 */
#include "support/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bankpack::test {

TempDir::TempDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bankpack-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the string must be writable and is the folder's real
    // name only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error_code, a failed cleanup does not throw out of the destructor, which would end
    // the test program.
    std::error_code ignored;
    // Tests may leave folders without write rights behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::set<std::string> TempDir::Names() const
{
    return NamesIn(path_);
}

std::set<std::string> NamesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers the open as well, since a stream that failed to open stays failed through
    // the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// Changes the attribute flags of the file or folder at `path`.
bool ChangeAttributes(const std::filesystem::path& path, int set, int clear)
{
    // Read-only, because an immutable file cannot be opened for writing even to clear its flag.
    // O_NONBLOCK avoids waiting on a FIFO, and O_NOFOLLOW makes a symbolic link fail.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool changed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = (flags | set) & ~clear;
    // Skipped when the flags could not be read; otherwise the file's other flags would be
    // overwritten from a zero start.
    changed = changed && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return changed;
}

}  // namespace

bool SetAttribute(const std::filesystem::path& path, Attribute attribute)
{
    return ChangeAttributes(path,
                            attribute == Attribute::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL, 0);
}

void ClearAttributes(const std::filesystem::path& path)
{
    ChangeAttributes(path, 0, FS_IMMUTABLE_FL | FS_APPEND_FL);
}

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bankpack::test

namespace bankpack::test {

HeldLocks::~HeldLocks()
{
    for (const int fd : descriptors_) close(fd);
    LetGoOfLeases();
}

::testing::AssertionResult HeldLocks::Take(const std::filesystem::path& path, int operation)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << path;
    // Kept before the lock is tried, so that the destructor closes it even if flock fails.
    descriptors_.push_back(fd);
    if (flock(fd, operation | LOCK_NB) != 0)
        return ::testing::AssertionFailure() << "cannot lock " << path;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HeldLocks::OpenForWriting(const std::filesystem::path& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << path << " for writing";
    descriptors_.push_back(fd);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HeldLocks::TakeWriteLease(const std::filesystem::path& path)
{
    int ready[2], let_go[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe";
    if (pipe2(let_go, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return ::testing::AssertionFailure() << "no pipe";
    }
    const pid_t holder = fork();
    if (holder == 0) {
        // Only calls safe after a fork in a process with threads. The break
        // of the lease is told with SIGIO, which must not end it.
        sigset_t broken;
        sigemptyset(&broken);
        sigaddset(&broken, SIGIO);
        sigprocmask(SIG_BLOCK, &broken, nullptr);
        // The child's own copy of the write end would keep the read below from ever seeing the end
        // of the pipe.
        close(let_go[1]);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The system grants a write lease only while nothing else has the file open, so a file
        // already held through Take or OpenForWriting is refused here.
        const char granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        if (write(ready[1], &granted, 1) != 1 || granted != 'y') _exit(1);
        char ignored;
        while (read(let_go[0], &ignored, 1) > 0) {
        }
        fcntl(fd, F_SETLEASE, F_UNLCK);
        _exit(0);
    }
    // Without this close, a child that died before answering would leave the read below waiting
    // for ever.
    close(ready[1]);
    close(let_go[0]);
    char granted = 'n';
    const bool told = holder > 0 && read(ready[0], &granted, 1) == 1;
    close(ready[0]);
    // Stored even when the lease was refused, so that LetGoOfLeases closes the pipe and reaps the
    // child.
    let_go_.push_back(let_go[1]);
    if (holder > 0) holders_.push_back(holder);
    if (!told || granted != 'y')
        return ::testing::AssertionFailure() << "no write lease on " << path;
    return ::testing::AssertionSuccess();
}

void HeldLocks::LetGoOfLeases()
{
    // All pipes are closed before any wait. A later child inherits the write ends of earlier ones:
    // with two holders, the first sees its pipe end only after the second has exited, so closing
    // and waiting one by one would hang.
    for (const int fd : let_go_) close(fd);
    let_go_.clear();
    for (const pid_t holder : holders_) waitpid(holder, nullptr, 0);
    holders_.clear();
}

bool GrantsLeases(const std::filesystem::path& folder)
{
    const std::filesystem::path probe = folder / ".lease-probe";
    const int fd = open(probe.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A read lease needs a descriptor opened read-only, which is why the probe is created with
    // O_RDONLY.
    const bool granted = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    close(fd);
    std::filesystem::remove(probe);
    return granted;
}

FifoFeeder::FifoFeeder(const std::filesystem::path& path, Bytes bytes)
{
    // Made before the thread starts, so the path exists once the constructor returns.
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    thread_ = std::thread([this, path, bytes = std::move(bytes)] { Feed(path, bytes); });
}

FifoFeeder::~FifoFeeder()
{
    // Must come before the join: Feed looks at it between short sleeps and polls, and so ends
    // soon.
    stop_ = true;
    thread_.join();
}

void FifoFeeder::Feed(const std::filesystem::path& path, const Bytes& bytes)
{
    // A reader that leaves early must not kill the test process: the write
    // fails with EPIPE instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    // Opening a FIFO for writing without waiting fails until a reader opens it.
    int fd = -1;
    while (!stop_ && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // ENXIO means that no reader has opened the FIFO yet; other errors, apart from an
        // interruption, end the feed undelivered.
        if (errno != ENXIO && errno != EINTR) return;
        usleep(1000);
    }
    std::size_t done = 0;
    while (fd >= 0 && !stop_ && done < bytes.size()) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 10) <= 0) continue;
        // The descriptor is non-blocking, so a write may take only part of the bytes; `done` marks
        // where the next one goes on.
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    // Closing gives the reader its end of file.
    if (fd >= 0) close(fd);
    delivered_ = done == bytes.size();
}

}  // namespace bankpack::test
