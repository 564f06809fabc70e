#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/package_format.h"

// bankunpack's command line. Pure text rules, the same on every system.

namespace bankpack {

enum class UnpackAction {
    Unpack,
    Help,
    Version,
    UsageError,
};

enum class UsageProblem {
    None,
    UnknownOption,  // an argument that starts with "-" and is no option
    NoFile,
    NotAPackage,  // a file whose extension is not .bsb or .bev in any case
};

struct UnpackCommand {
    UnpackAction action = UnpackAction::Unpack;
    UsageProblem problem = UsageProblem::None;
    std::string culprit;  // the argument at fault
    bool check_only = false;
    bool force = false;
    std::vector<std::string> files;  // in the order given
};

// Reads `args` (without the program's name). Options may stand anywhere; the
// first of an unknown option, --help and --version decides the action, as
// getopt would. After "--" every argument is a file.
UnpackCommand ParseUnpackCommand(const std::vector<std::string>& args);

}  // namespace bankpack
