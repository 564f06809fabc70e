/*
 * Feeds made-up key events to ConsoleKeyWait and checks which event ends the wait and which UTF-8
 * bytes come back as the echo. Each table row runs on a fresh wait, event by event, until the
 * first result. A separate test covers the path outside the table, where the caller stops waiting
 * for the second half of a surrogate pair and then uses the same object again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/windows_console_keys.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

using namespace console_key;

// The key constants are Windows virtual-key codes; the last three are bits of the console's
// control key state and may be combined with |. The other keys and the Alt bits come from
// console_key.
constexpr std::uint16_t kA = 0x41;
constexpr std::uint16_t kEnter = 0x0D;
constexpr std::uint16_t kF5 = 0x74;
constexpr std::uint16_t kLeftCtrl = 0xA2;
constexpr std::uint16_t kNumpad5 = 0x65;
constexpr std::uint32_t kLeftCtrlPressed = 0x0008;
constexpr std::uint32_t kShiftPressed = 0x0010;
constexpr std::uint32_t kNumLockOn = 0x0020;

// A character of 0 stands for an event that carries none, as with F5 or a modifier pressed alone.
ConsoleKeyEvent Down(std::uint16_t key, char16_t c = 0, std::uint32_t state = 0)
{
    return {true, key, c, state};
}
ConsoleKeyEvent Up(std::uint16_t key, char16_t c = 0, std::uint32_t state = 0)
{
    return {false, key, c, state};
}

// A run of events fed to one wait: the echo once the wait ends, and at which
// event it ended (-1: it did not).
struct WaitCase : NamedCase {
    std::string name;
    std::vector<ConsoleKeyEvent> events;
    int ends_at;
    std::string echo;
};

class ConsoleKeys : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ConsoleKeys, Wait)
{
    const WaitCase& c = GetParam();
    // One object serves the whole row because it remembers earlier events. In SurrogatePair, event
    // 0 brings D83C and event 1 a release, neither giving a result; event 2 brings DFB5, which
    // completes U+1F3B5 and ends the wait at index 2.
    ConsoleKeyWait wait;
    // Stays -1, with an empty echo, when no event ends the wait.
    int ended = -1;
    std::string echo;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        if (auto result = wait.Feed(c.events[i])) {
            ended = static_cast<int>(i);
            echo = *result;
            // Later events are not fed, so an end that comes too early shows up as a smaller
            // index.
            break;
        }
    }
    EXPECT_EQ(ended, c.ends_at);
    EXPECT_EQ(echo, c.echo);
}

// Built by count, because a std::string made from the literal "\0" would be empty and look like no
// echo at all.
const std::string kEchoedNul(1, '\0');
// U+FFFD in UTF-8, expected for half a surrogate pair.
const std::string kReplacement = "\xEF\xBF\xBD";

// A key press ends the wait, except a modifier or lock key without a character, a keypad digit
// while Alt is held, or a first surrogate half. A release ends it only for Alt with a character,
// so letting go of an Enter held since before the wait does nothing. With NumLock off the keypad
// sends navigation keys instead: Insert to PageUp in that row are the digits 0 to 9 in order, ten
// skipped events, so Alt's release ends it at index 10. In HighSurrogateThenOtherKey the b ends
// the wait but is not echoed.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleKeys,
    ::testing::Values(
        WaitCase{.name = "Letter", .events = {Down(kA, u'a')}, .ends_at = 0, .echo = "a"},
        WaitCase{.name = "ReleaseOfAKeyHeldBeforeTheWait",
                 .events = {Up(kEnter, u'\r'), Down(kA, u'a')},
                 .ends_at = 1,
                 .echo = "a"},
        WaitCase{.name = "Enter", .events = {Down(kEnter, u'\r')}, .ends_at = 0, .echo = "\r"},
        WaitCase{
            .name = "Cyrillic", .events = {Down(kA, u'\u042F')}, .ends_at = 0, .echo = "\xD0\xAF"},
        WaitCase{.name = "ThreeByteCharacter",
                 .events = {Down(kA, u'\u20AC')},
                 .ends_at = 0,
                 .echo = "\xE2\x82\xAC"},
        WaitCase{.name = "FunctionKeyHasNoCharacter",
                 .events = {Down(kF5)},
                 .ends_at = 0,
                 .echo = kEchoedNul},
        WaitCase{
            .name = "ArrowWithoutAlt", .events = {Down(kLeft)}, .ends_at = 0, .echo = kEchoedNul},
        WaitCase{.name = "ModifiersAndLocksAlone",
                 .events = {Down(kShift, 0, kShiftPressed), Down(kControl, 0, kLeftCtrlPressed),
                            Down(kAlt, 0, kLeftAltPressed), Down(kCapsLock), Down(kNumLock),
                            Down(kScrollLock), Down(kLeftShift), Down(kLeftCtrl), Down(kRightAlt),
                            Up(kAlt), Down(kA, u'A', kShiftPressed)},
                 .ends_at = 10,
                 .echo = "A"},
        WaitCase{.name = "ShiftWithACharacterCounts",
                 .events = {Down(kShift, u'x')},
                 .ends_at = 0,
                 .echo = "x"},
        WaitCase{
            .name = "CtrlLetterGivesItsControlCharacter",
            .events = {Down(kControl, 0, kLeftCtrlPressed), Down(kA, u'\x01', kLeftCtrlPressed)},
            .ends_at = 1,
            .echo = "\x01"},
        // Alt+0169 on the keypad: the digits are skipped, the character comes
        // with the release of Alt.
        WaitCase{
            .name = "AltKeypadCode",
            .events = {Down(kAlt, 0, kLeftAltPressed),
                       Down(kNumpad0, 0, kLeftAltPressed | kNumLockOn),
                       Up(kNumpad0, 0, kLeftAltPressed | kNumLockOn),
                       Down(kNumpad0 + 1, 0, kLeftAltPressed | kNumLockOn),
                       Down(kNumpad0 + 6, 0, kLeftAltPressed | kNumLockOn),
                       Down(kNumpad0 + 9, 0, kLeftAltPressed | kNumLockOn), Up(kAlt, u'\u00A9')},
            .ends_at = 6,
            .echo = "\xC2\xA9"},
        WaitCase{.name = "AltKeypadCodeWithNumLockOff",
                 .events = {Down(kInsert, 0, kLeftAltPressed), Down(kEnd, 0, kLeftAltPressed),
                            Down(kDown, 0, kLeftAltPressed), Down(kPageDown, 0, kLeftAltPressed),
                            Down(kLeft, 0, kLeftAltPressed), Down(kClear, 0, kLeftAltPressed),
                            Down(kRight, 0, kLeftAltPressed), Down(kHome, 0, kLeftAltPressed),
                            Down(kUp, 0, kLeftAltPressed), Down(kPageUp, 0, kLeftAltPressed),
                            Up(kAlt, u'z')},
                 .ends_at = 10,
                 .echo = "z"},
        WaitCase{
            {}, "RightAltHoldsToo", {Down(kNumpad5, 0, kRightAltPressed), Up(kAlt, u'q')}, 1, "q"},
        WaitCase{.name = "AltReleaseWithoutCharacterIsSkipped",
                 .events = {Up(kAlt), Down(kA, u'a')},
                 .ends_at = 1,
                 .echo = "a"},
        WaitCase{.name = "KeypadDigitWithoutAlt",
                 .events = {Down(kNumpad5, u'5', kNumLockOn)},
                 .ends_at = 0,
                 .echo = "5"},
        WaitCase{.name = "AltLetterEnds",
                 .events = {Down(kA, 0, kLeftAltPressed)},
                 .ends_at = 0,
                 .echo = kEchoedNul},
        WaitCase{.name = "AltFunctionKeyEnds",
                 .events = {Down(kF5, 0, kLeftAltPressed)},
                 .ends_at = 0,
                 .echo = kEchoedNul},
        WaitCase{.name = "ReleaseOfAnotherKeyWithCharacterIsSkipped",
                 .events = {Up(kA, u'a')},
                 .ends_at = -1,
                 .echo = ""},
        WaitCase{.name = "SurrogatePair",
                 .events = {Down(kA, u'\xD83C'), Up(kA), Down(kA, u'\xDFB5')},
                 .ends_at = 2,
                 .echo = "\xF0\x9F\x8E\xB5"},
        WaitCase{.name = "HighSurrogateThenOtherKey",
                 .events = {Down(kA, u'\xD83C'), Down(kA, u'b')},
                 .ends_at = 1,
                 .echo = kReplacement},
        WaitCase{.name = "LoneLowSurrogate",
                 .events = {Down(kA, u'\xDFB5')},
                 .ends_at = 0,
                 .echo = kReplacement}),
    test::CaseName());

// Giving up returns the replacement character and also forgets the stored half. The c that follows
// therefore counts as a fresh key and echoes as itself, whereas in the HighSurrogateThenOtherKey
// row the next key yields the replacement.
TEST(ConsoleKeyWait, GivesUpAnUnfinishedPair)
{
    ConsoleKeyWait wait;
    EXPECT_FALSE(wait.Feed(Down(kA, u'\xD83C')));
    EXPECT_TRUE(wait.AwaitsSecondHalf());
    EXPECT_EQ(wait.GiveUpSecondHalf(), kReplacement);
    EXPECT_FALSE(wait.AwaitsSecondHalf());
    EXPECT_EQ(wait.Feed(Down(kA, u'c')), "c");
}

}  // namespace
}  // namespace bankpack
