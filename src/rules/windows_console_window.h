#pragma once

#include <cstdint>

// Whether a Windows console window is this run's own, decided from what the
// console reports and kept free of system calls, so that the rule is tested
// on every system.

namespace bankpack {

// How many processes the console's list is asked to hold: this one and one
// more are enough to tell.
inline constexpr std::uint32_t kConsoleProcessesAskedFor = 2;

// `listed` is the count of processes attached to the console as the console
// reports it when asked for kConsoleProcessesAskedFor of them: 0 when it
// cannot tell (there is no console), more than asked for where they do not
// fit. A console opened for this run alone (a double click on the program,
// a file dropped on it) lists this process only; a command prompt, a script
// run from one, or a terminal lists itself too, and it stays open when the
// run ends.
bool ConsoleIsThisRunsOwn(std::uint32_t listed);

}  // namespace bankpack
