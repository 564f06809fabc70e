// Progress on a terminal for long work, as a person sees it: the real
// programs on a pseudo-terminal, their reads slowed as from a slow disk so
// that the work takes longer than the progress line's delay. The line is
// drawn on standard error only, redrawn in place, and erased before the
// outcome and on every way out; standard output, pipes and logs get exactly
// what they get without it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/terminal.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

// Read a MiB at a time, a tenth of a second a read: well past the second
// the line waits for.
constexpr std::size_t kSlowSize = 14 * 1024 * 1024;

const Bytes& SlowBank()
{
    static const Bytes bytes = RandomBytes(kSlowSize, 77);
    return bytes;
}

// A folder with a bank pair.
struct BankPair : TempDir {
    BankPair()
    {
        WriteFile(*this / "music.fsb", SlowBank());
        WriteFile(*this / "music.fev", TextBytes("events"));
    }
};
// A folder with the packages of one.
struct PackagePair : TempDir {
    PackagePair()
    {
        WriteFile(*this / "music.bsb", Compress(SoundBankPackage(SlowBank()), 15, 0));
        WriteFile(*this / "music.bev", Compress(EventPackage(TextBytes("events"), SlowBank())));
    }
};

// The progress line's drawings: back to the line's start, the text, the
// rest of the line erased.
const std::regex kDrawing("\r[^\r\n\x1b]+\x1b\\[K");

// `shown` with every drawing and every erasing of the progress line taken
// out: what the terminal got besides.
std::string WithoutProgress(const std::string& shown)
{
    return std::regex_replace(std::regex_replace(shown, kDrawing, ""), std::regex("\r\x1b\\[K"),
                              "");
}

int Drawings(const std::string& shown)
{
    return static_cast<int>(
        std::distance(std::sregex_iterator(shown.begin(), shown.end(), kDrawing), {}));
}

TEST(ProgressOnATerminal, BankpackShowsHowFarAndLeavesOnlyItsLines)
{
    const BankPair dir;
    const TerminalRun run = RunInTerminal(dir, {"music.fsb"}, "x", {}, Job::Foreground,
                                          BANKPACK_EXE, {}, {.inject = SlowReads("music.fsb")});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GE(Drawings(run.out), 1) << "no progress shown: " << ::testing::PrintToString(run.out);
    EXPECT_NE(run.out.find("\rmusic.fsb: "), std::string::npos);
    EXPECT_NE(run.out.find(" из 14,00 МиБ ("), std::string::npos);
    // The line is erased just before the outcome, and nothing else comes
    // between the drawings.
    EXPECT_TRUE(run.out.ends_with("\r\x1b[K" + kSuccess + kPrompt + "x" + kEchoEnd));
    EXPECT_EQ(WithoutProgress(run.out), kSuccess + kPrompt + "x" + kEchoEnd);
    EXPECT_EQ(ScreenOf(run.out),
              (std::vector<std::string>{
                  "SUCCESS: Успешно!", "Нажмите любую кнопку, чтобы закрыть это окно . . .", "x"}));
    EXPECT_TRUE(IsPackage(ReadFile(dir / "music.bsb"), SoundBankPackage(SlowBank())));
}

TEST(ProgressOnATerminal, BankunpackShowsHowFarAndLeavesOnlyItsLines)
{
    const PackagePair dir;
    const TerminalRun run =
        RunInTerminal(dir, {"-t", "music.bsb", "music.bev"}, "", {}, Job::Foreground,
                      BANKUNPACK_EXE, {}, {.inject = SlowReads("music.bsb")});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GE(Drawings(run.out), 1) << "no progress shown: " << ::testing::PrintToString(run.out);
    EXPECT_NE(run.out.find("\rmusic.bsb: "), std::string::npos);
    const std::string lines =
        Checked("music.bsb") + Checked("music.bev") + PairTogether("music.bsb", "music.bev");
    EXPECT_EQ(WithoutProgress(run.out), lines);
    EXPECT_EQ(ScreenOf(run.out),
              (std::vector<std::string>{"SUCCESS: Пакет music.bsb в порядке",
                                        "SUCCESS: Пакет music.bev в порядке",
                                        "SUCCESS: music.bsb и music.bev — одна пара"}));
}

// Standard output in a file, standard error on the terminal: the file gets
// the bytes it gets without a terminal, the terminal only the progress,
// erased again.
TEST(ProgressOnATerminal, StaysOffStandardOutput)
{
    const BankPair dir;
    const TempDir logs;
    const TerminalRun run =
        RunInTerminal(dir, {"music.fev"}, "x", {}, Job::Foreground, BANKPACK_EXE, logs / "pack.log",
                      {.inject = SlowReads("music.fsb")});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GE(Drawings(run.out), 1);
    EXPECT_EQ(WithoutProgress(run.out), "");
    EXPECT_EQ(ScreenOf(run.out), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(logs / "pack.log"), TextBytes(kSuccess + kPrompt + "x"));
}

// A pipe or a log on standard error: no line at all, however long the work.
TEST(ProgressOnATerminal, NoneWithoutATerminal)
{
    const BankPair packed;
    const RunResult pack =
        RunTool({.args = {"music.fsb"}, .cwd = packed.path(), .inject = SlowReads("music.fsb")});
    EXPECT_EQ(pack.exit_code, 0);
    EXPECT_EQ(pack.out, kSuccess);
    EXPECT_EQ(pack.err, "");

    const PackagePair unpacked;
    const RunResult unpack = RunTool({.program = BANKUNPACK_EXE,
                                      .args = {"--check", "music.bsb"},
                                      .cwd = unpacked.path(),
                                      .inject = SlowReads("music.bsb")});
    EXPECT_EQ(unpack.exit_code, 0);
    EXPECT_EQ(unpack.out, Checked("music.bsb") + PairTogether("music.bsb", "music.bev"));
    EXPECT_EQ(unpack.err, "");
}

// A job in the background of its terminal leaves the terminal to the
// foreground.
TEST(ProgressOnATerminal, NoneFromABackgroundJob)
{
    const BankPair dir;
    const TerminalRun run = RunInTerminal(dir, {"music.fsb"}, "", {}, Job::Background, BANKPACK_EXE,
                                          {}, {.inject = SlowReads("music.fsb")});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kSuccess);
}

// Ctrl+C while the line is shown: the process ends by the signal, and the
// terminal is left as it was, without the line.
TEST(ProgressOnATerminal, AnInterruptLeavesTheTerminalClean)
{
    const PackagePair dir;
    bool interrupted = false;
    const TerminalRun run =
        RunInTerminal(dir, {"music.bsb"}, "", {}, Job::Foreground, BANKUNPACK_EXE, {},
                      {.inject = SlowReads("music.bsb"),
                       .watch = [&interrupted](int, const std::string& shown, pid_t program) {
                           if (!interrupted && Drawings(shown) > 0) {
                               interrupted = true;
                               kill(program, SIGINT);
                           }
                       }});

    ASSERT_TRUE(interrupted) << "no progress shown: " << ::testing::PrintToString(run.out);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_TRUE(run.out.ends_with("\r\x1b[K")) << ::testing::PrintToString(run.out);
    EXPECT_EQ(ScreenOf(run.out), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir / "music.fsb"));
}

// A failure's report starts on a clean line: the progress is gone first.
TEST(ProgressOnATerminal, AFailureReportStandsAlone)
{
    const BankPair dir;
    bool changed = false;
    const TerminalRun run = RunInTerminal(
        dir, {"music.fsb"}, "", {}, Job::Foreground, BANKPACK_EXE, {},
        {.inject = SlowReads("music.fsb"), .watch = [&](int, const std::string& shown, pid_t) {
             if (changed || Drawings(shown) == 0) return;
             changed = true;
             // Another program changes the bank while it is read.
             std::ofstream(dir / "music.fsb", std::ios::app) << "more";
         }});

    ASSERT_TRUE(changed) << "no progress shown: " << ::testing::PrintToString(run.out);
    EXPECT_EQ(run.exit_code, 1);
    const std::string report = Report(SourceChanged((dir / "music.fsb").string()));
    EXPECT_TRUE(run.out.ends_with("\r\x1b[K" + report)) << ::testing::PrintToString(run.out);
    EXPECT_EQ(ScreenOf(run.out), std::vector<std::string>{report.substr(0, report.size() - 2)});
}

}  // namespace
}  // namespace bankpack::test
