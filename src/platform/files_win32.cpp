#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "path_rules.h"
#include "platform/errors_win32.h"
#include "platform/interrupt_win32.h"
#include "platform/platform.h"
#include "platform/system_errors.h"

namespace bankpack::platform {

namespace {

using win32::Wide;

void CloseQuietly(HANDLE handle)
{
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

std::wstring FinalComponent(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The path of the file `handle` is open on, all links followed, or empty
// where the system cannot tell.
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length, L'\0');
    }
}

// Whether the system removes the file when its last handle closes, however
// the process ends: even when Task Manager ends it.
bool MarkForDeletion(HANDLE file, bool marked)
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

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

// A name beside the file (see TempNameFor).
std::wstring TempPathFor(const std::wstring& file)
{
    const std::size_t slash = file.find_last_of(L"\\/:");
    const std::size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
    const std::string name =
        TempNameFor(win32::Utf8(file.substr(name_start)), RandomTag(), NameUnits::Utf16);
    return file.substr(0, name_start) + Wide(name);
}

// Asks the directory listing instead of the entry itself, for an entry whose
// attributes cannot be read, such as a file another program holds without
// any sharing.
bool ListedAsFile(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens whatever `path` leads to only to look at it: no rights asked, every
// sharing allowed, folders too.
HANDLE OpenToLookAt(const std::wstring& path)
{
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool IsKept(const ReplacementRules& rules, HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    for (const FileIdentity& kept : rules.keep)
        if (kept == IdentityOf(info)) return true;
    return false;
}

}  // namespace

bool IsExistingFile(std::string_view path)
{
    if (!CouldNameAFile(path)) return false;
    const std::wstring wide = Wide(path);
    // A pattern names no file, whatever the listing would match.
    if (FinalComponent(wide).find_first_of(L"*?") != std::wstring::npos) return false;

    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE: return false;
    default: return ListedAsFile(wide);
    }
}

bool IsExistingEntry(std::string_view path)
{
    if (!CouldNameAFile(path)) return false;
    const std::wstring wide = Wide(path);
    if (FinalComponent(wide).find_first_of(L"*?") != std::wstring::npos) return false;
    // The attributes of a link are its own: it is not followed. Where they
    // cannot be read (a file held without sharing, a link some file systems
    // cannot resolve), the folder's listing still shows the entry.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ListedAsFile(wide);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsRegularFile(std::string_view path)
{
    if (!CouldNameAFile(path)) return false;
    const HANDLE file = OpenToLookAt(Wide(path));
    if (file == INVALID_HANDLE_VALUE) return IsExistingFile(path);  // held without sharing
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(file, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(file);
    return regular;
}

std::optional<FileIdentity> IdentityOf(std::string_view path)
{
    if (!CouldNameAFile(path)) return std::nullopt;
    const HANDLE file = OpenToLookAt(Wide(path));
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return std::nullopt;
    return IdentityOf(info);
}

// Windows lets nobody remove or rename the current folder of a running
// program, so the system's own answer stays right for the whole run.
void RememberStartFolder() {}

std::string FullPath(std::string_view path)
{
    const std::wstring wide = Wide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // The name as given is still the best a message can show.
        if (length == 0) return std::string(path);
        if (length < full.size()) {
            full.resize(length);
            return win32::Utf8(full);
        }
        full.assign(length, L'\0');
    }
}

// ---- SharedReadFile ---------------------------------------------------------

SharedReadFile::SharedReadFile(const std::string& path, FileKinds kinds)
    : full_path_(FullPath(path))
{
    // Read sharing only: nobody may write the file while it is read, and a
    // file open for writing elsewhere is refused as in use.
    handle_ = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw FileErrorFailure(GetLastError(), full_path_);
    // A pipe or a device (NUL, CON) is no file to check.
    if (kinds == FileKinds::RegularOnly && GetFileType(handle_) != FILE_TYPE_DISK) {
        CloseQuietly(std::exchange(handle_, INVALID_HANDLE_VALUE));
        throw FileErrorFailure(ERROR_ACCESS_DENIED, full_path_);
    }
}

// The share mode keeps writers out for as long as the file is open.
bool SharedReadFile::WrittenSinceOpened() const
{
    return false;
}

SharedReadFile::~SharedReadFile()
{
    CloseQuietly(handle_);
}

std::optional<SharedReadFile::Version> SharedReadFile::VersionNow() const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle_) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_, &info))
        return std::nullopt;
    return Version{
        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime)};
}

std::size_t SharedReadFile::Read(std::span<std::uint8_t> into)
{
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_, into.data(), wanted, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        throw FileErrorFailure(error, full_path_);
    }
    return got;
}

void SharedReadFile::Rewind()
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN))
        throw FileErrorFailure(GetLastError(), full_path_);
}

// ---- FileReplacement --------------------------------------------------------

FileReplacement::FileReplacement(const std::string& path, ReplacementRules rules)
    : full_path_(FullPath(path)),
      rules_(std::move(rules)),
      temp_handle_(INVALID_HANDLE_VALUE),
      held_handle_(INVALID_HANDLE_VALUE)
{
    const std::wstring file = Wide(path);
    target_ = Wide(full_path_);
    // A rename replaces a file that is read-only or open in another program
    // without asking, so find out first whether it may be replaced. The
    // attribute is asked for itself: an administrator's write access may
    // pass over it where the file is kept on a POSIX file system.
    const DWORD attributes = GetFileAttributesW(file.c_str());
    const bool link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (link && !rules_.follow_links) {
        // The link itself is replaced, seen as it is; what it leads to is
        // never opened.
        if (!rules_.may_replace) throw FileErrorFailure(ERROR_FILE_EXISTS, full_path_);
        const HANDLE seen = CreateFileW(
            file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (seen == INVALID_HANDLE_VALUE) throw FileErrorFailure(GetLastError(), full_path_);
        CloseHandle(seen);
        had_earlier_ = true;
    } else {
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
            throw FileErrorFailure(ERROR_ACCESS_DENIED, full_path_);
        // Opened for writing with no sharing, it fails as writing it would,
        // and stays held so that no other program takes it up while we pack.
        const HANDLE held = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held != INVALID_HANDLE_VALUE) {
            held_handle_ = held;
            had_earlier_ = true;
            // What is held is what the checks apply to, through any link: a
            // file, not a device, not read-only, and none of those kept.
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileType(held) != FILE_TYPE_DISK || !GetFileInformationByHandle(held, &info) ||
                (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) !=
                    0 ||
                IsKept(rules_, held)) {
                CloseQuietly(std::exchange(held_handle_, INVALID_HANDLE_VALUE));
                throw FileErrorFailure(ERROR_ACCESS_DENIED, full_path_);
            }
            if (!rules_.may_replace) {
                CloseQuietly(std::exchange(held_handle_, INVALID_HANDLE_VALUE));
                throw FileErrorFailure(ERROR_FILE_EXISTS, full_path_);
            }
            attributes_ = info.dwFileAttributes;
            // A name that is a link keeps its link: the file it leads to is
            // replaced, beside itself.
            if (std::wstring final_path = FinalPath(held); !final_path.empty())
                target_ = final_path;
        } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
            throw FileErrorFailure(error, full_path_);
        }
    }

    auto lock = win32::LockTempFile();
    for (int attempt = 0;; ++attempt) {
        std::wstring temp = TempPathFor(target_);
        const HANDLE created = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            temp_handle_ = created;
            temp_path_ = std::move(temp);
            win32::RegisterTempFile(created, temp_path_);
            // Where the system refuses the mark, the console handler and the
            // destructor still remove the file; only a forced end leaves it.
            MarkForDeletion(created, true);
            break;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
            CloseQuietly(std::exchange(held_handle_, INVALID_HANDLE_VALUE));
            throw FileErrorFailure(error, full_path_);
        }
    }
}

FileReplacement::~FileReplacement()
{
    if (!committed_) {
        auto lock = win32::LockTempFile();
        CloseQuietly(std::exchange(temp_handle_, INVALID_HANDLE_VALUE));
        if (!temp_path_.empty()) DeleteFileW(temp_path_.c_str());
        win32::ForgetTempFile();
    }
    CloseQuietly(std::exchange(held_handle_, INVALID_HANDLE_VALUE));
}

void FileReplacement::Write(std::span<const std::uint8_t> bytes)
{
    auto lock = win32::LockTempFile();
    while (!bytes.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(temp_handle_, bytes.data(), wanted, &written, nullptr))
            throw FileErrorFailure(GetLastError(), full_path_);
        bytes = bytes.subspan(written);
    }
}

void FileReplacement::Commit()
{
    auto lock = win32::LockTempFile();
    const HANDLE file = temp_handle_;
    // The file shows as the earlier one did, not hidden as the temporary
    // file is (a new one gets the plain attribute).
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes_ != 0 ? attributes_ : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        throw FileErrorFailure(GetLastError(), full_path_);
    // The replace must open the earlier file for deletion, which our own
    // hold without sharing would refuse.
    CloseQuietly(std::exchange(held_handle_, INVALID_HANDLE_VALUE));
    // Only from here on may the file outlive the process, in its place.
    if (!MarkForDeletion(file, false)) throw FileErrorFailure(GetLastError(), full_path_);
    // Where there was nothing at the start, a file that took the name since
    // is not replaced without the checks it would have met then.
    bool renamed = RenameOnto(file, target_, had_earlier_);
    if (!renamed && !had_earlier_ && GetLastError() == ERROR_ALREADY_EXISTS) {
        DWORD refusal = ERROR_FILE_EXISTS;
        if (rules_.may_replace) {
            const DWORD attributes = GetFileAttributesW(target_.c_str());
            const HANDLE newcomer =
                attributes == INVALID_FILE_ATTRIBUTES ||
                        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0
                    ? INVALID_HANDLE_VALUE
                    : CreateFileW(target_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            refusal = newcomer == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            if (newcomer == INVALID_HANDLE_VALUE && refusal == ERROR_SUCCESS)
                refusal = ERROR_ACCESS_DENIED;
            if (newcomer != INVALID_HANDLE_VALUE &&
                (GetFileType(newcomer) != FILE_TYPE_DISK || IsKept(rules_, newcomer)))
                refusal = ERROR_ACCESS_DENIED;
            CloseQuietly(newcomer);
        }
        if (refusal != ERROR_SUCCESS) {
            MarkForDeletion(file, true);
            throw FileErrorFailure(refusal, full_path_);
        }
        renamed = RenameOnto(file, target_, true);
    }
    if (!renamed) {
        const DWORD error = GetLastError();
        MarkForDeletion(file, true);
        throw FileErrorFailure(error, full_path_);
    }
    committed_ = true;
    win32::ForgetTempFile();
    // The file is in place; closing a file of our own has nothing left to
    // report.
    CloseQuietly(std::exchange(temp_handle_, INVALID_HANDLE_VALUE));
}

// ---- SpoolFile --------------------------------------------------------------

SpoolFile::SpoolFile(const std::string& beside, std::string source_full_path)
    : handle_(INVALID_HANDLE_VALUE),
      package_full_path_(FullPath(beside)),
      source_full_path_(std::move(source_full_path))
{
    // Hidden, and deleted by the system once closed, however the process
    // ends.
    for (int attempt = 0;; ++attempt) {
        const std::wstring temp = TempPathFor(Wide(package_full_path_));
        handle_ = CreateFileW(
            temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) return;
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100)
            throw FileErrorFailure(error, package_full_path_);
    }
}

SpoolFile::~SpoolFile()
{
    CloseQuietly(handle_);
}

void SpoolFile::Write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data(), wanted, &written, nullptr))
            throw FileErrorFailure(GetLastError(), package_full_path_);
        bytes = bytes.subspan(written);
    }
}

std::optional<SourceFile::Version> SpoolFile::VersionNow() const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_, &info)) return std::nullopt;
    return Version{
        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime)};
}

std::size_t SpoolFile::Read(std::span<std::uint8_t> into)
{
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_, into.data(), wanted, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        throw FileErrorFailure(error, package_full_path_);
    }
    return got;
}

void SpoolFile::Rewind()
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN))
        throw FileErrorFailure(GetLastError(), package_full_path_);
}

}  // namespace bankpack::platform
