/*
 * Gives tests a real file system of their own, held in an image file, which they can flush, stop
 * dead and mount again. Make builds the image, formats it and calls Attach, which mounts it in the
 * way its kind needs; Detach takes that down, and the destructor calls it. The image outlasts a
 * Detach, so MountAgain shows what reached it. The work is done by the system's own tools, run
 * through the shell, and where one is absent or fails, the reason comes back as text.
 */
#include "support/mounts.h"

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace bankpack::test {

namespace {

// Stops a file system at once, as a power cut would (ext4's and XFS's
// "going down" request); without a log flush, what the journal holds in
// memory is lost.
constexpr unsigned long kShutDown = _IOR('X', 125, __u32);
constexpr __u32 kWithoutLogFlush = 0x2;

// Runs a shell command quietly; its output when it fails, for the reason.
bool Run(const std::string& command, std::string& output)
{
    output.clear();
    // Error output is joined to the normal output, so a failure's own words reach the caller.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    // The output has been read to its end by now, so the command is not left blocked on a full
    // pipe. Only an exit status of 0 counts as success.
    return pclose(pipe) == 0;
}

bool Found(const std::string& program)
{
    std::string ignored;
    return Run("command -v " + program, ignored);
}

}  // namespace

std::unique_ptr<Mount> Mount::Make(MountKind kind, int mib, std::string& why)
{
    if (geteuid() != 0) {
        why = "only root may mount a file system";
        return nullptr;
    }
    // From here on an early return destroys the mount, whose Detach does nothing until Attach has
    // succeeded.
    std::unique_ptr<Mount> mount(new Mount(kind));
    mount->image_ = mount->home_ / "image";
    mount->mounted_ = mount->home_ / "mounted";
    std::filesystem::create_directory(mount->mounted_);
    {
        const int fd = open(mount->image_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // Mebibytes to bytes: 64 becomes 67108864. Widening before the shift keeps 2048 and more
        // from overflowing an int.
        const bool sized = fd >= 0 && ftruncate(fd, off_t{mib} << 20) == 0;
        if (fd >= 0) close(fd);
        if (!sized) {
            why = "cannot make an image";
            return nullptr;
        }
    }
    const bool exfat = kind == MountKind::ExfatFuse;
    const std::string mkfs = exfat ? "mkfs.exfat" : "mkfs.ext4";
    if (!Found(mkfs)) {
        why = mkfs + " is not installed";
        return nullptr;
    }
    std::string output;
    // The -F makes mkfs.ext4 accept a plain file where it expects a block device.
    if (!Run(mkfs + (exfat ? " " : " -q -F ") + mount->image_.string(), output)) {
        why = mkfs + " failed: " + output;
        return nullptr;
    }
    if (!mount->Attach(why)) return nullptr;
    // ext4's own folder for what its check finds is none of the tests'.
    std::error_code ignored;
    // The error is ignored because exFAT has no such folder.
    std::filesystem::remove(mount->mounted_ / "lost+found", ignored);
    return mount;
}

bool Mount::Attach(std::string& why)
{
    std::string output;
    switch (kind_) {
    case MountKind::Ext4Loop:
        if (!Run("mount -o loop,commit=1 " + image_.string() + " " + mounted_.string(), output)) {
            why = "no loop mount here: " + output;
            return false;
        }
        break;
    case MountKind::ExfatFuse:
        if (!Found("mount.exfat-fuse") || !std::filesystem::exists("/dev/fuse")) {
            why = "no exFAT through FUSE here (exfat-fuse, /dev/fuse)";
            return false;
        }
        // On success the output is the name of the device, kept in device_ for Detach. Its line
        // end is stripped below, as the name goes into further commands.
        if (!Run("losetup -f --show " + image_.string(), device_)) {
            why = "no loop device here: " + device_;
            return false;
        }
        while (!device_.empty() && device_.back() == '\n') device_.pop_back();
        if (!Run("mount.exfat-fuse " + device_ + " " + mounted_.string(), output)) {
            Run("losetup -d " + device_, output);
            why = "cannot mount exFAT through FUSE: " + output;
            return false;
        }
        break;
    case MountKind::Ext4Fuse:
        if (!Found("fuse2fs") || !std::filesystem::exists("/dev/fuse")) {
            why = "no ext4 through FUSE here (fuse2fs, /dev/fuse)";
            return false;
        }
        if (!Run("fuse2fs -o fakeroot " + image_.string() + " " + mounted_.string(), output)) {
            why = "cannot mount ext4 through FUSE: " + output;
            return false;
        }
        break;
    }
    // Set last, so that Detach acts only on a mount that was completed.
    attached_ = true;
    return true;
}

void Mount::Detach()
{
    // Makes a second call harmless, as when the destructor runs after a MountAgain that failed.
    if (!attached_) return;
    // Up to 50 attempts, a tenth of a second apart, wait about five seconds in all.
    std::string output;
    // A FUSE daemon may take a moment to let go.
    for (int attempt = 0; attempt < 50 && !Run("umount " + mounted_.string(), output); ++attempt)
        usleep(100'000);
    // After the unmount, since the device is in use until then. The name is empty for the kinds
    // that set up no device here.
    if (!device_.empty()) Run("losetup -d " + device_, output);
    device_.clear();
    attached_ = false;
}

Mount::~Mount()
{
    Detach();
}

void Mount::Sync() const
{
    const int fd = open(mounted_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Any descriptor inside the mount will do: syncfs flushes the whole file system it belongs to,
    // and no other.
    syncfs(fd);
    close(fd);
}

::testing::AssertionResult Mount::CutThePower() const
{
    const int fd = open(mounted_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    __u32 how = kWithoutLogFlush;
    // The mount stays in place after the cut but is of no use until MountAgain. A file system that
    // does not know the request gives a failed assertion.
    const bool cut = fd >= 0 && ioctl(fd, kShutDown, &how) == 0;
    if (fd >= 0) close(fd);
    if (!cut) return ::testing::AssertionFailure() << "the file system cannot be shut down";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Mount::MountAgain()
{
    // The image is not formatted again, so mounting ext4 replays what its journal had on disk. If
    // Attach fails, the file system is left unmounted.
    Detach();
    std::string why;
    if (!Attach(why)) return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
}

}  // namespace bankpack::test
