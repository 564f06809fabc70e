#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rules/windows_console_window.h"
#include "support/named_case.h"

// Whether the console is this run's own, from the console's answers as a
// Windows console gives them; the same table on every system.

namespace bankpack {
namespace {

using test::CaseName;
using test::NamedCase;

struct ConsoleCase : NamedCase {
    std::string name;
    std::uint32_t listed;  // the console's count of processes attached
    bool own;
};

class ConsoleWindows : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleWindows, AreThisRunsOwnOnlyWhenItIsAlone)
{
    EXPECT_EQ(ConsoleIsThisRunsOwn(GetParam().listed), GetParam().own);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleWindows,
                         ::testing::Values(
                             // The query failed: no console at all.
                             ConsoleCase{.name = "NoConsole", .listed = 0, .own = false},
                             // A double click, or a package dropped on the program.
                             ConsoleCase{.name = "OpenedForThisRun", .listed = 1, .own = true},
                             // A command prompt, or a script run from one: it stays open.
                             ConsoleCase{.name = "CommandPrompt", .listed = 2, .own = false},
                             // More than were asked for: the count that would have fit.
                             ConsoleCase{.name = "ScriptInACommandPrompt",
                                         .listed = kConsoleProcessesAskedFor + 1,
                                         .own = false},
                             ConsoleCase{.name = "ManyPrograms", .listed = 64, .own = false}),
                         CaseName());

}  // namespace
}  // namespace bankpack
