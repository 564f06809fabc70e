#include <signal.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/signals_posix.h"

namespace bankpack::platform {

void InitProcess()
{
    // The folder the run started in names every file in the reports, even
    // once it has been removed or renamed under the run.
    RememberStartFolder();
    // A closed pipe shows up as EPIPE on the write instead of killing us.
    signal(SIGPIPE, SIG_IGN);
    // A file size limit shows up as EFBIG on the write, reported like a full
    // disk, instead of killing us with the package half written.
    signal(SIGXFSZ, SIG_IGN);
    posix::InstallInterruptCleanup();
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

namespace {

#ifdef __linux__
// The processors in this thread's affinity mask, 0 when it cannot be read.
// The mask is sized for many processors: a fixed cpu_set_t holds 1024.
unsigned AffinityCount()
{
    for (int processors = 1024; processors <= (1 << 16); processors *= 4) {
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(
            CPU_ALLOC(processors), [](cpu_set_t* s) { CPU_FREE(s); });
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        if (sched_getaffinity(0, size, set.get()) == 0)
            return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// The processors' worth of time a cgroup v2 quota (cpu.max, "QUOTA PERIOD" or
// "max PERIOD") allows this process, the tightest along its cgroup's path to
// the root, rounded up; 0 when there is none.
unsigned QuotaCount()
{
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(cgroups, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty() || path[0] != '/') return 0;
    unsigned tightest = 0;
    for (;;) {
        std::ifstream limit("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        long long period = 0;
        if (limit >> quota >> period && quota != "max" && period > 0) {
            long long allowed = 0;
            try {
                allowed = std::stoll(quota);
            } catch (const std::exception&) {
                allowed = 0;
            }
            if (allowed > 0) {
                const auto count = static_cast<unsigned>(
                    std::min<long long>((allowed + period - 1) / period, 1 << 16));
                tightest = tightest == 0 ? count : std::min(tightest, count);
            }
        }
        if (path == "/") break;
        const std::size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return tightest;
}
#endif

}  // namespace

unsigned UsableProcessorCount()
{
    unsigned count = 0;
#ifdef __linux__
    count = AffinityCount();
    const unsigned quota = QuotaCount();
    if (quota > 0 && (count == 0 || quota < count)) count = quota;
#endif
    if (count == 0) count = std::thread::hardware_concurrency();
    return std::max(count, 1U);
}

// The shell has expanded them already: a `*` that reaches the program was
// quoted, or matched nothing.
bool ArgumentsKeepWildcards()
{
    return false;
}

char PathSeparator()
{
    return '/';
}

// A terminal outlives the programs run in it.
bool ConsoleOpenedForThisRun()
{
    return false;
}

}  // namespace bankpack::platform
