#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Which console key events end the closing wait, and what is echoed for the
// one that does. Pure rules over the values a Windows console reports for a
// key, kept free of system calls so that they are tested on every system.

namespace bankpack {

// One key event as the console reports it.
struct ConsoleKeyEvent {
    bool key_down = true;
    std::uint16_t virtual_key = 0;    // the console's virtual-key code
    char16_t character = 0;           // UTF-16 unit the key typed, 0 for none
    std::uint32_t control_state = 0;  // the console's control-key flags
};

// Virtual-key codes and control-key flags the rules look at, with the values
// the console reports.
namespace console_key {
inline constexpr std::uint16_t kClear = 0x0C;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kAlt = 0x12;
inline constexpr std::uint16_t kCapsLock = 0x14;
inline constexpr std::uint16_t kPageUp = 0x21;
inline constexpr std::uint16_t kPageDown = 0x22;
inline constexpr std::uint16_t kEnd = 0x23;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kNumpad0 = 0x60;
inline constexpr std::uint16_t kNumpad9 = 0x69;
inline constexpr std::uint16_t kNumLock = 0x90;
inline constexpr std::uint16_t kScrollLock = 0x91;
inline constexpr std::uint16_t kLeftShift = 0xA0;
inline constexpr std::uint16_t kRightAlt = 0xA5;
inline constexpr std::uint32_t kRightAltPressed = 0x0001;
inline constexpr std::uint32_t kLeftAltPressed = 0x0002;
}  // namespace console_key

// True when the event ends the wait; false when the wait goes on:
//  1. a key release is skipped, except the release of Alt, which may carry a
//     character typed as a numeric code on the keypad with Alt held;
//  2. an event without a character is skipped for Shift, Ctrl, Alt, Caps
//     Lock, Num Lock and Scroll Lock;
//  3. while an Alt key is held, the keypad keys that compose such a code
//     (digits, and with Num Lock off Clear, Insert, the page, end, home and
//     arrow keys) are skipped;
//  4. anything else ends the wait.
// Events other than key events never reach this: they are always skipped.
bool EndsKeyWait(const ConsoleKeyEvent& event);

// Follows one key wait event by event and tells what to echo when it ends.
// A character outside the Basic Multilingual Plane arrives as two events,
// each with one half of its surrogate pair; the wait then ends on the second.
class ConsoleKeyWait {
public:
    // The echo once `event` has ended the wait: the key's character as UTF-8,
    // or a single NUL for a key without one. Empty while the wait goes on.
    std::optional<std::string> Feed(const ConsoleKeyEvent& event);

    // True while the first half of a surrogate pair waits for its second.
    bool AwaitsSecondHalf() const { return high_surrogate_ != 0; }

    // The echo when no second half is coming: the replacement character.
    std::string GiveUpSecondHalf();

private:
    char16_t high_surrogate_ = 0;
};

}  // namespace bankpack
