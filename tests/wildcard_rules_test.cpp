// How bankunpack.exe reads `*` and `?` in its file arguments, as Windows
// tools do: the same table on Linux and under Wine.

#include "rules/wildcard_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/named_case.h"

namespace bankpack::test {
namespace {

// Checks three functions: WildcardMatches through a table of cases, HasWildcard and Matching by
// direct calls. Each MatchCase row becomes a test of its own, which passes the file first and the
// pattern second and compares the answer with the expected one. The rows share no state, so a new
// rule needs only a new row.
struct MatchCase : NamedCase {
    std::string name;
    std::string file;
    std::string pattern;
    bool matches;
};

class WildcardMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardMatch, FollowsWindows)
{
    EXPECT_EQ(WildcardMatches(GetParam().file, GetParam().pattern), GetParam().matches);
}

// Googletest needs the names from CaseName() to be unique within the table. `?` has to count
// characters, not bytes: "ж" is two bytes in UTF-8, yet one `?` takes it, and the lone byte \xff,
// never valid in UTF-8, counts as one too. "Ё" and "ё" lie 0x50 apart in Unicode, not 0x20 as "А"
// and "а" do, so they have their own row. In "*loop*.bsb" the stars take "music_" and "_a"; in
// "*.b*s*b" nothing of "music.bs" is left for the last "b".
INSTANTIATE_TEST_SUITE_P(
    Table, WildcardMatch,
    ::testing::Values(
        MatchCase{
            .name = "StarAndExtension", .file = "music.bsb", .pattern = "*.bsb", .matches = true},
        MatchCase{
            .name = "OtherExtension", .file = "music.bev", .pattern = "*.bsb", .matches = false},
        MatchCase{
            .name = "LongerExtension", .file = "music.bsbx", .pattern = "*.bsb", .matches = false},
        MatchCase{.name = "StarTakesNothing", .file = ".bsb", .pattern = "*.bsb", .matches = true},
        MatchCase{
            .name = "StarTakesDots", .file = "a.b.c.bsb", .pattern = "*.bsb", .matches = true},
        MatchCase{.name = "CaseIgnored", .file = "MUSIC.BSB", .pattern = "*.bsb", .matches = true},
        MatchCase{.name = "CyrillicCaseIgnored",
                  .file = "Музыка.bsb",
                  .pattern = "МУЗ*.BSB",
                  .matches = true},
        MatchCase{.name = "YoCaseIgnored", .file = "ёлка.bev", .pattern = "Ё*", .matches = true},
        MatchCase{
            .name = "QuestionIsOneLetter", .file = "a1.bev", .pattern = "a?.bev", .matches = true},
        MatchCase{
            .name = "QuestionIsNotNone", .file = "a.bev", .pattern = "a?.bev", .matches = false},
        MatchCase{
            .name = "QuestionIsNotTwo", .file = "a12.bev", .pattern = "a?.bev", .matches = false},
        MatchCase{.name = "QuestionIsOneCyrillicLetter",
                  .file = "жук.bsb",
                  .pattern = "?ук.bsb",
                  .matches = true},
        MatchCase{
            .name = "QuestionEndsTheName", .file = "x.bsb", .pattern = "x.bs?", .matches = true},
        MatchCase{.name = "StarAloneTakesAll", .file = "anything", .pattern = "*", .matches = true},
        MatchCase{.name = "TwoStarsBacktrack",
                  .file = "music_loop_a.bsb",
                  .pattern = "*loop*.bsb",
                  .matches = true},
        MatchCase{.name = "StarsCannotMakeUpALetter",
                  .file = "music.bs",
                  .pattern = "*.b*s*b",
                  .matches = false},
        MatchCase{.name = "PlainNameOnlyItself",
                  .file = "music.bsb",
                  .pattern = "music.bsb",
                  .matches = true},
        MatchCase{.name = "BrokenUtf8StandsForItself",
                  .file = "\xff.bsb",
                  .pattern = "?.bsb",
                  .matches = true}),
    CaseName());

TEST(Wildcards, OnlyTheFinalComponentCounts)
{
    EXPECT_TRUE(HasWildcard("*.bsb"));
    EXPECT_TRUE(HasWildcard("C:\\banks\\m?sic.bev"));
    EXPECT_TRUE(HasWildcard("banks/*"));
    // The star stands before the last backslash, in the folder part, so it does not count.
    EXPECT_FALSE(HasWildcard("b*nks\\music.bsb"));
    EXPECT_FALSE(HasWildcard("music.bsb"));
}

TEST(Wildcards, MatchesComeInTheOrderWindowsListsThem)
{
    const std::vector<std::string> names = {"b.bsb", "A.bsb", "a.bev", "c.BSB", "a.bsb", "z.fsb"};
    // Names that differ only in case are both kept, and "c.BSB" matches but keeps its own
    // spelling.
    EXPECT_EQ(Matching(names, "*.bsb"),
              (std::vector<std::string>{"A.bsb", "a.bsb", "b.bsb", "c.BSB"}));
    // A pattern that nothing matches gives an empty list, not the pattern itself.
    EXPECT_EQ(Matching(names, "*.fev"), std::vector<std::string>{});
}

}  // namespace
}  // namespace bankpack::test
