#include <gtest/gtest.h>

#include <set>
#include <string>

#include "path_rules.h"

namespace bankpack {
namespace {

TEST(ChangeExtension, KeepsDotsOfTheBaseNameAndIgnoresDotsInFolders)
{
    EXPECT_EQ(ChangeExtension("a.b.fsb", "bsb"), "a.b.bsb");
    EXPECT_EQ(ChangeExtension("noext", "bev"), "noext.bev");
    EXPECT_EQ(ChangeExtension("dir.d/noext", "bev"), "dir.d/noext.bev");
    EXPECT_EQ(ChangeExtension("dir.d\\noext", "bev"), "dir.d\\noext.bev");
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
    EXPECT_EQ(TempNameFor("music.bsb", "AbCd1234", NameUnits::Bytes), ".music.bsb.AbCd1234.tmp");
    EXPECT_EQ(TempNameFor(".bev", "AbCd1234", NameUnits::Utf16), "..bev.AbCd1234.tmp");
}

TEST(TempNameFor, StaysWithinTheFolderLimit)
{
    // 241 units + 14 added = 255: the longest name that still keeps the package's.
    const std::string fits(241, 'n');
    EXPECT_EQ(TempNameFor(fits, "12345678", NameUnits::Bytes), "." + fits + ".12345678.tmp");
    const std::string too_long(242, 'n');
    EXPECT_EQ(TempNameFor(too_long, "12345678", NameUnits::Bytes), ".bankpack.12345678.tmp");
    // 120 Cyrillic letters: 240 bytes but 120 UTF-16 units.
    std::string cyrillic;
    for (int i = 0; i < 120; ++i) cyrillic += "б";
    EXPECT_EQ(TempNameFor(cyrillic, "12345678", NameUnits::Utf16),
              "." + cyrillic + ".12345678.tmp");
    EXPECT_EQ(TempNameFor(cyrillic + "nn", "12345678", NameUnits::Bytes), ".bankpack.12345678.tmp");
}

TEST(IsTempNameFor, KnowsThePackagesOwnTemporaryNamesOnly)
{
    EXPECT_TRUE(IsTempNameFor(".music.bsb.AbCd1234.tmp", "music.bsb", NameUnits::Bytes));
    EXPECT_TRUE(IsTempNameFor(TempNameFor("music.bsb", RandomTag(), NameUnits::Bytes), "music.bsb",
                              NameUnits::Bytes));
    // Another package's, another form of tag, or no temporary name at all.
    EXPECT_FALSE(IsTempNameFor(".music.bev.AbCd1234.tmp", "music.bsb", NameUnits::Bytes));
    EXPECT_FALSE(IsTempNameFor(".music.bsb.AbCd123.tmp", "music.bsb", NameUnits::Bytes));
    EXPECT_FALSE(IsTempNameFor(".music.bsb.AbCd-234.tmp", "music.bsb", NameUnits::Bytes));
    EXPECT_FALSE(IsTempNameFor("music.bsb", "music.bsb", NameUnits::Bytes));
    EXPECT_FALSE(IsTempNameFor(".tmp", "music.bsb", NameUnits::Bytes));
    // A name too long for its own form shares the short one.
    const std::string too_long(242, 'n');
    EXPECT_TRUE(IsTempNameFor(".bankpack.12345678.tmp", too_long, NameUnits::Bytes));
    EXPECT_FALSE(IsTempNameFor(".bankpack.12345678.tmp", "music.bsb", NameUnits::Bytes));
}

TEST(RandomTag, EightLettersOrDigitsThatDiffer)
{
    std::set<std::string> tags;
    for (int i = 0; i < 20; ++i) {
        const std::string tag = RandomTag();
        ASSERT_EQ(tag.size(), 8u);
        EXPECT_EQ(
            tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
        tags.insert(tag);
    }
    EXPECT_GT(tags.size(), 15u);
}

}  // namespace
}  // namespace bankpack
