#include "driver/entry.h"
#include "driver/unpack_driver.h"
#include "platform/platform.h"

// wmain: the arguments come as UTF-16 (see ProgramArguments).
int wmain(int argc, wchar_t** argv)
{
    return bankpack::RunProcess(bankpack::platform::ProgramArguments(argc, argv),
                                bankpack::RunBankunpack);
}
