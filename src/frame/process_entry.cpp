#include <exception>
#include <new>

#include "frame/process_entry.h"

#include "failure.h"
#include "frame/console_lines.h"
#include "platform/platform.h"

namespace bankpack {

namespace {

void Report(const Failure& failure) noexcept
{
    try {
        const std::string description = DescribeFailure(failure);
        platform::WriteError("Unhandled Exception: ");
        platform::WriteError(description);
        platform::WriteError("\r\n");
    } catch (const std::bad_alloc&) {
        // No memory to compose the report: end with the status alone.
    }
}

// Whatever left the run, as the one failure type the report knows. A
// failure of the language runtime (no thread could be started, say) must end
// the run with a report like any other, not abort the process.
Failure CurrentFailure(Failure (*out_of_memory)())
{
    try {
        throw;
    } catch (const Failure& failure) {
        return failure;
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    } catch (const std::exception& error) {
        return InternalFailure(error.what());
    } catch (...) {
        return InternalFailure("");
    }
}

}  // namespace

int RunProcess(const Arguments& args, const std::function<int(const Arguments&)>& run,
               Failure (*out_of_memory)())
{
    try {
        platform::InitProcess();
        return run(args);
    } catch (...) {
        try {
            Report(CurrentFailure(out_of_memory));
        } catch (const std::bad_alloc&) {
            // No memory to describe it: the status alone must do.
        }
        // A window opened for this run alone would close with the report
        // unread.
        if (platform::ConsoleOpenedForThisRun() && platform::HasKeyboard()) {
            try {
                HoldWindowOpen();
            } catch (const std::exception&) {
                // Nothing more can be shown; the failure's status stands.
            }
        }
        return kFailureStatus;
    }
}

}  // namespace bankpack
