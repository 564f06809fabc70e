#include "platform/replacement_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/facts_posix.h"
#include "platform/hold_posix.h"
#include "platform/rights_posix.h"
#include "platform/signals_posix.h"
#include "platform/steps_posix.h"
#include "platform/system_errors.h"
#include "platform/temporaries_posix.h"
#include "platform/walk_posix.h"

namespace bankpack::platform::posix {

namespace {

// How many bytes are written before the system is asked to start writing
// them back: enough for the disk to take them in large pieces.
constexpr std::uint64_t kWritebackStep = 8u << 20;

}  // namespace

PosixReplacement::PosixReplacement(const std::string& path, ReplacementRules rules,
                                   const NameSteps& steps)
    : path_(path), full_path_(FullPath(path)), rules_(std::move(rules)), steps_(steps)
{
    // Writing through a link is what the user of bankpack asked for: the
    // link stays, and the file it leads to is replaced, beside itself. A
    // file from someone else may carry links that lead anywhere: there the
    // link itself is replaced.
    posix::Place place = FindPlace(path, rules_.follow_links, full_path_);
    // What a killed run left goes first, and what it traded out of the
    // name comes back to it, so that the name is looked at as the user
    // left it.
    RemoveAbandonedTemporaries(steps_, place.folder.get(), place.name);
    // Whether the file may be replaced is found out before any work is
    // done: a rename would replace a read-only or held file, or a device,
    // without asking.
    Standing standing = Hold(place.folder.get(), place.name, full_path_);
    Refuse(standing, rules_, full_path_);

    name_ = std::move(place.name);
    folder_ = std::move(place.folder);
    held_ = std::move(standing.held);
    if (standing.entry.kind != EntryKind::Missing) earlier_ = standing.entry.identity;
    try {
        CreateTemporary(standing.entry);
    } catch (...) {
        Release();
        throw;
    }
}

// The file the bytes go to: without a name where the file system can make
// one, so that until Commit there is nothing on disk that a killed run could
// leave behind; else under a hidden temporary name, registered for removal
// on an interrupt. Either way locked for as long as it exists, and with the
// owner and rights of the regular file it replaces.
void PosixReplacement::CreateTemporary(const Entry& earlier)
{
    const int folder = folder_.get();
    const bool keeps_rights = earlier.kind == EntryKind::Regular;
    const mode_t mode = keeps_rights ? static_cast<mode_t>(earlier.mode & 0777) : 0666;
    OwnedFd temp = MakeUnnamed(steps_, folder, O_WRONLY, mode, full_path_);
    unnamed_ = temp.get() >= 0;
    if (unnamed_) {
        LockTemporary(temp.get(), full_path_);
    } else {
        const DeferredInterrupts deferred;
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
        temp_slot_ = RegisterTempFile(folder, temp_name_.c_str());
    }
    // A second descriptor keeps the lock once the file itself is closed at
    // the commit. A run that cannot keep it would have its file taken for
    // abandoned by the next run: it ends before any byte is written.
    OwnedFd temp_lock(fcntl(temp.get(), F_DUPFD_CLOEXEC, 0));
    if (temp_lock.get() < 0) throw FileErrorFailure(errno, full_path_);
    // The new file belongs to whom the old one did and keeps its rights.
    if (keeps_rights) KeepRights(held_.get(), temp.get(), earlier.mode, full_path_);
    temp_ = std::move(temp);
    temp_lock_ = std::move(temp_lock);
}

PosixReplacement::~PosixReplacement()
{
    Release();
}

void PosixReplacement::Release() noexcept
{
    if (!committed_) {
        temp_.reset();
        // Held back so that an interrupt can neither find the name gone but
        // still registered, nor leave it behind registered no more.
        if (!temp_name_.empty()) {
            const DeferredInterrupts deferred;
            unlinkat(folder_.get(), temp_name_.c_str(), 0);
            ForgetTempFile(std::exchange(temp_slot_, -1));
            temp_name_.clear();
        }
    }
    temp_lock_.reset();
    held_.reset();
    folder_.reset();
}

void PosixReplacement::Write(std::span<const std::uint8_t> bytes)
{
    WriteAll(temp_.get(), bytes, full_path_);
    written_ += bytes.size();
    // The bytes go on their way to the disk as they come, a few MiB at a
    // time, so that the sync before the commit finds little left to do,
    // and a large package is not held in memory until then.
    if (written_ - written_back_ >= kWritebackStep) {
        StartWriteback(temp_.get(), written_back_, written_ - written_back_);
        written_back_ = written_;
    }
}

void PosixReplacement::Flush()
{
    if (flushed_) return;
    // A rename or an exchange is kept in the file system's journal, the
    // bytes it names are not (ext4 writes them late, and guards only a
    // plain rename over a file): synced first, a power cut at any moment
    // finds the name leading to the earlier file or to the new one whole,
    // never to an empty or torn one.
    SyncToDisk(temp_.get(), full_path_);
    flushed_ = true;
}

void PosixReplacement::Place()
{
    Flush();
    struct stat made;
    if (fstat(temp_.get(), &made) != 0) throw FileErrorFailure(errno, full_path_);
    placed_identity_ = IdentityOf(made);
    if (unnamed_) NameTemporary();
    // Closed before it takes the file's place, so that a failure to store
    // the last bytes shows here, with the earlier file still in place.
    if (close(temp_.release()) != 0) throw FileErrorFailure(errno, full_path_);
    const DeferredInterrupts deferred;
    PutInPlace();
    placed_ = true;
    // On disk before the run says so; what cannot be put there is put back.
    try {
        SyncFolder(folder_.get(), temp_lock_.get(), full_path_);
    } catch (...) {
        Undo();
        throw;
    }
}

void PosixReplacement::Settle() noexcept
{
    if (!placed_ || committed_) return;
    const DeferredInterrupts deferred;
    if (displaced_kept_) unlinkat(folder_.get(), temp_name_.c_str(), 0);
    displaced_kept_ = false;
    committed_ = true;
    ForgetTempFile(std::exchange(temp_slot_, -1));
}

void PosixReplacement::Undo() noexcept
{
    if (!placed_ || committed_) return;
    placed_ = false;
    const DeferredInterrupts deferred;
    const int folder = folder_.get();
    // Only the file this run put there goes back: one that took the name
    // since stays.
    struct stat now;
    if (fstatat(folder, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        IdentityOf(now) != placed_identity_)
        return;
    if (displaced_kept_) {
        // The new file comes back to the temporary name, and goes with it.
        if (ExchangeNames(steps_, folder, temp_name_.c_str(), name_.c_str()) == Exchange::Done)
            displaced_kept_ = false;
    } else if (!earlier_) {
        RenameWithoutReplacing(steps_, folder, name_.c_str(), temp_name_.c_str());
    }
    // On disk as it was, so that a power cut after a failed run finds the
    // earlier file, not the new one the run reported as not written.
    try {
        SyncFolder(folder, temp_lock_.get(), full_path_);
    } catch (const Failure&) {
        // The failure that undid the commit is the one to report.
    }
}

// The finished file gets a name of its own first, never the final one: an
// interrupt removes only names this run made. Where it is to trade names
// with an earlier file, the name it takes says which two files they are
// (see ExchangeNameFor).
void PosixReplacement::NameTemporary()
{
    const DeferredInterrupts deferred;
    const std::string from = DescriptorPath(temp_.get());
    const int folder = folder_.get();
    const auto link = [&](const std::string& name) {
        return steps_.Link(AT_FDCWD, from.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (earlier_) {
        temp_name_ = ExchangeName();
        if (!link(temp_name_)) throw FailureInFolder(folder, errno, full_path_);
    } else {
        temp_name_ = MakeUnderFreshTempName(folder, name_, full_path_, link);
    }
    temp_slot_ = RegisterTempFile(folder, temp_name_.c_str());
}

std::string PosixReplacement::ExchangeName() const
{
    return ExchangeNameFor(name_, {placed_identity_.file, earlier_->file}, NameUnits::Bytes);
}

// Before an exchange, the finished file takes the name that says which two
// files trade names, so that a run killed at any moment after leaves only
// names a clean-up knows what to do with.
void PosixReplacement::TakeExchangeName()
{
    const std::string wanted = ExchangeName();
    if (temp_name_ == wanted) return;
    const int folder = folder_.get();
    if (RenameWithoutReplacing(steps_, folder, temp_name_.c_str(), wanted.c_str()) != 0)
        throw FailureInFolder(folder, errno, full_path_);
    ForgetTempFile(std::exchange(temp_slot_, -1));
    temp_name_ = wanted;
    temp_slot_ = RegisterTempFile(folder, temp_name_.c_str());
}

// Puts the temporary file at the name so that what it replaces is what
// passed the rules. Where nothing stood, a rename that cannot replace;
// where something did, the two names trade their entries at once, and what
// comes out at the temporary name is checked to be what was looked at. A
// file that took the name in between meets the rules as any newcomer.
void PosixReplacement::PutInPlace()
{
    const int folder = folder_.get();
    const char* name = name_.c_str();
    for (int attempt = 0;; ++attempt) {
        if (attempt == 10) throw FileErrorFailure(EAGAIN, full_path_);
        if (!earlier_) {
            if (RenameWithoutReplacing(steps_, folder, temp_name_.c_str(), name) == 0) return;
            if (errno != EEXIST) throw FailureInFolder(folder, errno, full_path_);
            AdoptNewcomer();
            continue;
        }
        if (!exchange_unsupported_) {
            TakeExchangeName();
            switch (ExchangeNames(steps_, folder, temp_name_.c_str(), name)) {
            case Exchange::Done: ReplaceDisplaced(); return;
            case Exchange::Failed:
                // What stood there went meanwhile: nothing is left to replace.
                if (errno != ENOENT) throw FailureInFolder(folder, errno, full_path_);
                AdoptNewcomer();
                continue;
            case Exchange::Unsupported: exchange_unsupported_ = true; break;
            }
        }
        // A file system that cannot exchange two names: what stands is
        // looked at once more, and replaced by a plain rename.
        struct stat now;
        if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || IdentityOf(now) != *earlier_) {
            AdoptNewcomer();
            continue;
        }
        if (steps_.Rename(folder, temp_name_.c_str(), name, 0) != 0)
            throw FailureInFolder(folder, errno, full_path_);
        return;
    }
}

// A file that took the name since it was last looked at: it is held as the
// first one was, and must pass the same rules.
void PosixReplacement::AdoptNewcomer()
{
    Standing standing = Hold(folder_.get(), name_, full_path_);
    Refuse(standing, rules_, full_path_);
    held_ = std::move(standing.held);
    earlier_.reset();
    if (standing.entry.kind != EntryKind::Missing) earlier_ = standing.entry.identity;
}

// After an exchange, the entry that stood at the name has the temporary
// name. The one that was looked at goes; a newcomer goes only where the
// rules allow it, and otherwise goes back to its name, unharmed.
void PosixReplacement::ReplaceDisplaced()
{
    const int folder = folder_.get();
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
        if (displaced.entry.kind == EntryKind::Regular) {
            displaced.entry.writable_by_runner = WritableByRunner(held_.get(), folder, temp_name_);
            displaced.entry.unchangeable = Unchangeable(held_.get());
        }
    } else {
        displaced = Hold(folder, temp_name_, full_path_);
    }
    const Refusal refusal =
        ReplacementRefusal(displaced.entry, displaced.folder, ThisRunner(), rules_);
    if (refusal != Refusal::None) {
        if (ExchangeNames(steps_, folder, temp_name_.c_str(), name_.c_str()) != Exchange::Done) {
            // It cannot go back: its name stays its own, not this run's.
            ForgetTempFile(std::exchange(temp_slot_, -1));
            temp_name_.clear();
            throw FailureInFolder(folder, errno, full_path_);
        }
        throw RefusalFailure(refusal, full_path_);
    }
    // Kept until the replacement settles, so that it can still go back.
    displaced_kept_ = true;
}

}  // namespace bankpack::platform::posix
