#pragma once

#include <string>
#include <string_view>

// The rules by which the tool turns its argument into the names of a bank
// pair and its packages. Pure text rules, the same on every system: both
// slash and backslash separate folders, and a leading drive letter with a
// colon is no part of a file name.

namespace bankpack {

// The argument's extension, its last dot included; empty when the name has no
// dot, ends in a dot, or the last dot lies in a folder name.
std::string_view ExtensionOf(std::string_view path);

// `text` with its ASCII letters in lower case. Only ASCII letters can make
// the extensions the tools know, and every locale lower-cases them the same
// way, so this gives the locale's answer for them.
std::string LowerAscii(std::string_view text);

// True for ".fsb" and ".fev" in any mix of case.
bool IsBankExtension(std::string_view extension);

// The last component of `path`, without folders or a drive prefix.
std::string_view FinalComponent(std::string_view path);

// The final component without its last dot and what follows it.
std::string BaseNameOf(std::string_view path);

// `path` with its extension (if any) replaced by a dot and `extension`.
std::string ChangeExtension(std::string_view path, std::string_view extension);

// The four files of one run, all in the current folder.
struct BankPair {
    std::string fsb;  // sound bank, the source of the .bsb package
    std::string fev;  // events, the source of the .bev package
    std::string bsb;
    std::string bev;
};

// The pair named by an argument that passed the extension test.
BankPair PairFor(std::string_view argument);

}  // namespace bankpack
