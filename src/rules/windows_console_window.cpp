/*
 * Tests the process count for exactly one, so 0 gives false.
 */
#include "rules/windows_console_window.h"

namespace bankpack {

bool ConsoleIsThisRunsOwn(std::uint32_t listed)
{
    return listed == 1;
}

}  // namespace bankpack
