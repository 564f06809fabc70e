#pragma once

#include <string>
#include <string_view>

// How bankpack turns its argument into the names of a bank pair and its
// packages, all in the current folder.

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

}  // namespace bankpack
