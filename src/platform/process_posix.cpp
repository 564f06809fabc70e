#include <signal.h>

#include "platform/platform.h"
#include "platform/signals_posix.h"

namespace bankpack::platform {

void InitProcess()
{
    // A closed pipe shows up as EPIPE on the write instead of killing us.
    signal(SIGPIPE, SIG_IGN);
    posix::InstallInterruptCleanup();
}

// A terminal outlives the programs run in it.
bool ConsoleOpenedForThisRun()
{
    return false;
}

}  // namespace bankpack::platform
