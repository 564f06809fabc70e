// The closing prompt and the key wait, over a real pseudo-terminal: the
// program is the terminal's foreground job, as when started from a console.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/named_case.h"
#include "support/terminal.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

TEST(KeyWait, ConversionEndsWithPromptAndTheKeyTypedDuringIt)
{
    TempDir dir;
    WriteFile(dir / "music.fsb", TextBytes("bank"));
    WriteFile(dir / "music.fev", TextBytes("events"));

    const TerminalRun run = RunInTerminal(dir, {"music.fsb"}, "x");

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kSuccess + kPrompt + "x" + kEchoEnd);
    EXPECT_TRUE(SameMode(run.before, run.after)) << "the terminal mode was not restored";
    EXPECT_TRUE(std::filesystem::exists(dir / "music.bev"));
}

// A terminal for the keys, a file for the lines: the file gets the same
// bytes as without a terminal, the key alone.
TEST(KeyWait, EchoIntoAFileEndsNoLine)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {}, "x", {}, Job::Foreground, BANKPACK_EXE, dir / "lines.txt");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir / "lines.txt"), TextBytes(kUsage + kPrompt + "x"));
}

TEST(KeyWait, WaitsForAKeyTypedAfterThePrompt)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {}, "", [](int master) { ASSERT_EQ(write(master, "q", 1), 1); });
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage + kPrompt + "q" + kEchoEnd);
}

struct KeyCase : NamedCase {
    std::string name;
    std::string typed;
    std::string echo;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

// One key ends the wait, however many bytes the terminal sends for it; what
// follows it stays unread.
TEST_P(Keys, EchoTheirCharacter)
{
    TempDir dir;
    const std::string typed = GetParam().typed;
    const TerminalRun run = RunInTerminal(dir, {}, "", [&typed](int master) {
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    });
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage + kPrompt + GetParam().echo + kEchoEnd);
    EXPECT_TRUE(SameMode(run.before, run.after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(
        KeyCase{.name = "Letter", .typed = "ab", .echo = "a"},
        KeyCase{.name = "Enter", .typed = "\r", .echo = "\r"},
        KeyCase{.name = "Cyrillic", .typed = "Жz", .echo = "Ж"},
        KeyCase{.name = "ArrowGivesNul", .typed = "\x1b[Az", .echo = std::string(1, '\0')},
        KeyCase{.name = "F1GivesNul", .typed = "\x1bOP", .echo = std::string(1, '\0')},
        KeyCase{.name = "LoneEsc", .typed = "\x1b", .echo = "\x1b"}),
    CaseName());

TEST(KeyWait, CtrlZHandsTheTerminalBackAndResumesTheWait)
{
    TempDir dir;
    bool restored_while_stopped = false;
    bool waiting_again = false;
    const TerminalRun run = RunInTerminal(
        dir, {}, "",
        [&](int master) {
            ASSERT_EQ(write(master, "\x1a", 1), 1);
            std::string shown;
            bool timed_out = false;
            const Clock::time_point deadline = Clock::now() + kTerminalTimeLimit;
            while (shown.find(kStoppedMark) == std::string::npos &&
                   ReadFromTerminal(master, shown, deadline, timed_out)) {
            }
            ASSERT_FALSE(timed_out) << "the job did not stop on Ctrl+Z";
            restored_while_stopped = InLineMode(master);
            ASSERT_EQ(write(master, "\n", 1), 1);  // fg
            for (int i = 0; i < 5000 && InLineMode(master); ++i) usleep(1000);
            waiting_again = !InLineMode(master);
            // A wait left in line mode would never see the key: end it.
            ASSERT_EQ(write(master, waiting_again ? "k" : "\x03", 1), 1);
        },
        Job::UnderShell);
    EXPECT_TRUE(restored_while_stopped) << "the shell got the terminal in single-key mode";
    EXPECT_TRUE(waiting_again) << "the resumed wait stayed in line mode";
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage + kPrompt + "k" + kEchoEnd);
    EXPECT_TRUE(SameMode(run.before, run.after));
}

TEST(KeyWait, ABackgroundJobDoesNotWait)
{
    TempDir dir;
    const TerminalRun run = RunInTerminal(dir, {}, "", {}, Job::Background);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(SameMode(run.before, run.after));
}

TEST(KeyWait, CtrlCEndsTheProgramAndRestoresTheTerminal)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {}, "", [](int master) { ASSERT_EQ(write(master, "\x03", 1), 1); });
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.out, kUsage + kPrompt);
    EXPECT_TRUE(SameMode(run.before, run.after)) << "the terminal was left in raw mode";
}

// bankunpack holds only a window opened for it alone, and a terminal is
// never that: the key typed ahead stays unread.
TEST(KeyWait, BankunpackDoesNotWaitOnATerminal)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {"music.bsb"}, "x", {}, Job::Foreground, BANKUNPACK_EXE);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, Missing("music.bsb"));
    EXPECT_TRUE(SameMode(run.before, run.after));
}

}  // namespace
}  // namespace bankpack::test
