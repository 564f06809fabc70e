#pragma once

#include <windows.h>

#include <mutex>
#include <string>

// The temporary package file that Ctrl+C, Ctrl+Break or closing the console
// window must not leave behind. The console calls its handler on a thread of
// its own, so the file's handle and name are kept behind a lock that the
// package writer holds around every use of them.

namespace bankpack::platform::win32 {

// Registers the console handler that removes the temporary file and then
// lets the process end the default way.
void InstallInterruptCleanup();

// Held by the package writer while it uses or changes the registered file.
// Once an interrupt has begun, it is never released again: the writer stops
// where it is until the process ends.
std::unique_lock<std::mutex> LockTempFile();

// A temporary file to close (unless `handle` is INVALID_HANDLE_VALUE) and
// delete on an interrupt; called with the lock held. Returns its slot, which
// forgets it again; -1 where none was free (more than a run ever makes).
int RegisterTempFile(HANDLE handle, const std::wstring& path);
void ForgetTempFile(int slot);

}  // namespace bankpack::platform::win32
