#include "bankpack/driver.h"
#include "frame/process_entry.h"
#include "platform/platform.h"

// wmain: the arguments come as UTF-16 (see ProgramArguments).
int wmain(int argc, wchar_t** argv)
{
    using namespace bankpack;
    return RunProcess(platform::ProgramArguments(argc, argv), Program::Main,
                      PackOutOfMemoryFailure);
}
