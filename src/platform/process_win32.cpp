#include <windows.h>

#include <bit>
#include <cstdint>

#include "platform/errors_win32.h"
#include "platform/interrupt_win32.h"
#include "platform/platform.h"

namespace bankpack::platform {

namespace win32 {

namespace {

std::mutex g_temp_lock;
bool g_temp_registered = false;
HANDLE g_temp_handle = INVALID_HANDLE_VALUE;
std::wstring g_temp_path;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
    }
    // Kept locked: the writer must not touch the file again before the
    // default handler ends the process.
    std::unique_lock<std::mutex> lock(g_temp_lock);
    lock.release();
    if (g_temp_registered) {
        // Opened without sharing, the file can only be deleted once closed.
        if (g_temp_handle != INVALID_HANDLE_VALUE) CloseHandle(g_temp_handle);
        DeleteFileW(g_temp_path.c_str());
        g_temp_registered = false;
    }
    return FALSE;  // the next handler, the system's, ends the process
}

}  // namespace

void InstallInterruptCleanup()
{
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::unique_lock<std::mutex> LockTempFile()
{
    return std::unique_lock<std::mutex>(g_temp_lock);
}

void RegisterTempFile(HANDLE handle, const std::wstring& path)
{
    g_temp_path = path;
    g_temp_handle = handle;
    g_temp_registered = true;
}

void ForgetTempFile()
{
    g_temp_registered = false;
    g_temp_handle = INVALID_HANDLE_VALUE;
}

}  // namespace win32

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

bool ConsoleOpenedForThisRun()
{
    // A console opened for this program alone (a double click, a file dropped
    // on it) lists this process only; a command prompt lists itself too.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace bankpack::platform
