#include "platform/interrupt_win32.h"

#include "platform/console_win32.h"
#include "platform/platform.h"

namespace bankpack::platform::win32 {

namespace {

std::mutex g_temp_lock;
TempFiles g_temps;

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
    // The console window is left as it was before the progress line.
    EraseStatusLineForGood();
    // Kept locked: the writer must not touch the file again before the
    // default handler ends the process.
    std::unique_lock<std::mutex> lock(g_temp_lock);
    lock.release();
    g_temps.RemoveAll();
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

int TempFiles::Register(HANDLE handle, const std::wstring& path)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        Slot& temp = slots_[slot];
        if (temp.registered) continue;
        temp.path = path;
        temp.handle = handle;
        temp.registered = true;
        return slot;
    }
    return -1;
}

void TempFiles::Forget(int slot)
{
    if (slot < 0 || slot >= kSlots) return;
    slots_[slot].registered = false;
    slots_[slot].handle = INVALID_HANDLE_VALUE;
}

void TempFiles::RemoveAll() noexcept
{
    for (Slot& temp : slots_) {
        if (!temp.registered) continue;
        if (temp.handle != INVALID_HANDLE_VALUE) CloseHandle(temp.handle);
        DeleteFileW(temp.path.c_str());
        temp.registered = false;
        temp.handle = INVALID_HANDLE_VALUE;
    }
}

int RegisterTempFile(HANDLE handle, const std::wstring& path)
{
    return g_temps.Register(handle, path);
}

void ForgetTempFile(int slot)
{
    g_temps.Forget(slot);
}

}  // namespace bankpack::platform::win32

namespace bankpack::platform {

// Windows' console handler runs on a thread of its own; the pipeline's
// threads need nothing held back.
SignalsBlockedForNewThreads::SignalsBlockedForNewThreads() {}
SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads() {}
DeferredInterrupts::DeferredInterrupts() {}
DeferredInterrupts::~DeferredInterrupts() {}

}  // namespace bankpack::platform
