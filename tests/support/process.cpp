#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "support/argv.h"

namespace bankpack::test {

namespace {

void Redirect(Stream stream, int target, int pipe_write_end)
{
    int fd = -1;
    switch (stream) {
    case Stream::Pipe: fd = pipe_write_end; break;
    case Stream::DevNull: fd = open("/dev/null", O_RDWR); break;
    case Stream::DevFull: fd = open("/dev/full", O_RDWR); break;
    case Stream::Closed: close(target); return;
    case Stream::GoneReader: {
        int p[2];
        if (pipe(p) != 0) _exit(120);
        close(p[0]);
        fd = p[1];
        break;
    }
    }
    if (fd < 0 || dup2(fd, target) < 0) _exit(121);
}

// In a child: a mount namespace of its own, where mounts reach no other
// process, and a message-queue file system at `folder` in it.
bool MountMessageQueues(const std::filesystem::path& folder)
{
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("mqueue", folder.c_str(), "mqueue", 0, nullptr) == 0;
}

// Copies of the programs in a folder that any user may enter, for runs as
// another user: the build folder may lie where only its owner can reach it,
// such as root's home. Removed when the test program ends.
class ProgramsForAnyUser {
public:
    ~ProgramsForAnyUser()
    {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // The path of a copy of `program` that any user may run.
    std::string CopyOf(const std::string& program)
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = copies_.find(program); found != copies_.end()) return found->second;
        if (folder_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "bankpack-programs-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("cannot make a folder for programs any user may run");
            folder_ = pattern;
            std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        }
        const std::filesystem::path copy =
            folder_ / (std::to_string(copies_.size()) + "-" +
                       std::filesystem::path(program).filename().string());
        std::filesystem::copy_file(program, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
        return copies_[program] = copy.string();
    }

private:
    std::mutex mutex_;
    std::filesystem::path folder_;
    std::map<std::string, std::string> copies_;
};

ProgramsForAnyUser g_programs_for_any_user;

std::string Preload(const RunOptions& options)
{
    return options.user ? g_programs_for_any_user.CopyOf(BANKPACK_INJECT_LIBRARY)
                        : std::string(BANKPACK_INJECT_LIBRARY);
}

// Says on the program's standard error why the child never became the
// program, so that a failing test tells what it needed.
[[noreturn]] void GiveUp(int status, const char* what)
{
    const std::string text =
        std::string("test support: ") + what + ": " + std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // Nothing more can be said; the status tells.
    }
    _exit(status);
}

[[noreturn]] void ExecChild(const RunOptions& options, const std::string& program,
                            const std::string& preload, int out_write, int err_write)
{
    if (chdir(options.cwd.c_str()) != 0) _exit(122);
    Redirect(options.stdin_stream, STDIN_FILENO, -1);
    Redirect(options.stdout_stream, STDOUT_FILENO, out_write);
    if (dup2(err_write, STDERR_FILENO) < 0) _exit(123);

    // A signal that dumps core would leave a core file in the folder under test.
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(124);
    ResetSignalsForProgram();
    // An ignored signal stays ignored across exec, and a held-back one held
    // back.
    for (const int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : options.blocked_signals) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (!options.message_queues_at.empty() && !MountMessageQueues(options.message_queues_at))
        GiveUp(128, "cannot mount a message-queue file system for the program");
    if (options.file_size_limit) {
        const rlimit limit{static_cast<rlim_t>(*options.file_size_limit),
                           static_cast<rlim_t>(*options.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
    }
    if (options.drop_file_rights) {
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) _exit(125);
    }
    if (options.one_processor) {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(125);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
        CPU_ZERO(&allowed);
        CPU_SET(first, &allowed);
        if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) _exit(125);
    }
    if (options.user) {
        const auto id = static_cast<uid_t>(*options.user);
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
            GiveUp(126, "cannot become another user (the tests run as root for that)");
    }
    if (options.inject || options.refuse_unnamed_files || options.refuse_leases) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
    }
    if (options.inject) {
        setenv("BANKPACK_INJECT_CALL", options.inject->call.c_str(), 1);
        setenv("BANKPACK_INJECT_MATCH", options.inject->match.c_str(), 1);
        setenv("BANKPACK_INJECT_NTH", std::to_string(options.inject->nth).c_str(), 1);
        setenv("BANKPACK_INJECT_ERRNO", std::to_string(options.inject->error).c_str(), 1);
        setenv("BANKPACK_INJECT_ACTION", options.inject->action.c_str(), 1);
    }
    if (options.refuse_unnamed_files) setenv("BANKPACK_INJECT_NO_TMPFILE", "1", 1);
    if (options.refuse_leases) setenv("BANKPACK_INJECT_NO_LEASES", "1", 1);
    // Child processes must not inherit a message catalogue other than the
    // system's default, so the texts compared below stay the same.
    setenv("LC_ALL", "C", 1);

    const Argv argv(program, options.args);
    execv(argv.program(), argv.data());
    GiveUp(127, ("cannot run " + program +
                 (options.user ? " as another user (the copy must be reachable by any user)" : ""))
                    .c_str());
}

void Drain(int& fd, std::string& into)
{
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

// The program's high-water mark of resident memory so far (VmHWM), or 0
// before it runs the program: a child that has only forked still counts
// the test's own memory, which the system would report as the program's.
long PeakMemoryKib(pid_t pid, const std::string& program)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (std::filesystem::read_symlink(proc + "/exe", error) != std::filesystem::path(program))
        return 0;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

bool CanMountMessageQueues()
{
    std::string folder = (std::filesystem::temp_directory_path() / "bankpack-mq-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return false;
    const pid_t pid = fork();
    if (pid == 0) _exit(MountMessageQueues(folder) ? 0 : 1);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::filesystem::remove(folder);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ResetSignalsForProgram()
{
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool CanDropFileRights()
{
    return geteuid() == 0;
}

Child Start(const RunOptions& options)
{
    // Everything that allocates happens before the fork.
    const std::string program =
        options.user ? g_programs_for_any_user.CopyOf(options.program) : options.program;
    const std::string preload =
        options.inject || options.refuse_unnamed_files || options.refuse_leases ? Preload(options)
                                                                                : std::string();
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) ExecChild(options, program, preload, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    return {.pid = pid,
            .out_fd = out[0],
            .err_fd = err[0],
            .time_limit_seconds = options.time_limit_seconds,
            .watch_memory = options.watch_memory,
            .program = options.program,
            .started = std::chrono::steady_clock::now()};
}

RunResult Finish(Child child)
{
    RunResult result;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(child.time_limit_seconds);
    while (child.out_fd >= 0 || child.err_fd >= 0) {
        int wait_ms = -1;
        if (child.watch_memory) {
            // Looked at as it runs: once it has ended, its memory is gone.
            result.peak_memory_kib =
                std::max(result.peak_memory_kib, PeakMemoryKib(child.pid, child.program));
            wait_ms = 10;
        }
        if (child.time_limit_seconds > 0 && !result.timed_out) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                // Its pipes close as it dies.
                kill(child.pid, SIGKILL);
                result.timed_out = true;
            } else {
                const int left_ms = static_cast<int>(left.count());
                wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
            }
        }
        pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
        if (poll(fds, 2, wait_ms) <= 0) continue;
        if (child.out_fd >= 0 && fds[0].revents != 0) Drain(child.out_fd, result.out);
        if (child.err_fd >= 0 && fds[1].revents != 0) Drain(child.err_fd, result.err);
    }
    int status = child.status.value_or(0);
    while (!child.status && waitpid(child.pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (result.timed_out) {
        ADD_FAILURE() << std::filesystem::path(child.program).filename().string()
                      << " was still running after " << child.time_limit_seconds
                      << " s and was killed";
    }
    return result;
}

bool WaitUntilStopped(Child& child)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = child.started + std::chrono::seconds(child.time_limit_seconds);
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(child.pid, &status, WUNTRACED | WNOHANG);
        if (got == child.pid) break;
        if (got < 0 && errno != EINTR) {
            child.status = 0;  // not a child of this process: nothing to collect
            return false;
        }
        if (child.time_limit_seconds > 0 && Clock::now() >= deadline) {
            ADD_FAILURE() << std::filesystem::path(child.program).filename().string()
                          << " neither stopped nor ended within " << child.time_limit_seconds
                          << " s and was killed";
            kill(child.pid, SIGKILL);
            while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        usleep(1000);
    }
    if (WIFSTOPPED(status)) return true;
    child.status = status;
    return false;
}

RunResult RunTool(const RunOptions& options)
{
    return Finish(Start(options));
}

}  // namespace bankpack::test
