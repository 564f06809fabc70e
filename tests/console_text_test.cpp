// Text laid out for a terminal: the columns it takes, and the progress line
// of long work, which must fit one line whatever the file's name.

#include "rules/console_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/named_case.h"

namespace bankpack::test {
namespace {

// Measures and pads text in terminal columns, then runs a table of progress lines through one
// shared test body. Each row of the table carries the arguments for ProgressText and the exact
// line expected back. ColumnsOf ties the halves together: it is checked here against literal
// widths, and the table test then relies on it to measure whole lines. If both tests fail, look at
// the column counts first.
TEST(ConsoleText, ColumnsCountCharactersNotBytes)
{
    EXPECT_EQ(ColumnsOf("music"), 5u);
    // Seven Cyrillic letters take 14 bytes in UTF-8, so a byte count would give 14 here.
    EXPECT_EQ(ColumnsOf("события"), 7u);
    // Two characters of two columns each: neither the 2 characters nor the 6 bytes give the
    // answer.
    EXPECT_EQ(ColumnsOf("音楽"), 4u);       // wide
    EXPECT_EQ(ColumnsOf("🎵"), 2u);          // wide
    EXPECT_EQ(ColumnsOf("e\xcc\x81"), 1u);  // e and a combining acute
    // 0xFF cannot occur in valid UTF-8, yet it still has to count as one column rather than none.
    EXPECT_EQ(ColumnsOf("\xff"), 1u);       // a stray byte
    // The padding has to be worked out from columns: these three letters are already 6 bytes, so
    // padding to 5 bytes would add no spaces.
    EXPECT_EQ(PadRight("вид", 5), "вид  ");
    EXPECT_EQ(PadLeft("доля", 6), "  доля");
    // Text wider than the field comes back whole; padding never cuts.
    EXPECT_EQ(PadLeft("toolong", 3), "toolong");
}

struct ProgressCase : NamedCase {
    std::string name;
    std::string file;
    std::uint64_t done;
    // No value and zero are different cases: nullopt drops the total and the percentage from the
    // line, while 0 is a known size and reads as 100%.
    std::optional<std::uint64_t> total;
    // Rows that leave this out are laid out for 80 columns, so only the rows about cutting set it.
    std::size_t columns = 80;
    std::string text;
};

class ProgressLines : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLines, SayHowFarAndFitTheLine)
{
    const ProgressCase& c = GetParam();
    const std::string text = ProgressText(c.file, c.done, c.total, c.columns);
    EXPECT_EQ(text, c.text);
    // Strictly less, so one column always stays free: at 40 columns the line may take 39, which
    // the LongNameCutAtItsStart row fills exactly. This also catches a row whose expected text is
    // itself too wide.
    EXPECT_LT(ColumnsOf(text), c.columns) << "the terminal would wrap it";
}

// The 64-bit type carries through the products in the table: 5 * kGibi is 5,368,709,120 before it
// is divided by 4, which 32 bits could not hold.
constexpr std::uint64_t kKibi = 1024;
constexpr std::uint64_t kMebi = kKibi * 1024;
constexpr std::uint64_t kGibi = kMebi * 1024;

// The total picks the unit for both amounts, so 300 KiB of 1,5 GiB reads 0,00. Amounts are rounded
// but percentages cut down, which is how one byte short of 2 GiB shows 2,00 of 2,00 at 99%. In
// WideNameCutWhole the counts with their colon take 24 of the 35 usable columns; the 11 left hold
// the ellipsis (1), three wide characters (6) and ".fsb" (4). NarrowWindow keeps the last 11
// columns, with no ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressLines,
    ::testing::Values(ProgressCase{.name = "GiB",
                                   .file = "music.fsb",
                                   .done = kGibi * 3 / 2,
                                   .total = 2 * kGibi,
                                   .text = "music.fsb: 1,50 из 2,00 ГиБ (75%)"},
                      // Percents are whole ones passed, never rounded up to done.
                      ProgressCase{.name = "PercentRoundedDown",
                                   .file = "music.fsb",
                                   .done = 2 * kGibi - 1,
                                   .total = 2 * kGibi,
                                   .text = "music.fsb: 2,00 из 2,00 ГиБ (99%)"},
                      ProgressCase{.name = "UnitOfTheTotal",
                                   .file = "music.bsb",
                                   .done = 300 * kKibi,
                                   .total = 3 * kGibi / 2,
                                   .text = "music.bsb: 0,00 из 1,50 ГиБ (0%)"},
                      ProgressCase{.name = "MiB",
                                   .file = "banks/music.bsb",
                                   .done = 9 * kMebi,
                                   .total = 30 * kMebi,
                                   .text = "banks/music.bsb: 9,00 из 30,00 МиБ (30%)"},
                      ProgressCase{.name = "KiB",
                                   .file = "a.fev",
                                   .done = 512,
                                   .total = kKibi,
                                   .text = "a.fev: 0,50 из 1,00 КиБ (50%)"},
                      ProgressCase{.name = "Done",
                                   .file = "a.fsb",
                                   .done = kMebi,
                                   .total = kMebi,
                                   .text = "a.fsb: 1,00 из 1,00 МиБ (100%)"},
                      // A file that grew while it was read is shown at its end.
                      ProgressCase{.name = "NeverBeyondTheTotal",
                                   .file = "a.fsb",
                                   .done = 2 * kMebi,
                                   .total = kMebi,
                                   .text = "a.fsb: 1,00 из 1,00 МиБ (100%)"},
                      ProgressCase{.name = "EmptyFile",
                                   .file = "a.fsb",
                                   .done = 0,
                                   .total = 0,
                                   .text = "a.fsb: 0,00 из 0,00 КиБ (100%)"},
                      // A pipe tells no size: the bytes so far.
                      ProgressCase{.name = "NoTotal",
                                   .file = "music.fsb",
                                   .done = 5 * kGibi / 4,
                                   .total = std::nullopt,
                                   .text = "music.fsb: 1,25 ГиБ"},
                      // A long name gives up its start; the counts stay whole.
                      ProgressCase{.name = "LongNameCutAtItsStart",
                                   .file = "/home/me/game/audio/banks/music.fsb",
                                   .done = kMebi,
                                   .total = 2 * kMebi,
                                   .columns = 40,
                                   .text = "…anks/music.fsb: 1,00 из 2,00 МиБ (50%)"},
                      ProgressCase{.name = "WideNameCutWhole",
                                   .file = "音楽音楽音楽.fsb",
                                   .done = kMebi,
                                   .total = 2 * kMebi,
                                   .columns = 36,
                                   .text = "…楽音楽.fsb: 1,00 из 2,00 МиБ (50%)"},
                      // A name cannot forge a line or move the cursor.
                      ProgressCase{.name = "ControlCharactersEscaped",
                                   .file = "a\r\x1b[2Kb.fsb",
                                   .done = 0,
                                   .total = kKibi,
                                   .text = "a\\r\\x1B[2Kb.fsb: 0,00 из 1,00 КиБ (0%)"},
                      // A window narrower than the counts shows their end.
                      ProgressCase{.name = "NarrowWindow",
                                   .file = "music.fsb",
                                   .done = kMebi,
                                   .total = 2 * kMebi,
                                   .columns = 12,
                                   .text = "0 МиБ (50%)"}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
