#pragma once

#include <string>

#include "platform/fd_posix.h"
#include "platform/platform.h"

// The files a run reads on POSIX: a source or a package, shared for reading
// (see SharedReadFile), and the spool of a source of unknown size.

namespace bankpack::platform::posix {

class PosixReadFile final : public SharedReadFile {
public:
    PosixReadFile(const std::string& path, FileKinds kinds);
    ~PosixReadFile() override;
    PosixReadFile(const PosixReadFile&) = delete;
    PosixReadFile& operator=(const PosixReadFile&) = delete;

    std::optional<Version> VersionNow() const override;
    bool WrittenSinceOpened() const override;
    std::size_t Read(std::span<std::uint8_t> into) override;
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;
    void Rewind() override;
    const std::string& full_path() const override { return full_path_; }
    const Entry& facts() const override { return facts_; }

private:
    OwnedFd fd_;
    int lease_slot_ = -1;  // where the lease's break is recorded, while one is held
    std::string full_path_;
    Entry facts_;
};

class PosixSpool final : public SpoolFile {
public:
    PosixSpool(const std::string& beside, std::string source_full_path);

    void Write(std::span<const std::uint8_t> bytes) override;
    std::optional<Version> VersionNow() const override;
    std::size_t Read(std::span<std::uint8_t> into) override;
    void Rewind() override;
    const std::string& full_path() const override { return source_full_path_; }

private:
    OwnedFd fd_;
    std::string package_full_path_;
    std::string source_full_path_;
};

}  // namespace bankpack::platform::posix
