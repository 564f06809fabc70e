#include <signal.h>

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

// A terminal outlives the programs run in it.
bool ConsoleOpenedForThisRun()
{
    return false;
}

}  // namespace bankpack::platform
