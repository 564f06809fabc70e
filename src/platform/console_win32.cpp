#include <windows.h>

#include <algorithm>

#include "platform/errors_win32.h"
#include "platform/handle_win32.h"
#include "platform/platform.h"
#include "platform/system_errors.h"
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
