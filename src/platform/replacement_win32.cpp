#include "platform/replacement_win32.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/errors_win32.h"
#include "platform/facts_win32.h"
#include "platform/interrupt_win32.h"
#include "platform/names_win32.h"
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

}  // namespace

Win32Replacement::Win32Replacement(const std::string& path, ReplacementRules rules)
    : path_(path), full_path_(FullPath(path)), rules_(std::move(rules))
{
    ReplacementStart start = StartReplacing(SystemNames(), Wide(path), full_path_, rules_);
    had_earlier_ = start.had_earlier;
    target_ = std::move(start.target);
    attributes_ = start.earlier.attributes;
    held_ = std::move(start.earlier.held);
    // The new file keeps who may do what with it, as it keeps the
    // attributes: a private package stays private.
    if (held_.valid()) security_ = SecurityOf(held_.get());
    CreateTemporary();
}

// Hidden, and marked for deletion while it is written, so that even a
// forced end leaves nothing.
void Win32Replacement::CreateTemporary()
{
    auto lock = LockTempFile();
    temp_ = CreateUnderFreshTempName(target_, temp_path_, full_path_, [this](const auto& at) {
        return CreateKeepingSecurity(at, security_, [](const auto& name, auto* security) {
            return CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
        });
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
        Standing newcomer = Hold(SystemNames(), target_, full_path_);
        Refuse(newcomer.entry, rules_, full_path_);
        newcomer.held.reset();
        if (RenameOnto(file, target_, true)) return;
        error = GetLastError();
    }
    throw FileErrorFailure(error, full_path_);
}

}  // namespace bankpack::platform::win32
