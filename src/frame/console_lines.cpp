#include "frame/console_lines.h"

#include <string>

#include "platform/platform.h"

namespace bankpack {

namespace {

constexpr std::string_view kClosingPrompt = "Нажмите любую кнопку, чтобы закрыть это окно . . .";

}  // namespace

void WriteLine(std::string_view text)
{
    std::string line(text);
    line += "\r\n";
    platform::WriteOutput(line);
}

void HoldWindowOpen()
{
    WriteLine(kClosingPrompt);
    platform::WriteOutput(platform::WaitForKey());
}

}  // namespace bankpack
