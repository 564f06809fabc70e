/*
 * Table-driven checks of how ScanTerminalKey reads the bytes a POSIX terminal sends for a key.
 * Each row pairs the bytes received so far and a quiet flag with two expected results: whether
 * they already make a whole key, and what that key echoes. The rows cover plain and control
 * characters, UTF-8 whole, cut short and malformed, escape sequences, and Alt combinations, which
 * arrive as ESC before the key. One parameterized test body serves all the rows, so new behaviour
 * is covered by adding a row.
 */
#include <gtest/gtest.h>

#include <string>

#include "rules/posix_terminal_keys.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

struct KeyCase : NamedCase {
    std::string name;
    // A hex escape takes in every hex digit after it: "\x1bx" is ESC and x because x is no hex
    // digit, but a letter from a to f there would be read as part of the escape.
    std::string bytes;
    // Settles input that could still grow: a lone ESC is incomplete while this is false and a key
    // of its own once it is true.
    bool quiet;
    bool complete;
    // Empty in the rows where the key is incomplete; a complete key without text of its own, such
    // as an arrow, expects one NUL byte instead.
    std::string echo;
};

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, Scan)
{
    const KeyCase& c = GetParam();
    const TerminalKey key = ScanTerminalKey(c.bytes, c.quiet);
    // Both checks are non-fatal, so a failing row shows the flag and the echo together.
    EXPECT_EQ(key.complete, c.complete);
    EXPECT_EQ(key.echo, c.echo);
}

// Built by count, since a string made from the literal "\0" would stop at the terminator and be
// empty, the same as the echo of an incomplete key.
const std::string kNul(1, '\0');

// Designated initializers must follow the field order of KeyCase.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalKeys,
    ::testing::Values(
        KeyCase{.name = "Letter", .bytes = "x", .quiet = false, .complete = true, .echo = "x"},
        KeyCase{.name = "Enter", .bytes = "\r", .quiet = false, .complete = true, .echo = "\r"},
        KeyCase{.name = "BackspaceGivesBs",
                .bytes = "\x7f",
                .quiet = false,
                .complete = true,
                .echo = "\b"},
        KeyCase{.name = "CtrlLetter",
                .bytes = "\x01",
                .quiet = false,
                .complete = true,
                .echo = "\x01"},
        KeyCase{.name = "CyrillicWaitsForItsSecondByte",
                .bytes = "\xd0",
                .quiet = false,
                .complete = false,
                .echo = ""},
        KeyCase{.name = "CyrillicWhole",
                .bytes = "\xd0\xaf",
                .quiet = false,
                .complete = true,
                .echo = "\xd0\xaf"},
        KeyCase{.name = "FourByteCharacter",
                .bytes = "\xf0\x9f\x8e\xb5",
                .quiet = false,
                .complete = true,
                .echo = "\xf0\x9f\x8e\xb5"},
        KeyCase{
            .name = "BrokenUtf8", .bytes = "\xd0x", .quiet = false, .complete = true, .echo = kNul},
        KeyCase{.name = "StrayContinuationByte",
                .bytes = "\x80",
                .quiet = false,
                .complete = true,
                .echo = kNul},
        KeyCase{.name = "CutUtf8AfterPause",
                .bytes = "\xe2\x82",
                .quiet = true,
                .complete = true,
                .echo = kNul},
        KeyCase{.name = "EscMayStartASequence",
                .bytes = "\x1b",
                .quiet = false,
                .complete = false,
                .echo = ""},
        KeyCase{
            .name = "LoneEsc", .bytes = "\x1b", .quiet = true, .complete = true, .echo = "\x1b"},
        KeyCase{
            .name = "ArrowUp", .bytes = "\x1b[A", .quiet = false, .complete = true, .echo = kNul},
        KeyCase{.name = "ArrowUpApplicationMode",
                .bytes = "\x1bOA",
                .quiet = false,
                .complete = true,
                .echo = kNul},
        KeyCase{.name = "CsiWaitsForFinalByte",
                .bytes = "\x1b[1;5",
                .quiet = false,
                .complete = false,
                .echo = ""},
        KeyCase{.name = "F5", .bytes = "\x1b[15~", .quiet = false, .complete = true, .echo = kNul},
        KeyCase{.name = "CtrlRight",
                .bytes = "\x1b[1;5C",
                .quiet = false,
                .complete = true,
                .echo = kNul},
        KeyCase{.name = "LinuxConsoleF1",
                .bytes = "\x1b[[A",
                .quiet = false,
                .complete = true,
                .echo = kNul},
        KeyCase{.name = "AltLetterGivesTheLetter",
                .bytes = "\x1bx",
                .quiet = false,
                .complete = true,
                .echo = "x"},
        KeyCase{.name = "AltCyrillic",
                .bytes = "\x1b\xd0\xaf",
                .quiet = false,
                .complete = true,
                .echo = "\xd0\xaf"},
        KeyCase{.name = "AltArrow",
                .bytes = "\x1b\x1b[A",
                .quiet = false,
                .complete = true,
                .echo = kNul},
        KeyCase{.name = "AltOpenBracket",
                .bytes = "\x1b[",
                .quiet = true,
                .complete = true,
                .echo = "["},
        KeyCase{.name = "AltEsc",
                .bytes = "\x1b\x1b",
                .quiet = true,
                .complete = true,
                .echo = "\x1b"}),
    test::CaseName());

}  // namespace
}  // namespace bankpack
