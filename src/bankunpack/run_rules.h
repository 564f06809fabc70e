#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bankunpack/command_line.h"
#include "rules/file_rules.h"

// What bankunpack does with each package named, and which pair it belongs
// to, decided from what stands at the names just before the package's turn
// comes: an earlier package of the same run may have written a name since.

namespace bankpack {

// A package of the run, named or read as a partner, as the file it is.
struct RunPackage {
    FileIdentity identity;
    std::string name;  // as shown in the lines
};

// Every package the run may read, named or as a partner: no source it
// writes may be one of them, through a link or a hard link.
std::vector<RunPackage> PackagesOfRun(const UnpackCommand& command, const FileLookup& files);

// What the run does with one package named.
enum class Step {
    Unpack,            // read it, check it and, unless --check, write its source
    Missing,           // nothing at its name, or a link that leads nowhere
    NotAFile,          // not a regular file, or one the kernel makes up: never opened
    SourceIsAPackage,  // its source's name leads to a package of the run
    SourceExists,      // something stands at its source's name, and no --force
    SourceNotAFile,    // a folder stands at its source's name, or with --force
                       // anything but a file or a link: nothing can take its place
};

struct StepDecision {
    StepDecision(Step s, std::string there = {}) : step(s), package_there(std::move(there)) {}
    Step step;
    std::string package_there;  // for SourceIsAPackage: that package's name
};

StepDecision DecideStep(const std::string& package, PackageKind kind, const UnpackCommand& command,
                        const std::vector<RunPackage>& packages, const FileLookup& files);

// What names a pair: the files its two packages are, where they exist, and
// the place of its sound-bank package. Two paths that lead to the same
// files name one pair, however they are spelled (another case where names
// ignore it, a folder reached through a link).
struct PairKey {
    std::optional<FileIdentity> bsb;
    std::optional<FileIdentity> bev;
    std::string place;
};

PairKey PairKeyOf(const std::string& package, PackageKind kind, const FileLookup& files);

// Whether two keys name one pair: every side both know is the same file,
// and where they know no side in common, the sound-bank package's place.
bool SamePair(const PairKey& a, const PairKey& b);

}  // namespace bankpack
