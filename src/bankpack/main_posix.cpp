/*
 * Runs Program::Main through RunProcess, whose return value becomes the exit status scripts see.
 */
#include "bankpack/driver.h"
#include "frame/process_entry.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    using namespace bankpack;
    return RunProcess(platform::ProgramArguments(argc, argv), Program::Main,
                      PackOutOfMemoryFailure);
}
