#include "driver/driver.h"
#include "driver/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    return bankpack::RunProcess(bankpack::platform::ProgramArguments(argc, argv),
                                bankpack::RunBankpack);
}
