#pragma once

// File systems of their own for the tests that need one: ext4 on a loop
// device, whose power can be cut, and file systems through FUSE that lack
// steps the file layer takes where it can (exFAT, ext4 through fuse2fs).
// Only root may mount them; where the machine cannot, a test skips with
// the reason.

#include <filesystem>
#include <memory>
#include <string>

#include "support/files.h"

namespace bankpack::test {

enum class MountKind {
    Ext4Loop,   // the kernel's ext4 on a loop device, its journal committed every second
    ExfatFuse,  // exFAT through FUSE: no exchange, no hard links, no files without a name
    Ext4Fuse,   // ext4 through fuse2fs: no exchange, no files without a name
};

class Mount {
public:
    // A fresh, empty file system of `kind`, of `mib` MiB, mounted in a
    // folder of its own; none, with the reason in `why`, where the machine
    // cannot make one.
    static std::unique_ptr<Mount> Make(MountKind kind, int mib, std::string& why);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const std::filesystem::path& path() const { return mounted_; }
    std::filesystem::path operator/(const std::string& name) const { return mounted_ / name; }
    std::set<std::string> Names() const { return NamesIn(mounted_); }

    // Everything written so far is on disk.
    void Sync() const;
    // The power is cut: the file system stops at once, and what its journal
    // had not written stays unwritten (FS_IOC_SHUTDOWN without a log flush).
    ::testing::AssertionResult CutThePower() const;
    // Unmounted and mounted again, as after the machine started again: the
    // journal replayed. Files open on it must be closed first.
    ::testing::AssertionResult MountAgain();

private:
    Mount(MountKind kind) : kind_(kind) {}
    bool Attach(std::string& why);
    void Detach();

    MountKind kind_;
    TempDir home_;  // the image and the mount point
    std::filesystem::path image_;
    std::filesystem::path mounted_;
    std::string device_;  // the loop device an exFAT image is attached to
    bool attached_ = false;
};

}  // namespace bankpack::test
