#include "platform/readers_win32.h"

#include "platform/errors_win32.h"
#include "platform/facts_win32.h"
#include "platform/system_errors.h"
#include "platform/temporaries_win32.h"

namespace bankpack::platform::win32 {

// ---- A file shared for reading -------------------------------------------------

Win32ReadFile::Win32ReadFile(const std::string& path, FileKinds kinds) : full_path_(FullPath(path))
{
    // Read sharing only: nobody may write the file while it is read, and a
    // file open for writing elsewhere is refused as in use.
    handle_.reset(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr));
    if (!handle_.valid()) throw FileErrorFailure(GetLastError(), full_path_);
    facts_ = EntryOf(handle_.get());
    // A pipe or a device (NUL, CON) is no file to check.
    if (kinds == FileKinds::RegularOnly && JudgePackage(facts_) != PackageStanding::Readable) {
        handle_.reset();
        throw FileErrorFailure(ERROR_ACCESS_DENIED, full_path_);
    }
}

std::optional<SourceFile::Version> Win32ReadFile::VersionNow() const
{
    return VersionOf(handle_.get(), true);
}

std::size_t Win32ReadFile::Read(std::span<std::uint8_t> into)
{
    return ReadSome(handle_.get(), into, full_path_);
}

std::size_t Win32ReadFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
{
    return ReadSomeAt(handle_.get(), offset, into, full_path_);
}

void Win32ReadFile::Rewind()
{
    win32::Rewind(handle_.get(), full_path_);
}

// ---- The spool of a source of unknown size -----------------------------------------

Win32Spool::Win32Spool(const std::string& beside, std::string source_full_path)
    : package_full_path_(FullPath(beside)), source_full_path_(std::move(source_full_path))
{
    // Hidden, and deleted by the system once closed, however the process
    // ends.
    std::wstring made;
    handle_ = CreateUnderFreshTempName(
        Wide(package_full_path_), made, package_full_path_, [](const auto& at) {
            return CreateFileW(
                at.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                nullptr);
        });
}

void Win32Spool::Write(std::span<const std::uint8_t> bytes)
{
    WriteAll(handle_.get(), bytes, package_full_path_);
}

std::optional<SourceFile::Version> Win32Spool::VersionNow() const
{
    return VersionOf(handle_.get(), false);
}

std::size_t Win32Spool::Read(std::span<std::uint8_t> into)
{
    return ReadSome(handle_.get(), into, package_full_path_);
}

void Win32Spool::Rewind()
{
    win32::Rewind(handle_.get(), package_full_path_);
}

}  // namespace bankpack::platform::win32
