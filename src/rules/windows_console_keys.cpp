/*
 * Filters console key events and turns the one that ends a wait into UTF-8 text. Feed passes each
 * event through EndsKeyWait first, then joins surrogate halves, holding a high half in
 * high_surrogate_ between calls. While a half is held, the caller either feeds further events or
 * calls GiveUpSecondHalf to end the wait without it.
 */
#include "rules/windows_console_keys.h"

namespace bankpack {

namespace {

using namespace console_key;

// U+FFFD, echoed for half a surrogate pair that cannot stand alone.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool IsModifierOrLock(std::uint16_t key)
{
    switch (key) {
    case kShift:
    case kControl:
    case kAlt:
    case kCapsLock:
    case kNumLock:
    case kScrollLock: return true;
    default: break;
    }
    // The left and right variants of Shift, Ctrl and Alt.
    return key >= kLeftShift && key <= kRightAlt;
}

// The keypad keys, in both Num Lock states, that type the digits of a
// character code while Alt is held.
bool IsKeypadCodeKey(std::uint16_t key)
{
    if (key >= kNumpad0 && key <= kNumpad9) return true;
    switch (key) {
    case kClear:
    case kInsert:
    case kPageUp:
    case kPageDown:
    case kEnd:
    case kHome:
    case kLeft:
    case kUp:
    case kRight:
    case kDown: return true;
    default: return false;
    }
}

// Gives one to four bytes, lead byte first: U+00E9 becomes 0xC3 0xA9. `code` must not be half a
// surrogate pair; Feed sorts those out beforehand.
std::string Utf8Of(char32_t code)
{
    std::string text;
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

}  // namespace

bool EndsKeyWait(const ConsoleKeyEvent& event)
{
    if (!event.key_down && event.virtual_key != kAlt) return false;
    // An Alt release that carries a composed character gets past this test; a bare one is skipped.
    if (event.character == 0 && IsModifierOrLock(event.virtual_key)) return false;
    const bool alt_held = (event.control_state & (kLeftAltPressed | kRightAltPressed)) != 0;
    if (alt_held && IsKeypadCodeKey(event.virtual_key)) return false;
    return true;
}

std::optional<std::string> ConsoleKeyWait::Feed(const ConsoleKeyEvent& event)
{
    // A skipped event, such as the key release between two halves, leaves a held high half in
    // place.
    if (!EndsKeyWait(event)) return std::nullopt;
    const char16_t c = event.character;
    if (high_surrogate_ != 0) {
        const char16_t high = high_surrogate_;
        // Cleared before either return, so that a broken pair leaves nothing behind for the next
        // event.
        high_surrogate_ = 0;
        if (!IsLowSurrogate(c)) return std::string(kReplacement);
        // Each half gives ten bits: 0xD83D and 0xDE00 make 0x10000 + 0xF400 + 0x200 = U+1F600.
        return Utf8Of(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
                      (static_cast<char32_t>(c) - 0xDC00));
    }
    if (IsHighSurrogate(c)) {
        high_surrogate_ = c;
        return std::nullopt;
    }
    if (IsLowSurrogate(c)) return std::string(kReplacement);
    return Utf8Of(c);  // a key without a character gives the NUL it carries
}

std::string ConsoleKeyWait::GiveUpSecondHalf()
{
    // Without this, AwaitsSecondHalf would stay true and the next event would be taken for a
    // second half.
    high_surrogate_ = 0;
    return kReplacement;
}

}  // namespace bankpack
