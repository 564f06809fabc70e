#include "bankunpack/command_line.h"

#include "rules/path_rules.h"

namespace bankpack {

namespace {

UnpackCommand UsageError(UsageProblem problem, std::string culprit)
{
    UnpackCommand command;
    command.action = UnpackAction::UsageError;
    command.problem = problem;
    command.culprit = std::move(culprit);
    return command;
}

}  // namespace

UnpackCommand ParseUnpackCommand(const std::vector<std::string>& args)
{
    UnpackCommand command;
    bool options_end = false;
    for (const std::string& arg : args) {
        // A lone "-" names no option; it fails as a file name instead.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            command.files.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--check") {
            command.check_only = true;
        } else if (arg == "--force") {
            command.force = true;
        } else if (arg == "--help") {
            command.action = UnpackAction::Help;
            return command;
        } else if (arg == "--version") {
            command.action = UnpackAction::Version;
            return command;
        } else {
            return UsageError(UsageProblem::UnknownOption, arg);
        }
    }
    if (command.files.empty()) return UsageError(UsageProblem::NoFile, {});
    for (const std::string& file : command.files)
        if (!PackageKindOf(file)) return UsageError(UsageProblem::NotAPackage, file);
    return command;
}

}  // namespace bankpack
