#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rules/path_rules.h"

namespace bankpack {
namespace {

TEST(ChangeExtension, KeepsDotsOfTheBaseNameAndIgnoresDotsInFolders)
{
    EXPECT_EQ(ChangeExtension("a.b.fsb", "bsb"), "a.b.bsb");
    EXPECT_EQ(ChangeExtension("noext", "bev"), "noext.bev");
    EXPECT_EQ(ChangeExtension("dir.d/noext", "bev"), "dir.d/noext.bev");
    EXPECT_EQ(ChangeExtension("dir.d\\noext", "bev"), "dir.d\\noext.bev");
}

// A name is shown as one visible piece of one line: no control character
// of any kind reaches the console as it is, and nothing else is touched.
TEST(ShownName, EscapesEveryControlAndNothingElse)
{
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"music.bsb", "music.bsb"},
        {"Музыка.bsb", "Музыка.bsb"},
        {"banks\\music.bsb", "banks\\music.bsb"},
        {"a\r\nSUCCESS: x.bsb", "a\\r\\nSUCCESS: x.bsb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"esc\x1b[2Jx", "esc\\x1B[2Jx"},
        {"del\x7f", "del\\x7F"},
        {"next\xc2\x85line", "next\\u0085line"},  // NEL, a C1 control
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009B2J"},                  // CSI, a C1 control
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // not a control
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
        {"dash\xe2\x80\x94", "dash\xe2\x80\x94"},  // an em dash stays
        {"cut\xc2", "cut\xc2"},                    // a cut sequence stays as it is
    };
    for (const auto& c : cases) EXPECT_EQ(ShownName(c.name), c.shown) << c.name;
}

TEST(CouldNameAFile, RefusesWhatNamesNoFile)
{
    EXPECT_TRUE(CouldNameAFile("music.fsb"));
    EXPECT_TRUE(CouldNameAFile(" music.fsb "));
    EXPECT_TRUE(CouldNameAFile("banks/music.fsb"));
    EXPECT_FALSE(CouldNameAFile(""));
    EXPECT_FALSE(CouldNameAFile("   "));
    EXPECT_FALSE(CouldNameAFile(std::string("music.fsb\0x", 11)));
    EXPECT_FALSE(CouldNameAFile("music.fsb/"));
    EXPECT_FALSE(CouldNameAFile("music.fsb\\"));
}

TEST(NameLength, CountsBytesOrUtf16Units)
{
    const std::string name = "б\xF0\x9F\x8E\xB5x";  // 2-byte, 4-byte and 1-byte characters
    EXPECT_EQ(NameLength(name, NameUnits::Bytes), 7u);
    EXPECT_EQ(NameLength(name, NameUnits::Utf16), 4u);  // the 4-byte one is a surrogate pair
}

TEST(TempNameFor, HidesBesideThePackageAndNeverEndsLikeOne)
{
    EXPECT_EQ(TempNameFor("music.bsb", "AbCd1234EfGh", NameUnits::Bytes),
              ".music.bsb.bankpack-AbCd1234EfGh.tmp");
    EXPECT_EQ(TempNameFor(".bev", "AbCd1234EfGh", NameUnits::Utf16),
              "..bev.bankpack-AbCd1234EfGh.tmp");
}

TEST(TempNameFor, StaysWithinTheFolderLimit)
{
    // 228 units + 27 added = 255: the longest name that still keeps the package's.
    const std::string tag = "123456789012";
    const std::string fits(228, 'n');
    EXPECT_EQ(TempNameFor(fits, tag, NameUnits::Bytes), "." + fits + ".bankpack-" + tag + ".tmp");
    const std::string too_long(229, 'n');
    EXPECT_EQ(TempNameFor(too_long, tag, NameUnits::Bytes), ".bankpack-" + tag + ".tmp");
    // 114 Cyrillic letters: 228 bytes but 114 UTF-16 units.
    std::string cyrillic;
    for (int i = 0; i < 114; ++i) cyrillic += "б";
    EXPECT_EQ(TempNameFor(cyrillic + "nnnnnnnn", tag, NameUnits::Utf16),
              "." + cyrillic + "nnnnnnnn.bankpack-" + tag + ".tmp");
    EXPECT_EQ(TempNameFor(cyrillic + "n", tag, NameUnits::Bytes), ".bankpack-" + tag + ".tmp");
}

// Only a name that no person writes by accident is taken for a run's own:
// a later run removes such a file when no run holds it.
TEST(IsTempNameFor, KnowsThePackagesOwnTemporaryNamesOnly)
{
    const std::string too_long(229, 'n');
    struct Case {
        std::string candidate;
        std::string name;
        bool temporary;
    };
    const Case cases[] = {
        {".music.bsb.bankpack-AbCd1234EfGh.tmp", "music.bsb", true},
        {TempNameFor("music.bsb", RandomTag(), NameUnits::Bytes), "music.bsb", true},
        {".bankpack-123456789012.tmp", too_long, true},
        // Another package's, another form of tag, or no temporary name at all.
        {".music.bev.bankpack-AbCd1234EfGh.tmp", "music.bsb", false},
        {".music.bsb.bankpack-AbCd1234EfG.tmp", "music.bsb", false},
        {".music.bsb.bankpack-AbCd-234EfGh.tmp", "music.bsb", false},
        {".bankpack-123456789012.tmp", "music.bsb", false},
        {"music.bsb", "music.bsb", false},
        {".tmp", "music.bsb", false},
        // Names a person or another program gives a hidden copy.
        {".music.bsb.20240101.tmp", "music.bsb", false},
        {".music.bsb.AbCdEfGh.tmp", "music.bsb", false},
        {".music.bsb.AbCd1234EfGh.tmp", "music.bsb", false},
        {".music.bsb.bankpack.AbCd1234EfGh.tmp", "music.bsb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTempNameFor(c.candidate, c.name, NameUnits::Bytes), c.temporary) << c.candidate;
}

// The name a finished file takes to trade names with the earlier one says
// which two files they are, and is read back only in the exact form given.
TEST(ExchangeNameFor, NamesTheTwoFilesAndIsNoPlainTemporaryName)
{
    const std::string too_long(240, 'n');
    EXPECT_EQ(ExchangeNameFor("music.bsb", {0xa1, 0xb2}, NameUnits::Bytes),
              ".music.bsb.bankpack-swap-a1-b2.tmp");
    EXPECT_EQ(ExchangeNameFor(too_long, {0xa1, 0xb2}, NameUnits::Bytes),
              ".bankpack-swap-a1-b2.tmp");
    const std::string largest =
        ExchangeNameFor("music.bsb", {~std::uint64_t{0}, ~std::uint64_t{0}}, NameUnits::Bytes);
    EXPECT_EQ(largest, ".music.bsb.bankpack-swap-ffffffffffffffff-ffffffffffffffff.tmp");
    struct Case {
        std::string candidate;
        std::string name;
        std::optional<ExchangePair> pair;
    };
    const Case cases[] = {
        {".music.bsb.bankpack-swap-a1-b2.tmp", "music.bsb", ExchangePair{0xa1, 0xb2}},
        {largest, "music.bsb", ExchangePair{~std::uint64_t{0}, ~std::uint64_t{0}}},
        {".bankpack-swap-a1-b2.tmp", too_long, ExchangePair{0xa1, 0xb2}},
        // Another file's, another form of the numbers, or none.
        {".music.bev.bankpack-swap-a1-b2.tmp", "music.bsb", std::nullopt},
        {".bankpack-swap-a1-b2.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-A1-b2.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-0a1-b2.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-a1b2.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-a1--b2.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap--b2.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-a1-.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-a1-b2-c3.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-1ffffffffffffffff-b2.tmp", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-swap-a1-b2", "music.bsb", std::nullopt},
        {".music.bsb.bankpack-AbCd1234EfGh.tmp", "music.bsb", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExchangeNameOf(c.candidate, c.name, NameUnits::Bytes), c.pair) << c.candidate;
    // The plain clean-up never takes one for its own.
    EXPECT_FALSE(
        IsTempNameFor(".music.bsb.bankpack-swap-a1-b2.tmp", "music.bsb", NameUnits::Bytes));
    EXPECT_FALSE(IsTempNameFor(largest, "music.bsb", NameUnits::Bytes));
    EXPECT_FALSE(IsTempNameFor(
        ExchangeNameFor("music.bsb", {0x123456789ab, 0x123456789ab}, NameUnits::Bytes), "music.bsb",
        NameUnits::Bytes));
}

TEST(RandomTag, TwelveLettersOrDigitsThatDiffer)
{
    std::set<std::string> tags;
    for (int i = 0; i < 20; ++i) {
        const std::string tag = RandomTag();
        ASSERT_EQ(tag.size(), 12u);
        EXPECT_EQ(
            tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
        tags.insert(tag);
    }
    EXPECT_EQ(tags.size(), 20u);
}

}  // namespace
}  // namespace bankpack
