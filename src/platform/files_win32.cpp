// The Win32 file layer: it gathers what the system reports about an entry,
// asks the rules of file_rules.h, and takes the steps that change what is on
// disk. Share modes stand where POSIX has locks.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "rules/file_rules.h"
#include "rules/path_rules.h"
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

// A handle owned until it is handed on.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { CloseQuietly(handle_); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle) { CloseQuietly(std::exchange(handle_, handle)); }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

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

// How often a fresh temporary name is tried before giving up.
constexpr int kNameAttempts = 100;

// Creates a file under a fresh temporary name beside `file` (see
// TempNameFor) with `create`, trying the next name only where one was taken.
// Returns the file, and its path in `made`.
OwnedHandle CreateUnderFreshTempName(const std::wstring& file, std::wstring& made,
                                     const std::string& full_path,
                                     const std::function<HANDLE(const std::wstring&)>& create)
{
    const std::size_t slash = file.find_last_of(L"\\/:");
    const std::size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
    const std::string name = win32::Utf8(file.substr(name_start));
    for (int attempt = 0;; ++attempt) {
        std::wstring temp =
            file.substr(0, name_start) + Wide(TempNameFor(name, RandomTag(), NameUnits::Utf16));
        OwnedHandle created(create(temp));
        if (created.valid()) {
            made = std::move(temp);
            return created;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
            attempt == kNameAttempts)
            throw FileErrorFailure(error, full_path);
    }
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
// sharing allowed, folders too; the link itself where `links` says so.
HANDLE OpenToLookAt(const std::wstring& path, Links links)
{
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (links == Links::AsTheyAre ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Windows keeps no permission bits: the read-only attribute stands for
// "nobody may write it".
std::uint32_t ModeOf(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

// What the system reports about the file open as `handle`.
Entry EntryOf(HANDLE handle)
{
    Entry entry;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        // A pipe or a device has no such information.
        entry.kind = GetFileType(handle) == FILE_TYPE_DISK ? EntryKind::Other : EntryKind::Device;
        return entry;
    }
    entry.identity = IdentityOf(info);
    entry.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    entry.mode = ModeOf(info.dwFileAttributes);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::Folder;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.kind = EntryKind::Link;
    } else {
        entry.kind = GetFileType(handle) == FILE_TYPE_DISK ? EntryKind::Regular : EntryKind::Device;
    }
    return entry;
}

// The same text for two spellings of one full path: Windows' names ignore
// case.
std::string PlaceText(const std::wstring& full_path)
{
    std::wstring upper(full_path.size(), L'\0');
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full_path.c_str(),
                                     static_cast<int>(full_path.size()), upper.data(),
                                     static_cast<int>(upper.size()), nullptr, nullptr, 0);
    upper.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return win32::Utf8(length > 0 ? upper : full_path);
}

class SystemLookup final : public FileLookup {
public:
    Entry Look(std::string_view path, Links links) const override
    {
        if (!CouldNameAFile(path)) return {};
        const std::wstring wide = Wide(path);
        // A pattern names no file, whatever the listing would match.
        if (FinalComponent(wide).find_first_of(L"*?") != std::wstring::npos) return {};
        const OwnedHandle file(OpenToLookAt(wide, links));
        if (file.valid()) return EntryOf(file.get());
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_CANT_RESOLVE_FILENAME: return {};
        default: break;
        }
        // A file another program holds without sharing still shows in its
        // folder's listing. Its identity cannot be asked for: it is told
        // apart by its full name.
        if (!ListedAsFile(wide)) return {};
        Entry held;
        held.kind = EntryKind::Regular;
        held.identity = {~std::uint64_t{0},
                         std::hash<std::string>{}(PlaceText(Wide(platform::FullPath(path))))};
        return held;
    }

    std::optional<Destination> DestinationOf(std::string_view path) const override
    {
        if (!CouldNameAFile(path)) return std::nullopt;
        Destination destination;
        const OwnedHandle file(OpenToLookAt(Wide(path), Links::Followed));
        std::wstring final_path = file.valid() ? FinalPath(file.get()) : std::wstring();
        if (!final_path.empty()) {
            destination.entry = EntryOf(file.get());
        } else {
            // Nothing there yet: the file would be made at the name itself.
            final_path = Wide(platform::FullPath(path));
        }
        destination.place = PlaceText(final_path);
        return destination;
    }

    std::string FullPath(std::string_view path) const override { return platform::FullPath(path); }
};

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

const FileLookup& SystemFiles()
{
    static const SystemLookup lookup;
    return lookup;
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
    facts_ = EntryOf(handle_);
    // A pipe or a device (NUL, CON) is no file to check.
    if (kinds == FileKinds::RegularOnly && JudgePackage(facts_) != PackageStanding::Readable) {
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

std::size_t SharedReadFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
{
    // A read at a place of its own: the handle is not overlapped, so the
    // call waits for its bytes, and the handle's own place, which it moves,
    // is not used meanwhile.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, into.data(), wanted, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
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
        held_handle_ = standing.held.release();
    }
    try {
        CreateTemporary();
    } catch (...) {
        CloseQuietly(std::exchange(held_handle_, INVALID_HANDLE_VALUE));
        throw;
    }
}

// Hidden, and marked for deletion while it is written, so that even a
// forced end leaves nothing.
void FileReplacement::CreateTemporary()
{
    auto lock = win32::LockTempFile();
    OwnedHandle temp =
        CreateUnderFreshTempName(target_, temp_path_, full_path_, [](const auto& at) {
            return CreateFileW(at.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
        });
    temp_handle_ = temp.release();
    win32::RegisterTempFile(temp_handle_, temp_path_);
    // Where the system refuses the mark, the console handler and the
    // destructor still remove the file; only a forced end leaves it.
    MarkForDeletion(temp_handle_, true);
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
    try {
        PutInPlace();
    } catch (...) {
        MarkForDeletion(file, true);
        throw;
    }
    committed_ = true;
    win32::ForgetTempFile();
    // The file is in place; closing a file of our own has nothing left to
    // report.
    CloseQuietly(std::exchange(temp_handle_, INVALID_HANDLE_VALUE));
}

// Where nothing stood at the start, a rename that cannot replace: a file
// that took the name since is replaced only if it meets the rules the first
// one would have.
void FileReplacement::PutInPlace()
{
    const HANDLE file = temp_handle_;
    if (RenameOnto(file, target_, had_earlier_)) return;
    DWORD error = GetLastError();
    if (!had_earlier_ && error == ERROR_ALREADY_EXISTS) {
        Standing newcomer = Hold(target_, full_path_);
        Refuse(newcomer.entry, rules_, full_path_);
        newcomer.held.reset(INVALID_HANDLE_VALUE);
        if (RenameOnto(file, target_, true)) return;
        error = GetLastError();
    }
    throw FileErrorFailure(error, full_path_);
}

// ---- SpoolFile --------------------------------------------------------------

SpoolFile::SpoolFile(const std::string& beside, std::string source_full_path)
    : handle_(INVALID_HANDLE_VALUE),
      package_full_path_(FullPath(beside)),
      source_full_path_(std::move(source_full_path))
{
    // Hidden, and deleted by the system once closed, however the process
    // ends.
    std::wstring made;
    handle_ =
        CreateUnderFreshTempName(
            Wide(package_full_path_), made, package_full_path_,
            [](const auto& at) {
                return CreateFileW(
                    at.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                    nullptr);
            })
            .release();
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
