#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_console_keys.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::NamedCase;

using namespace console_key;

constexpr std::uint16_t kA = 0x41;
constexpr std::uint16_t kEnter = 0x0D;
constexpr std::uint16_t kF5 = 0x74;
constexpr std::uint16_t kLeftCtrl = 0xA2;
constexpr std::uint16_t kNumpad5 = 0x65;
constexpr std::uint32_t kLeftCtrlPressed = 0x0008;
constexpr std::uint32_t kShiftPressed = 0x0010;
constexpr std::uint32_t kNumLockOn = 0x0020;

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
    ConsoleKeyWait wait;
    int ended = -1;
    std::string echo;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        if (auto result = wait.Feed(c.events[i])) {
            ended = static_cast<int>(i);
            echo = *result;
            break;
        }
    }
    EXPECT_EQ(ended, c.ends_at);
    EXPECT_EQ(echo, c.echo);
}

const std::string kNul(1, '\0');
const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleKeys,
    ::testing::Values(
        WaitCase{{}, "Letter", {Down(kA, u'a')}, 0, "a"},
        WaitCase{{}, "ReleaseOfAKeyHeldBeforeTheWait", {Up(kEnter, u'\r'), Down(kA, u'a')}, 1, "a"},
        WaitCase{{}, "Enter", {Down(kEnter, u'\r')}, 0, "\r"},
        WaitCase{{}, "Cyrillic", {Down(kA, u'\u042F')}, 0, "\xD0\xAF"},
        WaitCase{{}, "ThreeByteCharacter", {Down(kA, u'\u20AC')}, 0, "\xE2\x82\xAC"},
        WaitCase{{}, "FunctionKeyHasNoCharacter", {Down(kF5)}, 0, kNul},
        WaitCase{{}, "ArrowWithoutAlt", {Down(kLeft)}, 0, kNul},
        WaitCase{{},
                 "ModifiersAndLocksAlone",
                 {Down(kShift, 0, kShiftPressed), Down(kControl, 0, kLeftCtrlPressed),
                  Down(kAlt, 0, kLeftAltPressed), Down(kCapsLock), Down(kNumLock),
                  Down(kScrollLock), Down(kLeftShift), Down(kLeftCtrl), Down(kRightAlt), Up(kAlt),
                  Down(kA, u'A', kShiftPressed)},
                 10,
                 "A"},
        WaitCase{{}, "ShiftWithACharacterCounts", {Down(kShift, u'x')}, 0, "x"},
        WaitCase{{},
                 "CtrlLetterGivesItsControlCharacter",
                 {Down(kControl, 0, kLeftCtrlPressed), Down(kA, u'\x01', kLeftCtrlPressed)},
                 1,
                 "\x01"},
        // Alt+0169 on the keypad: the digits are skipped, the character comes
        // with the release of Alt.
        WaitCase{{},
                 "AltKeypadCode",
                 {Down(kAlt, 0, kLeftAltPressed), Down(kNumpad0, 0, kLeftAltPressed | kNumLockOn),
                  Up(kNumpad0, 0, kLeftAltPressed | kNumLockOn),
                  Down(kNumpad0 + 1, 0, kLeftAltPressed | kNumLockOn),
                  Down(kNumpad0 + 6, 0, kLeftAltPressed | kNumLockOn),
                  Down(kNumpad0 + 9, 0, kLeftAltPressed | kNumLockOn), Up(kAlt, u'\u00A9')},
                 6,
                 "\xC2\xA9"},
        WaitCase{{},
                 "AltKeypadCodeWithNumLockOff",
                 {Down(kInsert, 0, kLeftAltPressed), Down(kEnd, 0, kLeftAltPressed),
                  Down(kDown, 0, kLeftAltPressed), Down(kPageDown, 0, kLeftAltPressed),
                  Down(kLeft, 0, kLeftAltPressed), Down(kClear, 0, kLeftAltPressed),
                  Down(kRight, 0, kLeftAltPressed), Down(kHome, 0, kLeftAltPressed),
                  Down(kUp, 0, kLeftAltPressed), Down(kPageUp, 0, kLeftAltPressed), Up(kAlt, u'z')},
                 10,
                 "z"},
        WaitCase{
            {}, "RightAltHoldsToo", {Down(kNumpad5, 0, kRightAltPressed), Up(kAlt, u'q')}, 1, "q"},
        WaitCase{{}, "AltReleaseWithoutCharacterIsSkipped", {Up(kAlt), Down(kA, u'a')}, 1, "a"},
        WaitCase{{}, "KeypadDigitWithoutAlt", {Down(kNumpad5, u'5', kNumLockOn)}, 0, "5"},
        WaitCase{{}, "AltLetterEnds", {Down(kA, 0, kLeftAltPressed)}, 0, kNul},
        WaitCase{{}, "AltFunctionKeyEnds", {Down(kF5, 0, kLeftAltPressed)}, 0, kNul},
        WaitCase{{}, "ReleaseOfAnotherKeyWithCharacterIsSkipped", {Up(kA, u'a')}, -1, ""},
        WaitCase{{},
                 "SurrogatePair",
                 {Down(kA, u'\xD83C'), Up(kA), Down(kA, u'\xDFB5')},
                 2,
                 "\xF0\x9F\x8E\xB5"},
        WaitCase{{},
                 "HighSurrogateThenOtherKey",
                 {Down(kA, u'\xD83C'), Down(kA, u'b')},
                 1,
                 kReplacement},
        WaitCase{{}, "LoneLowSurrogate", {Down(kA, u'\xDFB5')}, 0, kReplacement}),
    test::CaseName());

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
