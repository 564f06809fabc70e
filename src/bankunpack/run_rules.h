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

// How the run writes a source: packages come from others, and a link among
// them may lead anywhere, so a link at a source's name is replaced, never
// written through; an existing file only with --force; never a package of
// the run.
ReplacementRules OutputRules(const UnpackCommand& command, const std::vector<RunPackage>& packages);

// A source this run has written: where it landed, and from which package.
struct WrittenOutput {
    std::string place;  // see Destination
    std::string package;
};

// What the run does with one package named.
enum class Step {
    Unpack,            // read it, check it and, unless --check, write its source
    Missing,           // nothing at its name, or a link that leads nowhere
    NotAFile,          // not a regular file, or one the kernel makes up: never opened
    SourceIsAPackage,  // its source's name leads to a package of the run
    SourceExists,      // something stands at its source's name, and no --force
    SourceNotAFile,    // a folder stands at its source's name, or with --force
                       // anything but a file or a link: nothing can take its place
    // With --force, what stands at the source's name may not be replaced:
    SourceReadOnly,        // nobody may write it, or this user may not
    SourceInUse,           // another program holds it
    SourceOfAnother,       // another user's, in a folder with the sticky bit
    SourceWrittenThisRun,  // another package of this run wrote it already
};

struct StepDecision {
    StepDecision(Step s, std::string there = {}) : step(s), package_there(std::move(there)) {}
    Step step;
    // For SourceIsAPackage: that package's name; for SourceWrittenThisRun:
    // the package it was written from.
    std::string package_there;
};

// What the run does with `package`, its turn come, the sources `written`
// so far in the run. Every refusal of its source is the rules' decision
// (RefusalAt) on what stands there now.
StepDecision DecideStep(const std::string& package, PackageKind kind, const UnpackCommand& command,
                        const std::vector<RunPackage>& packages, const FileLookup& files,
                        const std::vector<WrittenOutput>& written = {});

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
