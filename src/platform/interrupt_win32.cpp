#include "platform/interrupt_win32.h"

#include "platform/platform.h"

namespace bankpack::platform::win32 {

namespace {

std::mutex g_temp_lock;
// The temporary files of this run: both packages of a pair may have one at
// once.
struct TempSlot {
    bool registered = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
};
constexpr int kTempSlots = 4;
TempSlot g_temps[kTempSlots];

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
    for (TempSlot& temp : g_temps) {
        if (!temp.registered) continue;
        // Opened without sharing, the file can only be deleted once closed.
        if (temp.handle != INVALID_HANDLE_VALUE) CloseHandle(temp.handle);
        DeleteFileW(temp.path.c_str());
        temp.registered = false;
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

int RegisterTempFile(HANDLE handle, const std::wstring& path)
{
    for (int slot = 0; slot < kTempSlots; ++slot) {
        TempSlot& temp = g_temps[slot];
        if (temp.registered) continue;
        temp.path = path;
        temp.handle = handle;
        temp.registered = true;
        return slot;
    }
    return -1;
}

void ForgetTempFile(int slot)
{
    if (slot < 0 || slot >= kTempSlots) return;
    g_temps[slot].registered = false;
    g_temps[slot].handle = INVALID_HANDLE_VALUE;
}

}  // namespace bankpack::platform::win32

namespace bankpack::platform {

// Windows' console handler runs on a thread of its own; the pipeline's
// threads need nothing held back.
SignalsBlockedForNewThreads::SignalsBlockedForNewThreads() {}
SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads() {}

}  // namespace bankpack::platform
