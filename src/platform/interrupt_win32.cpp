#include "platform/interrupt_win32.h"

#include "platform/platform.h"

namespace bankpack::platform::win32 {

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

}  // namespace bankpack::platform::win32

namespace bankpack::platform {

// Windows' console handler runs on a thread of its own; the pipeline's
// threads need nothing held back.
SignalsBlockedForNewThreads::SignalsBlockedForNewThreads() {}
SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads() {}

}  // namespace bankpack::platform
