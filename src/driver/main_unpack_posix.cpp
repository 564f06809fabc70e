#include "driver/entry.h"
#include "driver/unpack_driver.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    return bankpack::RunProcess(bankpack::platform::ProgramArguments(argc, argv),
                                bankpack::RunBankunpack);
}
