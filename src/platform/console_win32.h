#pragma once

// What the console handler asks of the console, on a thread of its own.

namespace bankpack::platform::win32 {

// Erases the status line, if one is drawn, and draws none again: Ctrl+C,
// Ctrl+Break or closing the window is ending the process.
void EraseStatusLineForGood() noexcept;

}  // namespace bankpack::platform::win32
