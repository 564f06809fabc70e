#include "platform/replacement_win32.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/errors_win32.h"
#include "platform/facts_win32.h"
#include "platform/interrupt_win32.h"
#include "platform/system_errors.h"
#include "platform/temporaries_win32.h"

namespace bankpack::platform::win32 {

namespace {

// Renames the open `file` to the full path `target`, over any file there
// when `replace`, else failing with ERROR_ALREADY_EXISTS. A bare name would
// be taken against the current folder, not the file's own.
bool RenameOnto(HANDLE file, const std::wstring& target, bool replace)
{
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, target.data(), name_bytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// What stands at a name, as the rules see it, and the file held without
// any sharing where it is one, so that no other program takes it up while
// it is replaced.
struct Standing {
    Entry entry;
    OwnedHandle held;
    DWORD attributes = 0;
};

Standing Hold(const std::wstring& file, const std::string& full_path)
{
    Standing standing;
    // The attribute is asked for itself: an administrator's write access may
    // pass over it where the file is kept on a POSIX file system.
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        standing.entry.kind =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::Regular;
        standing.entry.mode = ModeOf(attributes);
        return standing;
    }
    // Opened for writing with no sharing, it fails as writing it would.
    standing.held.reset(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!standing.held.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return standing;
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            throw FileErrorFailure(error, full_path);
        // Another program holds it, or this run does (a source): which file
        // it is can still be asked, with no rights.
        const OwnedHandle seen(OpenToLookAt(file, Links::Followed));
        if (seen.valid()) standing.entry = EntryOf(seen.get());
        standing.entry.kind = EntryKind::Regular;
        standing.entry.in_use = true;
        return standing;
    }
    // What is held is what the rules apply to, through any link.
    standing.entry = EntryOf(standing.held.get());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(standing.held.get(), &info))
        standing.attributes = info.dwFileAttributes;
    return standing;
}

void Refuse(const Entry& entry, const ReplacementRules& rules, const std::string& full_path)
{
    // Windows' folders keep no rules on other users' entries.
    const Refusal refusal = ReplacementRefusal(entry, Folder{}, Runner{}, rules);
    if (refusal != Refusal::None) throw RefusalFailure(refusal, full_path);
}

}  // namespace

Win32Replacement::Win32Replacement(const std::string& path, ReplacementRules rules)
    : path_(path), full_path_(FullPath(path)), rules_(std::move(rules))
{
    const std::wstring file = Wide(path);
    target_ = Wide(full_path_);
    // A rename replaces a file that is read-only or open in another program
    // without asking, so find out first whether it may be replaced.
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !rules_.follow_links) {
        // The link itself is replaced, seen as it is; what it leads to is
        // never opened.
        const OwnedHandle seen(OpenToLookAt(file, Links::AsTheyAre));
        if (!seen.valid()) throw FileErrorFailure(GetLastError(), full_path_);
        Entry link = EntryOf(seen.get());
        link.kind = EntryKind::Link;
        Refuse(link, rules_, full_path_);
        had_earlier_ = true;
    } else {
        Standing standing = Hold(file, full_path_);
        Refuse(standing.entry, rules_, full_path_);
        had_earlier_ = standing.entry.kind != EntryKind::Missing;
        attributes_ = standing.attributes;
        // A name that is a link keeps its link: the file it leads to is
        // replaced, beside itself.
        if (standing.held.valid())
            if (std::wstring final_path = FinalPath(standing.held.get()); !final_path.empty())
                target_ = final_path;
        held_ = std::move(standing.held);
    }
    CreateTemporary();
}

// Hidden, and marked for deletion while it is written, so that even a
// forced end leaves nothing.
void Win32Replacement::CreateTemporary()
{
    auto lock = LockTempFile();
    temp_ = CreateUnderFreshTempName(target_, temp_path_, full_path_, [](const auto& at) {
        return CreateFileW(at.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    });
    temp_slot_ = RegisterTempFile(temp_.get(), temp_path_);
    // Where the system refuses the mark, the console handler and the
    // destructor still remove the file; only a forced end leaves it.
    MarkForDeletion(temp_.get(), true);
}

Win32Replacement::~Win32Replacement()
{
    if (!committed_) {
        auto lock = LockTempFile();
        temp_.reset();
        if (!temp_path_.empty()) DeleteFileW(temp_path_.c_str());
        ForgetTempFile(std::exchange(temp_slot_, -1));
    }
}

void Win32Replacement::Write(std::span<const std::uint8_t> bytes)
{
    auto lock = LockTempFile();
    WriteAll(temp_.get(), bytes, full_path_);
}

void Win32Replacement::Flush()
{
    auto lock = LockTempFile();
    // On disk before it takes the name: the rename is kept in the file
    // system's journal, the bytes are not.
    if (!flushed_ && !FlushFileBuffers(temp_.get()))
        throw FileErrorFailure(GetLastError(), full_path_);
    flushed_ = true;
}

void Win32Replacement::Place()
{
    Flush();
    auto lock = LockTempFile();
    const HANDLE file = temp_.get();
    // The file shows as the earlier one did, not hidden as the temporary
    // file is (a new one gets the plain attribute).
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes_ != 0 ? attributes_ : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        throw FileErrorFailure(GetLastError(), full_path_);
    // The replace must open the earlier file for deletion, which our own
    // hold without sharing would refuse.
    held_.reset();
    // Only from here on may the file outlive the process, in its place.
    if (!MarkForDeletion(file, false)) throw FileErrorFailure(GetLastError(), full_path_);
    try {
        PutInPlace();
    } catch (...) {
        MarkForDeletion(file, true);
        throw;
    }
    placed_ = true;
}

void Win32Replacement::Settle() noexcept
{
    if (!placed_ || committed_) return;
    auto lock = LockTempFile();
    committed_ = true;
    ForgetTempFile(std::exchange(temp_slot_, -1));
    // The file is in place; closing a file of our own has nothing left to
    // report.
    temp_.reset();
}

// The system's rename deletes the file it replaces: only a file that took
// a free name can give it back.
void Win32Replacement::Undo() noexcept
{
    if (!placed_ || committed_) return;
    placed_ = false;
    auto lock = LockTempFile();
    if (!had_earlier_ && RenameOnto(temp_.get(), temp_path_, false))
        MarkForDeletion(temp_.get(), true);
}

// Where nothing stood at the start, a rename that cannot replace: a file
// that took the name since is replaced only if it meets the rules the first
// one would have.
void Win32Replacement::PutInPlace()
{
    const HANDLE file = temp_.get();
    if (RenameOnto(file, target_, had_earlier_)) return;
    DWORD error = GetLastError();
    if (!had_earlier_ && error == ERROR_ALREADY_EXISTS) {
        Standing newcomer = Hold(target_, full_path_);
        Refuse(newcomer.entry, rules_, full_path_);
        newcomer.held.reset();
        if (RenameOnto(file, target_, true)) return;
        error = GetLastError();
    }
    throw FileErrorFailure(error, full_path_);
}

}  // namespace bankpack::platform::win32
