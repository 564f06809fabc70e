#pragma once

#include <windows.h>

#include <mutex>
#include <string>

// The temporary files that Ctrl+C, Ctrl+Break or closing the console window
// must not leave behind. The console calls its handler on a thread of its
// own, so the files' handles and names are kept behind a lock that the
// writers hold around every use of them.

namespace bankpack::platform::win32 {

// Registers the console handler that removes the temporary files and then
// lets the process end the default way.
void InstallInterruptCleanup();

// Held by the package writer while it uses or changes the registered file.
// Once an interrupt has begun, it is never released again: the writer stops
// where it is until the process ends.
std::unique_lock<std::mutex> LockTempFile();

// The temporary files of a run that an interrupt removes: both packages of
// a pair may have one at once. Used under LockTempFile.
class TempFiles {
public:
    // A file to close (unless `handle` is INVALID_HANDLE_VALUE) and delete.
    // Returns its slot, which forgets it again; -1 where none was free (more
    // than a run ever makes).
    int Register(HANDLE handle, const std::wstring& path);
    void Forget(int slot);
    // Closes and deletes every file registered, as an interrupt does: a file
    // opened without sharing can only be deleted once closed.
    void RemoveAll() noexcept;

private:
    struct Slot {
        bool registered = false;
        HANDLE handle = INVALID_HANDLE_VALUE;
        std::wstring path;
    };
    static constexpr int kSlots = 4;
    Slot slots_[kSlots];
};

// The run's own, which the console handler empties; called with the lock
// held.
int RegisterTempFile(HANDLE handle, const std::wstring& path);
void ForgetTempFile(int slot);

}  // namespace bankpack::platform::win32
