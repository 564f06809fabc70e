#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/console_win32.h"
#include "platform/errors_win32.h"
#include "platform/handle_win32.h"
#include "platform/platform.h"
#include "platform/system_errors.h"
#include "rules/console_text.h"
#include "rules/windows_console_keys.h"

namespace bankpack::platform {

namespace {

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

bool IsUsable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A redirected standard output that refuses even an empty write is treated
// as absent: the lines are dropped and the run goes on.
bool RedirectedOutputUsable(HANDLE handle)
{
    static const bool usable = win32::AcceptsWrites(handle);
    return usable;
}

// A console shows UTF-16; bytes written to it would be read in its code page.
bool WriteConsoleText(HANDLE console, std::string_view text)
{
    std::wstring wide = win32::Wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
        DWORD written = 0;
        if (!WriteConsoleW(console, rest.data(), wanted, &written, nullptr)) return false;
        rest.remove_prefix(written);
    }
    return true;
}

// The bytes of `text`, as a redirected output gets them.
std::span<const std::uint8_t> BytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ConsoleKeyEvent KeyEventOf(const KEY_EVENT_RECORD& key)
{
    return {key.bKeyDown != 0, key.wVirtualKeyCode, static_cast<char16_t>(key.uChar.UnicodeChar),
            key.dwControlKeyState};
}

// The status line: how many columns the line drawn takes, and whether the
// process is ending, after which none is drawn. The console handler erases
// it on a thread of its own.
std::mutex g_status_lock;
std::size_t g_status_columns = 0;
bool g_status_ending = false;

// Erases the line drawn, with the lock held.
void EraseStatus()
{
    if (g_status_columns == 0) return;
    // Back to the line's start, spaces over the line, and back again.
    std::string blank(g_status_columns + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    WriteError(blank);
    g_status_columns = 0;
}

}  // namespace

void WriteOutput(std::string_view text)
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!IsUsable(output)) return;
    DWORD error = ERROR_SUCCESS;
    if (IsConsole(output)) {
        if (WriteConsoleText(output, text)) return;
        error = GetLastError();
    } else {
        if (!RedirectedOutputUsable(output)) return;
        error = win32::TryWriteAll(output, BytesOf(text));
        if (error == ERROR_SUCCESS) return;
    }
    // Nobody reads the lines any more; that is no reason to stop packing.
    if (win32::ReaderHasGone(error)) return;
    throw OutputErrorFailure(static_cast<long>(error));
}

void WriteError(std::string_view text) noexcept
{
    try {
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (!IsUsable(error)) return;
        if (IsConsole(error)) {
            WriteConsoleText(error, text);
        } else {
            win32::TryWriteAll(error, BytesOf(text));
        }
    } catch (...) {
        // Out of memory for the conversion: the report is lost, the status stays.
    }
}

bool HasKeyboard()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return IsUsable(input) && IsConsole(input);
}

bool StatusLineAvailable()
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return IsUsable(error) && IsConsole(error);
}

std::size_t StatusLineColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) &&
        info.srWindow.Right > info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

void ShowStatusLine(std::string_view text) noexcept
{
    try {
        const std::lock_guard lock(g_status_lock);
        if (g_status_ending) return;
        // A console takes no escape sequences unless asked to: the rest of
        // a longer earlier line is written over with spaces.
        const std::size_t columns = ColumnsOf(text);
        std::string line = "\r";
        line += text;
        line.append(g_status_columns - std::min(g_status_columns, columns), ' ');
        WriteError(line);
        g_status_columns = std::max<std::size_t>(columns, 1);
    } catch (...) {
        // No memory for the line: the work goes on without it.
    }
}

void ClearStatusLine() noexcept
{
    try {
        const std::lock_guard lock(g_status_lock);
        EraseStatus();
    } catch (...) {
        // The lock or the memory failed: nothing more can be done.
    }
}

std::string WaitForKey()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Keys typed while the packages were written are still queued and count.
    ConsoleKeyWait wait;
    for (;;) {
        DWORD pending = 0;
        if (wait.AwaitsSecondHalf() && GetNumberOfConsoleInputEvents(input, &pending) &&
            pending == 0)
            return wait.GiveUpSecondHalf();
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read)) throw NoConsoleFailure();
        if (read == 0 || record.EventType != KEY_EVENT) continue;
        if (auto echo = wait.Feed(KeyEventOf(record.Event.KeyEvent))) return *echo;
    }
}

}  // namespace bankpack::platform

namespace bankpack::platform::win32 {

void EraseStatusLineForGood() noexcept
{
    try {
        const std::lock_guard lock(g_status_lock);
        g_status_ending = true;
        EraseStatus();
    } catch (...) {
        // The process ends all the same.
    }
}

}  // namespace bankpack::platform::win32
