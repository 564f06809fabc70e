#pragma once

#include <string>
#include <string_view>

namespace bankpack {

// What the bytes read from a terminal in raw mode, since a key wait began,
// say about the key pressed.
struct TerminalKey {
    bool complete = false;  // the bytes hold one whole key
    std::string echo;       // its character as UTF-8, or a NUL for a key without one
};

// Terminals send a key as one byte, a UTF-8 character, or an escape sequence
// (arrows, function keys; Alt+key as Esc and the key). `quiet` tells that no
// further byte followed within a short pause, which is the only way to tell
// a lone Esc from the start of a sequence.
TerminalKey ScanTerminalKey(std::string_view bytes, bool quiet);

}  // namespace bankpack
