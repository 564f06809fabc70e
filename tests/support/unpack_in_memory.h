#pragma once

// bankunpack's driver run in-process over files held in memory.

#include <string>
#include <string_view>
#include <vector>

#include "bankunpack/driver.h"
#include "platform/platform.h"
#include "support/texts.h"

namespace bankpack::test {

// A run's lines, each ending as on the console, and its status.
struct MemoryRun {
    UnpackStatus status;
    std::string out;
};

inline MemoryRun UnpackInMemory(const platform::FileSystem& files,
                                const std::vector<std::string>& args)
{
    MemoryRun run{};
    run.status = bankpack::Unpack(
        args, files, [&run](std::string_view line) { run.out += Line(std::string(line)); });
    return run;
}

}  // namespace bankpack::test
