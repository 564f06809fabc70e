#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bankpack/driver.h"
#include "rules/file_rules.h"

// How bankpack turns its argument into the names of a bank pair and its
// packages, all in the current folder, and which runs it refuses before any
// file is read.

namespace bankpack {

// True for ".fsb" and ".fev" in any mix of case.
bool IsBankExtension(std::string_view extension);

// The four files of one run.
struct BankPair {
    std::string fsb;  // sound bank, the source of the .bsb package
    std::string fev;  // events, the source of the .bev package
    std::string bsb;
    std::string bev;
};

// The pair named by an argument that passed the extension test: only its
// base name counts, and the pair's own extensions are always lower case.
BankPair PairFor(std::string_view argument);

// What a run makes of its arguments and of what stands at the pair's names,
// before any file is opened.
struct LocatedPair {
    Outcome outcome = Outcome::UsageError;  // ConversionDone: the pair is there to be packed
    BankPair pair;
    // The pair's own files, which no package may ever be.
    std::vector<FileIdentity> sources;
};

// Finds the pair the arguments name. A source that is no file (a message
// queue, a namespace) fails for what it is, and one whose links may not be
// followed (see MayFollowLink) is refused with AccessDenied naming it. A
// package that is one of the sources, or the same file or place as the
// other package, however its name leads there (a link, a hard link), is
// refused with AccessDenied naming it, before either package is written: a
// run would otherwise write over what it reads, or write one package over
// the other and report success.
LocatedPair LocatePair(const std::vector<std::string>& args, const FileLookup& files);

}  // namespace bankpack
