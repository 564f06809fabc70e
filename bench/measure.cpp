/*
 * Runs a benchmark command as a child process and measures it, with the file and list helpers the
 * benchmark needs around that. One run yields one Measure of wall time, CPU time, peak memory,
 * output size and success, and the rounds of a method are then folded into a single Measure.
 * Failing system calls in the parent end the whole benchmark, while a child that fails only marks
 * its own Measure as not ok.
 */
#include "measure.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bench {

void Die(const std::string& what)
{
    std::fprintf(stderr, "bankpack_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

Bytes ReadFile(const std::string& path)
{
    // The size comes from fstat, so this suits regular files, not a FIFO. Linux moves at most
    // 2,147,479,552 bytes per read, so a bank of 2,147,483,643 bytes takes a second pass for the
    // last 4,091.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) Die("open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) Die("stat " + path);
    Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Die("read " + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) Die("write");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

int CreateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Die("create " + path);
    return fd;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        // Empty items are dropped: "a,,b" gives a and b, and an empty text gives no parts.
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> FindProgram(std::initializer_list<const char*> paths)
{
    for (const char* path : paths)
        if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
}

Measure Median(const std::vector<Measure>& rounds)
{
    if (rounds.empty()) return {};
    std::vector<Measure> sorted = rounds;
    std::sort(sorted.begin(), sorted.end(),
              [](const Measure& a, const Measure& b) { return a.wall < b.wall; });
    // With an even count this is the slower of the middle two: index 2 of 4. CPU time and size
    // come from that same round, but the peak is the highest of all rounds, and one failed round
    // fails the result.
    Measure m = sorted[sorted.size() / 2];
    for (const Measure& round : rounds) {
        m.peak_mib = std::max(m.peak_mib, round.peak_mib);
        m.ok = m.ok && round.ok;
    }
    return m;
}

Measure RunChild(const std::vector<std::string>& argv, const std::string& stdout_path,
                 const std::string& cwd, const std::string& output, bool one_processor)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Each method starts with the dirty pages of the one before it on disk:
    // otherwise a method pays for the writeback of another's output.
    ::sync();
    // Started after the sync, so the flush is not counted, and before the fork, so process startup
    // is.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        if (!stdout_path.empty())
            ::dup2(CreateFile(stdout_path), 1);
        else
            ::dup2(null_fd, 1);
        // Follows the opening of stdout_path, so a relative stdout_path is resolved in the
        // parent's folder, not in cwd.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
        if (one_processor) {
            cpu_set_t allowed;
            if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(127);
            // Picks the lowest processor the affinity mask allows, since processor 0 may be
            // excluded: a mask of 2 and 3 gives 2.
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
            CPU_ZERO(&allowed);
            CPU_SET(first, &allowed);
            if (::sched_setaffinity(0, sizeof allowed, &allowed) != 0) _exit(127);
        }
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // The usage also covers descendants the child waited for, such as commands run by a shell.
    if (::wait4(pid, &status, 0, &usage) < 0) Die("wait4");
    Measure m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux reports ru_maxrss in KiB, for the largest single process rather than a sum.
    m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::error_code error;
    m.size = std::filesystem::file_size(output, error);
    if (error) m.ok = false;
    return m;
}

}  // namespace bench
