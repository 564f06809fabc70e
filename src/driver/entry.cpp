#include <new>

#include "driver/driver.h"
#include "platform/platform.h"

namespace bankpack {

std::string DescribeFailure(const Failure& failure)
{
    std::string text(KindName(failure.kind()));
    if (!failure.message().empty()) {
        text += ": ";
        text += failure.message();
    }
    if (failure.kind() == FailureKind::FileNotFound) {
        text += "\r\nFile name: '";
        text += failure.path();
        text += "'";
    }
    return text;
}

namespace {

// Set once a report has begun, so that a failure while reporting ends the
// process without a second report.
bool g_reporting = false;

int Report(const Failure& failure) noexcept
{
    if (g_reporting) return kFailureStatus;
    g_reporting = true;
    try {
        const std::string description = DescribeFailure(failure);
        platform::WriteError("Unhandled Exception: ");
        platform::WriteError(description);
        platform::WriteError("\r\n");
    } catch (const std::bad_alloc&) {
        // No memory to compose the report: end with the status alone.
    }
    return kFailureStatus;
}

}  // namespace

int RunProcess(const std::vector<std::string>& args)
{
    try {
        platform::InitProcess();
        return static_cast<int>(Program::Main(args));
    } catch (const Failure& failure) {
        const int status = Report(failure);
        // A window opened for this run alone would close with the report
        // unread.
        if (platform::ConsoleOpenedForThisRun() && platform::HasKeyboard()) {
            try {
                Program::HoldWindowOpen();
            } catch (const std::exception&) {
                // Nothing more can be shown; the failure's status stands.
            }
        }
        return status;
    } catch (const std::bad_alloc&) {
        try {
            return Report(Failure(FailureKind::OutOfMemory, "Not enough memory to pack the bank."));
        } catch (const std::bad_alloc&) {
            return kFailureStatus;
        }
    }
}

}  // namespace bankpack
