// The process entry both programs share: whatever leaves a run becomes one
// report on standard error and the failure status.

#include "frame/process_entry.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

struct EntryCase : NamedCase {
    std::string name;
    int (*run)(const Arguments&);
    Failure (*out_of_memory)();
    std::string report;
};

// The report's line end as the capture reads it back: the test framework
// reads it in text mode on Windows. The end-to-end tests see the bytes.
#ifdef _WIN32
const std::string kLineEnd = "\n";
#else
const std::string kLineEnd = "\r\n";
#endif

class ProcessEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ProcessEntry, ReportsOnceWithTheFailureStatus)
{
    const EntryCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    const int status = RunProcess({}, c.run, c.out_of_memory);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unhandled Exception: " + c.report + kLineEnd);
    EXPECT_EQ(status, kFailureStatus);
}

int RunOutOfMemory(const Arguments&)
{
    throw std::bad_alloc();
}

int RunOfFailure(const Arguments&)
{
    throw FileFailure(FailureKind::AccessDenied, "/banks/music.bsb");
}

int RunOfRuntimeError(const Arguments&)
{
    throw std::runtime_error("no thread could be started");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessEntry,
    ::testing::Values(
        // Each program says what it ran out of memory for.
        EntryCase{.name = "BankpackOutOfMemory",
                  .run = RunOutOfMemory,
                  .out_of_memory = PackOutOfMemoryFailure,
                  .report = "OutOfMemory: Not enough memory to pack the bank."},
        EntryCase{.name = "BankunpackOutOfMemory",
                  .run = RunOutOfMemory,
                  .out_of_memory = UnpackOutOfMemoryFailure,
                  .report = "OutOfMemory: Not enough memory to unpack the package."},
        EntryCase{.name = "Failure",
                  .run = RunOfFailure,
                  .out_of_memory = PackOutOfMemoryFailure,
                  .report = "AccessDenied: Access to the path '/banks/music.bsb' is denied."},
        EntryCase{.name = "LanguageRuntime",
                  .run = RunOfRuntimeError,
                  .out_of_memory = PackOutOfMemoryFailure,
                  .report = "InternalError: no thread could be started"}),
    test::CaseName());

}  // namespace
}  // namespace bankpack
