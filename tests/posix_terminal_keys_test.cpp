#include <gtest/gtest.h>

#include <string>

#include "platform/posix_terminal_keys.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

struct KeyCase : NamedCase {
    std::string name;
    std::string bytes;
    bool quiet;
    bool complete;
    std::string echo;
};

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, Scan)
{
    const KeyCase& c = GetParam();
    const TerminalKey key = ScanTerminalKey(c.bytes, c.quiet);
    EXPECT_EQ(key.complete, c.complete);
    EXPECT_EQ(key.echo, c.echo);
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalKeys,
    ::testing::Values(
        KeyCase{{}, "Letter", "x", false, true, "x"}, KeyCase{{}, "Enter", "\r", false, true, "\r"},
        KeyCase{{}, "BackspaceGivesBs", "\x7f", false, true, "\b"},
        KeyCase{{}, "CtrlLetter", "\x01", false, true, "\x01"},
        KeyCase{{}, "CyrillicWaitsForItsSecondByte", "\xd0", false, false, ""},
        KeyCase{{}, "CyrillicWhole", "\xd0\xaf", false, true, "\xd0\xaf"},
        KeyCase{{}, "FourByteCharacter", "\xf0\x9f\x8e\xb5", false, true, "\xf0\x9f\x8e\xb5"},
        KeyCase{{}, "BrokenUtf8", "\xd0x", false, true, kNul},
        KeyCase{{}, "StrayContinuationByte", "\x80", false, true, kNul},
        KeyCase{{}, "CutUtf8AfterPause", "\xe2\x82", true, true, kNul},
        KeyCase{{}, "EscMayStartASequence", "\x1b", false, false, ""},
        KeyCase{{}, "LoneEsc", "\x1b", true, true, "\x1b"},
        KeyCase{{}, "ArrowUp", "\x1b[A", false, true, kNul},
        KeyCase{{}, "ArrowUpApplicationMode", "\x1bOA", false, true, kNul},
        KeyCase{{}, "CsiWaitsForFinalByte", "\x1b[1;5", false, false, ""},
        KeyCase{{}, "F5", "\x1b[15~", false, true, kNul},
        KeyCase{{}, "CtrlRight", "\x1b[1;5C", false, true, kNul},
        KeyCase{{}, "LinuxConsoleF1", "\x1b[[A", false, true, kNul},
        KeyCase{{}, "AltLetterGivesTheLetter", "\x1bx", false, true, "x"},
        KeyCase{{}, "AltCyrillic", "\x1b\xd0\xaf", false, true, "\xd0\xaf"},
        KeyCase{{}, "AltArrow", "\x1b\x1b[A", false, true, kNul},
        KeyCase{{}, "AltOpenBracket", "\x1b[", true, true, "["},
        KeyCase{{}, "AltEsc", "\x1b\x1b", true, true, "\x1b"}),
    test::CaseName());

}  // namespace
}  // namespace bankpack
