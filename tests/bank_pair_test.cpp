/*
 * Runs a table of file arguments through the extension test and, for those that pass, through the
 * derivation of the four names of a bank pair. The extension test ignores case, while the derived
 * names must carry lower-case extensions and a base name spelled as in the argument. A row marked
 * as rejected ends after the first check.
 */
#include <gtest/gtest.h>

#include <string>

#include "bankpack/bank_pair.h"
#include "rules/path_rules.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

struct ArgumentCase : NamedCase {
    std::string name;  // the argument itself
    bool accepted;     // the extension test passes
    // Rejected rows leave this empty and nothing reads it there. In an accepted row an empty base
    // is a real expectation: ".fsb" has to give ".fsb", ".fev", ".bsb" and ".bev".
    std::string base;  // base name, where accepted
};

class ArgumentRules : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentRules, ExtensionAndBaseName)
{
    const ArgumentCase& c = GetParam();
    EXPECT_EQ(IsBankExtension(ExtensionOf(c.name)), c.accepted) << c.name;
    // PairFor is called only with names that passed, so the table states no expectation for its
    // result on others.
    if (!c.accepted) return;
    const BankPair pair = PairFor(c.name);
    // The expected names hold no folder: "/srv/banks/music.fsb" must give plain "music.fsb". Nor
    // is the argument's own name passed through, since "BANK.FEV" must come back as "BANK.fev".
    EXPECT_EQ(pair.fsb, c.base + ".fsb");
    EXPECT_EQ(pair.fev, c.base + ".fev");
    EXPECT_EQ(pair.bsb, c.base + ".bsb");
    EXPECT_EQ(pair.bev, c.base + ".bev");
}

// The slash, the backslash and the drive colon each end the folder part, so "C:a.fsb" has the base
// "a" and the dot in "banks.fsb/music" starts no extension. A trailing space or dot counts as part
// of the name and gets it rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRules,
    ::testing::Values(
        ArgumentCase{.name = "music.fsb", .accepted = true, .base = "music"},
        ArgumentCase{.name = "music.fev", .accepted = true, .base = "music"},
        ArgumentCase{.name = "music.FSB", .accepted = true, .base = "music"},
        ArgumentCase{.name = "music.Fsb", .accepted = true, .base = "music"},
        ArgumentCase{.name = "music.fEV", .accepted = true, .base = "music"},
        ArgumentCase{.name = "banks/music.fev", .accepted = true, .base = "music"},
        ArgumentCase{.name = "/srv/banks/music.fsb", .accepted = true, .base = "music"},
        ArgumentCase{.name = "C:\\x\\a.b.FSB", .accepted = true, .base = "a.b"},
        ArgumentCase{.name = "C:a.fsb", .accepted = true, .base = "a"},
        ArgumentCase{.name = "dir.v2\\x.fev", .accepted = true, .base = "x"},
        // The base name keeps its case; only the extensions are lower case.
        ArgumentCase{.name = "Music.fsb", .accepted = true, .base = "Music"},
        ArgumentCase{.name = "BANK.FEV", .accepted = true, .base = "BANK"},
        ArgumentCase{.name = "Banks/MiXed.Name.Fsb", .accepted = true, .base = "MiXed.Name"},
        ArgumentCase{.name = "C:\\Audio\\Level2.fev", .accepted = true, .base = "Level2"},
        ArgumentCase{.name = ".fsb", .accepted = true, .base = ""},
        ArgumentCase{.name = "music.fsb ", .accepted = false, .base = ""},
        ArgumentCase{.name = "music.fsbx", .accepted = false, .base = ""},
        ArgumentCase{.name = "music.fs", .accepted = false, .base = ""},
        ArgumentCase{.name = "music.fsb.", .accepted = false, .base = ""},
        ArgumentCase{.name = "music.", .accepted = false, .base = ""},
        ArgumentCase{.name = "music", .accepted = false, .base = ""},
        ArgumentCase{.name = "banks.fsb/music", .accepted = false, .base = ""},
        ArgumentCase{.name = "banks.fev\\music", .accepted = false, .base = ""},
        ArgumentCase{.name = "music.wav", .accepted = false, .base = ""},
        ArgumentCase{.name = "", .accepted = false, .base = ""}));

}  // namespace
}  // namespace bankpack
