#include <windows.h>

#include "platform/errors_win32.h"
#include "platform/interrupt_win32.h"
#include "platform/platform.h"

namespace bankpack::platform {

void InitProcess()
{
    // A closed pipe on standard output is an error code on the write here,
    // never a signal; only the interrupt needs handling.
    win32::InstallInterruptCleanup();
}

std::vector<std::string> ProgramArguments(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(win32::Utf8(argv[i]));
    return args;
}

bool ConsoleOpenedForThisRun()
{
    // A console opened for this program alone (a double click, a file dropped
    // on it) lists this process only; a command prompt lists itself too.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace bankpack::platform
