#pragma once

#include <string>

#include "platform/handle_win32.h"
#include "platform/platform.h"

// The files a run reads on Windows: a source or a package, shared for
// reading only (see SharedReadFile), and the spool of a source of unknown
// size.

namespace bankpack::platform::win32 {

class Win32ReadFile final : public SharedReadFile {
public:
    Win32ReadFile(const std::string& path, FileKinds kinds);

    std::optional<Version> VersionNow() const override;
    // The share mode keeps writers out for as long as the file is open.
    bool WrittenSinceOpened() const override { return false; }
    std::size_t Read(std::span<std::uint8_t> into) override;
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;
    void Rewind() override;
    const std::string& full_path() const override { return full_path_; }
    const Entry& facts() const override { return facts_; }

private:
    OwnedHandle handle_;
    std::string full_path_;
    Entry facts_;
};

class Win32Spool final : public SpoolFile {
public:
    Win32Spool(const std::string& beside, std::string source_full_path);

    void Write(std::span<const std::uint8_t> bytes) override;
    std::optional<Version> VersionNow() const override;
    std::size_t Read(std::span<std::uint8_t> into) override;
    void Rewind() override;
    const std::string& full_path() const override { return source_full_path_; }

private:
    OwnedHandle handle_;
    std::string package_full_path_;
    std::string source_full_path_;
};

}  // namespace bankpack::platform::win32
