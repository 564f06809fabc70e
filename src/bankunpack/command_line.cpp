#include "bankunpack/command_line.h"

#include <array>

#include "rules/path_rules.h"
#include "rules/wildcard_rules.h"

namespace bankpack {

namespace {

UnpackCommand UsageError(UsageProblem problem, std::string culprit, std::string other = {})
{
    UnpackCommand command;
    command.action = UnpackAction::UsageError;
    command.problem = problem;
    command.culprit = std::move(culprit);
    command.other = std::move(other);
    return command;
}

enum class Option { Check, Force, Quiet, Recursive, List, Help, Version };

struct OptionName {
    Option option;
    char letter;
    std::string_view name;
};

// The letters gzip, zstd and xz give the same options.
constexpr std::array kOptions = {
    OptionName{Option::Check, 't', "--check"},
    OptionName{Option::Force, 'f', "--force"},
    OptionName{Option::Quiet, 'q', "--quiet"},
    OptionName{Option::Recursive, 'r', "--recursive"},
    OptionName{Option::List, 'l', "--list"},
    OptionName{Option::Help, 'h', "--help"},
    OptionName{Option::Version, 'V', "--version"},
};

const OptionName* ByName(std::string_view name)
{
    for (const OptionName& o : kOptions)
        if (o.name == name) return &o;
    return nullptr;
}

const OptionName* ByLetter(char letter)
{
    for (const OptionName& o : kOptions)
        if (o.letter == letter) return &o;
    return nullptr;
}

// The options of one argument, in order: "--name", or one or more letters
// after "-". Where one is unknown, it ends the list, and `unknown` names it
// as the user would type it alone.
std::vector<const OptionName*> OptionsOf(const std::string& arg, std::string& unknown)
{
    if (arg.starts_with("--")) {
        if (const OptionName* option = ByName(arg)) return {option};
        unknown = arg;
        return {};
    }
    std::vector<const OptionName*> options;
    for (const char letter : std::string_view(arg).substr(1)) {
        const OptionName* option = ByLetter(letter);
        if (option == nullptr) {
            unknown = std::string("-") + letter;
            break;
        }
        options.push_back(option);
    }
    return options;
}

}  // namespace

UnpackCommand ParseUnpackCommand(const std::vector<std::string>& args, bool wildcards_to_expand)
{
    UnpackCommand command;
    bool options_end = false;
    bool list = false;
    for (const std::string& arg : args) {
        // A lone "-" names no option; it fails as a file name instead.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            command.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // Letters are read in order, as getopt reads them: one before an
        // unknown letter still counts.
        std::string unknown;
        for (const OptionName* option : OptionsOf(arg, unknown)) {
            switch (option->option) {
            case Option::Check: command.check_only = true; break;
            case Option::Force: command.force = true; break;
            case Option::Quiet: command.quiet = true; break;
            case Option::Recursive: command.recursive = true; break;
            case Option::List: list = true; break;
            case Option::Help: command.action = UnpackAction::Help; return command;
            case Option::Version: command.action = UnpackAction::Version; return command;
            }
        }
        if (!unknown.empty()) return UsageError(UsageProblem::UnknownOption, unknown);
    }
    // A list reads only the packages' first bytes: it neither checks them
    // whole nor writes.
    if (list && command.check_only) return UsageError(UsageProblem::Conflict, "--list", "--check");
    if (list && command.force) return UsageError(UsageProblem::Conflict, "--list", "--force");
    if (list) command.action = UnpackAction::List;
    if (command.files.empty()) return UsageError(UsageProblem::NoFile, {});
    // A folder to search has any name; only the run can tell one.
    if (!command.recursive)
        for (const std::string& file : command.files)
            if (!PackageKindOf(file) && !(wildcards_to_expand && HasWildcard(file)))
                return UsageError(UsageProblem::NotAPackage, file);
    return command;
}

UnpackCommand CheckPackageNames(UnpackCommand command)
{
    if (!command.recursive)
        for (const std::string& file : command.files)
            if (!PackageKindOf(file)) return UsageError(UsageProblem::NotAPackage, file);
    return command;
}

UnpackCommand NeitherPackageNorFolder(std::string file)
{
    return UsageError(UsageProblem::NotAPackageNorFolder, std::move(file));
}

}  // namespace bankpack
