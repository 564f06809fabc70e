#include <windows.h>

#include <bit>
#include <cstdint>

#include "platform/errors_win32.h"
#include "platform/interrupt_win32.h"
#include "platform/platform.h"
#include "rules/windows_console_window.h"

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

unsigned UsableProcessorCount()
{
    // The processors of the process's affinity mask. A process whose threads
    // span several processor groups gets no mask; it may use all that are
    // active.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        count = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    if (count == 0) count = static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return count > 0 ? count : 1;
}

// cmd and a drop hand a program its arguments as typed: a Windows program
// expands its own wildcards.
bool ArgumentsKeepWildcards()
{
    return true;
}

char PathSeparator()
{
    return '\\';
}

bool ConsoleOpenedForThisRun()
{
    DWORD processes[kConsoleProcessesAskedFor];
    return ConsoleIsThisRunsOwn(GetConsoleProcessList(processes, kConsoleProcessesAskedFor));
}

}  // namespace bankpack::platform
