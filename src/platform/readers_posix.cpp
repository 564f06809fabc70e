#include "platform/readers_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/facts_posix.h"
#include "platform/signals_posix.h"
#include "platform/system_errors.h"
#include "platform/temporaries_posix.h"
#include "platform/walk_posix.h"

namespace bankpack::platform::posix {

// ---- A file shared for reading -------------------------------------------------

PosixReadFile::PosixReadFile(const std::string& path, FileKinds kinds) : full_path_(FullPath(path))
{
    // Opening a FIFO waits for a writer, and a device may do anything: where
    // only a regular file will do, finding out must not wait.
    const int wait = kinds == FileKinds::RegularOnly ? O_NONBLOCK : 0;
    constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    // Reached as a file being replaced is, every link on the way judged:
    // a link whose maker may not read what it leads to is refused before
    // a byte is read. The last name is opened as it stands, never through
    // a link that took its place meanwhile.
    const Place place = FindFile(path, full_path_);
    OwnedFd file(place.reached.get() >= 0
                     ? open(DescriptorPath(place.reached.get()).c_str(), kRead | wait)
                     : openat(place.folder.get(), place.name.c_str(), kRead | wait | O_NOFOLLOW));
    if (file.get() < 0) throw FileErrorFailure(errno, full_path_);
    struct stat st;
    if (fstat(file.get(), &st) != 0) throw FileErrorFailure(errno, full_path_);
    facts_ = EntryOf(st);
    AddFileSystemFacts(facts_, file.get());
    if (kinds == FileKinds::RegularOnly) {
        if (JudgePackage(facts_) != PackageStanding::Readable)
            throw FileErrorFailure(EACCES, full_path_);
        if (fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
            throw FileErrorFailure(errno, full_path_);
    }
    // Someone writing the file now would hand us half of it.
    if (flock(file.get(), LOCK_SH | LOCK_NB) != 0) throw FileErrorFailure(errno, full_path_);
    fd_ = std::move(file);

    // A lease tells of writers that take no lock. Granted only on a regular
    // file, to its owner or root, on a file system that keeps leases; where
    // it is not, the version alone tells a change.
    if (facts_.kind != EntryKind::Regular) return;
    const int slot = WatchLease(fd_.get());
    if (slot < 0) return;
    if (fcntl(fd_.get(), F_SETLEASE, F_RDLCK) == 0) {
        lease_slot_ = slot;
        return;
    }
    const int error = errno;
    UnwatchLease(slot);
    // Refused because another program has the file open for writing.
    if (error == EAGAIN) {
        fd_.reset();
        throw FileErrorFailure(error, full_path_);
    }
}

PosixReadFile::~PosixReadFile()
{
    UnwatchLease(lease_slot_);
}

bool PosixReadFile::WrittenSinceOpened() const
{
    return LeaseBroken(lease_slot_);
}

std::optional<SourceFile::Version> PosixReadFile::VersionNow() const
{
    return VersionOf(fd_.get(), true);
}

std::size_t PosixReadFile::Read(std::span<std::uint8_t> into)
{
    return ReadSome(fd_.get(), into, full_path_);
}

std::size_t PosixReadFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
{
    return ReadSomeAt(fd_.get(), offset, into, full_path_);
}

void PosixReadFile::Rewind()
{
    posix::Rewind(fd_.get(), full_path_);
}

// ---- The spool of a source of unknown size -----------------------------------------

PosixSpool::PosixSpool(const std::string& beside, std::string source_full_path)
    : package_full_path_(FullPath(beside)), source_full_path_(std::move(source_full_path))
{
    const std::filesystem::path package(beside);
    const std::filesystem::path parent = package.parent_path();
    OwnedFd folder(
        open(parent.empty() ? "." : parent.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) ThrowOnTheWay(errno, package_full_path_);
    OwnedFd spool = MakeUnnamed(SystemSteps(), folder.get(), O_RDWR, 0600, package_full_path_);
    if (spool.get() < 0) {
        // Named for no longer than it takes to remove the name again, with
        // every interrupt held back meanwhile.
        const DeferredInterrupts deferred;
        const std::string name = MakeUnderFreshTempName(
            folder.get(), package.filename().string(), package_full_path_,
            [&](const std::string& temp_name) {
                spool.reset(openat(folder.get(), temp_name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
                return spool.get() >= 0;
            });
        unlinkat(folder.get(), name.c_str(), 0);
    }
    fd_ = std::move(spool);
}

void PosixSpool::Write(std::span<const std::uint8_t> bytes)
{
    WriteAll(fd_.get(), bytes, package_full_path_);
}

std::optional<SourceFile::Version> PosixSpool::VersionNow() const
{
    return VersionOf(fd_.get(), false);
}

std::size_t PosixSpool::Read(std::span<std::uint8_t> into)
{
    return ReadSome(fd_.get(), into, package_full_path_);
}

void PosixSpool::Rewind()
{
    posix::Rewind(fd_.get(), package_full_path_);
}

}  // namespace bankpack::platform::posix
