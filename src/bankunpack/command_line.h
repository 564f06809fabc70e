#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unpacking/verdict.h"

// bankunpack's command line and the names it derives from a package's path.
// Pure text rules, the same on every system.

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

// The kind of package the extension of `path` names, in any case.
std::optional<PackageKind> PackageKindOf(std::string_view path);

// The file a package unpacks to, beside it: NAME.fsb for NAME.bsb, NAME.fev
// for NAME.bev, the extension always in lower case.
std::string SourcePathFor(std::string_view package_path, PackageKind kind);

// The other package of the pair, beside it: NAME.bev for NAME.bsb and
// NAME.bsb for NAME.bev, in lower case.
std::string PartnerPathFor(std::string_view package_path, PackageKind kind);

}  // namespace bankpack
