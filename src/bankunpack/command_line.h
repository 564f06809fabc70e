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
    List,
    Help,
    Version,
    UsageError,
};

enum class UsageProblem {
    None,
    UnknownOption,  // an argument that starts with "-" and is no option
    NoFile,
    NotAPackage,  // a file whose extension is not .bsb or .bev in any case
    // With --recursive: neither a package's name nor a folder (decided by
    // the run, which looks at the names before any work).
    NotAPackageNorFolder,
    Conflict,  // two options that ask for different things
};

struct UnpackCommand {
    UnpackAction action = UnpackAction::Unpack;
    UsageProblem problem = UsageProblem::None;
    std::string culprit;  // the argument at fault; for a conflict, the first option
    std::string other;    // for a conflict, the option it meets
    bool check_only = false;
    bool force = false;
    bool quiet = false;              // only the lines of what is wrong
    bool recursive = false;          // folders named are searched for packages
    std::vector<std::string> files;  // in the order given
};

// Reads `args` (without the program's name). Options may stand anywhere; the
// first of an unknown option, --help and --version decides the action, as
// getopt would. Short options may be bundled ("-tq"), as gzip, zstd and xz
// take them. After "--" every argument is a file. With --recursive, a file
// that is no package's name may be a folder: the run decides. Where the
// program expands its own wildcards (`wildcards_to_expand`), a file whose
// name holds one is judged by what it matches instead (see
// CheckPackageNames).
UnpackCommand ParseUnpackCommand(const std::vector<std::string>& args,
                                 bool wildcards_to_expand = false);

// `command` with its files, expanded since it was read, judged as the
// command line judges them: without --recursive, each must be a package's
// name.
UnpackCommand CheckPackageNames(UnpackCommand command);

// The usage error for `file`, named with --recursive, that is neither a
// package's name nor a folder.
UnpackCommand NeitherPackageNorFolder(std::string file);

}  // namespace bankpack
