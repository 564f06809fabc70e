#include <string>
#include <vector>

#include "driver/entry.h"
#include "platform/errors_win32.h"

// The arguments come as UTF-16, so that any file name the system can show
// reaches the tool whole; inside, the tool speaks UTF-8.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(bankpack::platform::win32::Utf8(argv[i]));
    return bankpack::RunProcess(args);
}
