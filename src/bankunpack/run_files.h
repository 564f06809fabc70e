#pragma once

#include <string>
#include <vector>

#include "bankunpack/command_line.h"
#include "platform/platform.h"

// The packages a run works on, found before any work: the wildcards of its
// file arguments expanded where the system leaves that to the program
// (Windows), and with --recursive the folders named searched.

namespace bankpack {

struct RunFiles {
    // The command with its files: every package to process, in order. A
    // usage error where an argument names neither a package nor, with
    // --recursive, a folder.
    UnpackCommand command;
    // Folders met in the search that could not be listed, in the order met.
    std::vector<std::string> unlistable;
};

// The arguments of `command` with the wildcard in each one's final
// component expanded: the names in its folder that match it, in order,
// behind the folder part as it was written; a pattern that matches nothing
// stays as it was, and is then reported missing.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args,
                                         const platform::FileSystem& files);

// The files of the run: `command`'s arguments, wildcards expanded where
// `expand_wildcards`, and with --recursive each folder among them replaced
// by the packages found in it and its subfolders. A search takes regular
// files named .bsb or .bev in any case, each folder's in the order of their
// names before its subfolders'; links are passed over, as `find -type f`
// passes them, and every package and folder is taken once, however often
// it is reached. The names found are joined to the folder as it was
// written: by its own separator, or the system's where it has none.
RunFiles FilesOfRun(const UnpackCommand& command, const platform::FileSystem& files,
                    bool expand_wildcards);

}  // namespace bankpack
