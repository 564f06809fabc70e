#pragma once

#include <string_view>

// What both programs write to the console besides their own lines: the line
// ending, and the prompt that holds a window open until a key is pressed.

namespace bankpack {

// Writes `text` as one line on standard output: UTF-8, ending in CR LF.
void WriteLine(std::string_view text);

// Prints the closing prompt and waits for a key, echoing it, so that a
// console window stays readable. Throws NoConsole when keys cannot be read.
void HoldWindowOpen();

}  // namespace bankpack
