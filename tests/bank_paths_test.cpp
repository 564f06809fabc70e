/*
 * Checks the path helpers on plain strings, without touching the disk. The table sends each
 * argument through ExtensionOf and IsBankExtension, then accepted ones through PairFor; a separate
 * test covers ChangeExtension, which unlike PairFor keeps the folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/bank_paths.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

struct ArgumentCase : NamedCase {
    std::string name;  // the argument itself
    bool accepted;     // the extension test passes
    std::string base;  // base name, where accepted
};

class ArgumentRules : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentRules, ExtensionAndBaseName)
{
    const ArgumentCase& c = GetParam();
    EXPECT_EQ(IsBankExtension(ExtensionOf(c.name)), c.accepted) << c.name;
    // An accepted row continues even with an empty base, as ".fsb" does; acceptance alone decides.
    if (!c.accepted) return;
    const BankPair pair = PairFor(c.name);
    EXPECT_EQ(pair.fsb, c.base + ".fsb");
    EXPECT_EQ(pair.fev, c.base + ".fev");
    EXPECT_EQ(pair.bsb, c.base + ".bsb");
    EXPECT_EQ(pair.bev, c.base + ".bev");
}

// The leading {} in each row fills the NamedCase base, which aggregate initialization takes before
// the struct's own members. No name generator is given, so GoogleTest numbers the cases by
// position, and a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRules,
    ::testing::Values(
        ArgumentCase{{}, "music.fsb", true, "music"}, ArgumentCase{{}, "music.fev", true, "music"},
        ArgumentCase{{}, "music.FSB", true, "music"}, ArgumentCase{{}, "music.Fsb", true, "music"},
        ArgumentCase{{}, "music.fEV", true, "music"},
        ArgumentCase{{}, "banks/music.fev", true, "music"},
        ArgumentCase{{}, "/srv/banks/music.fsb", true, "music"},
        ArgumentCase{{}, "C:\\x\\a.b.FSB", true, "a.b"}, ArgumentCase{{}, "C:a.fsb", true, "a"},
        ArgumentCase{{}, "dir.v2\\x.fev", true, "x"}, ArgumentCase{{}, ".fsb", true, ""},
        ArgumentCase{{}, "music.fsb ", false, ""}, ArgumentCase{{}, "music.fsbx", false, ""},
        ArgumentCase{{}, "music.fs", false, ""}, ArgumentCase{{}, "music.fsb.", false, ""},
        ArgumentCase{{}, "music.", false, ""}, ArgumentCase{{}, "music", false, ""},
        ArgumentCase{{}, "banks.fsb/music", false, ""},
        ArgumentCase{{}, "banks.fev\\music", false, ""}, ArgumentCase{{}, "music.wav", false, ""},
        ArgumentCase{{}, "", false, ""}));

TEST(ChangeExtension, KeepsDotsOfTheBaseNameAndIgnoresDotsInFolders)
{
    // Only the last extension is exchanged, and the new one is passed without its dot.
    EXPECT_EQ(ChangeExtension("a.b.fsb", "bsb"), "a.b.bsb");
    EXPECT_EQ(ChangeExtension("noext", "bev"), "noext.bev");
    // The only dot here belongs to the folder. Cutting at the last dot of the whole string would
    // give "dir.bev"; the extension has to be appended instead, and likewise after a backslash.
    EXPECT_EQ(ChangeExtension("dir.d/noext", "bev"), "dir.d/noext.bev");
    EXPECT_EQ(ChangeExtension("dir.d\\noext", "bev"), "dir.d\\noext.bev");
}

}  // namespace
}  // namespace bankpack
