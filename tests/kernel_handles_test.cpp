// Names that lead to the kernel's handles on what is no file: a POSIX
// message queue and a namespace look like regular files to stat, but
// reading one gives a line about the queue, the other fails. Known for
// what they are: bankunpack gives its line for a package that is not a
// file and goes on, bankpack refuses such a source saying what it is.
// (Files the kernel makes up that do give bytes, in /proc and /sys, are
// packed from what they give: bankpack_runs_test.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

namespace fs = std::filesystem;

// A message queue of this process's kind of IPC, which a message-queue file
// system shows as a file named like it; removed afterwards.
class MessageQueue {
public:
    MessageQueue()
        : name_("/bankpack-test-" + std::to_string(getpid()) + "-" + std::to_string(++made_))
    {
        const mqd_t queue = mq_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644, nullptr);
        made_here_ = queue != static_cast<mqd_t>(-1);
        if (made_here_) mq_close(queue);
    }
    ~MessageQueue()
    {
        if (made_here_) mq_unlink(name_.c_str());
    }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    bool made() const { return made_here_; }
    // Its file's name in a message-queue file system.
    std::string file() const { return name_.substr(1); }

private:
    static inline std::atomic<int> made_{0};
    std::string name_;
    bool made_here_ = false;
};

enum class Handle { MessageQueue, Namespace };

struct HandleCase : NamedCase {
    std::string name;
    std::string program = BANKPACK_EXE;
    std::vector<std::string> args = {"music.fsb"};
    Handle handle;
    std::string link;  // the name that leads to it
    int exit_code;
    std::string out;
    std::string err;  // with {fsb}, {fev} standing for the full paths
};

class KernelHandles : public ::testing::TestWithParam<HandleCase> {};

TEST_P(KernelHandles, AreKnownForWhatTheyAre)
{
    const HandleCase& c = GetParam();
    TempDir dir;
    const Bytes fsb = RandomBytes(50'000, 41);
    WriteFile(dir / "music.fsb", fsb);
    WriteFile(dir / "music.fev", RandomBytes(5'000, 42));
    WriteFile(dir / "good.bsb", Compress(SoundBankPackage(fsb)));
    RunOptions options{.program = c.program, .args = c.args, .cwd = dir.path()};
    MessageQueue queue;
    fs::remove(dir / c.link);
    if (c.handle == Handle::MessageQueue) {
        if (!CanMountMessageQueues())
            GTEST_SKIP() << "no message-queue file system can be mounted for the program";
        if (!queue.made()) GTEST_SKIP() << "no message queue can be made";
        fs::create_directory(dir / "mq");
        options.message_queues_at = dir / "mq";
        fs::create_symlink(fs::path("mq") / queue.file(), dir / c.link);
    } else {
        if (!fs::exists("/proc/self/ns/net")) GTEST_SKIP() << "no namespaces in /proc";
        fs::create_symlink("/proc/self/ns/net", dir / c.link);
    }
    const auto names_before = dir.Names();

    const RunResult run = RunTool(options);

    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, WithFullPaths(c.err, dir.path()));
    if (c.program == BANKPACK_EXE) {
        EXPECT_EQ(dir.Names(), names_before) << "a package was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KernelHandles,
    ::testing::Values(HandleCase{.name = "AMessageQueueAsAPackage",
                                 .program = BANKUNPACK_EXE,
                                 .args = {"--check", "music.bsb", "good.bsb"},
                                 .handle = Handle::MessageQueue,
                                 .link = "music.bsb",
                                 .exit_code = 3,
                                 .out = NotAFile("music.bsb") + Checked("good.bsb") +
                                        PartnerMissing("good.bsb", "good.bev")},
                      HandleCase{.name = "ANamespaceAsAPackage",
                                 .program = BANKUNPACK_EXE,
                                 .args = {"--check", "music.bsb", "good.bsb"},
                                 .handle = Handle::Namespace,
                                 .link = "music.bsb",
                                 .exit_code = 3,
                                 .out = NotAFile("music.bsb") + Checked("good.bsb") +
                                        PartnerMissing("good.bsb", "good.bev")},
                      HandleCase{.name = "AMessageQueueAsTheSoundBank",
                                 .handle = Handle::MessageQueue,
                                 .link = "music.fsb",
                                 .exit_code = 1,
                                 .err = Report(NotAFileButAMessageQueue("{fsb}"))},
                      HandleCase{.name = "ANamespaceAsTheEvents",
                                 .handle = Handle::Namespace,
                                 .link = "music.fev",
                                 .exit_code = 1,
                                 .err = Report(NotAFileButANamespace("{fev}"))}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
