// bankunpack's pure command-line and naming rules.

#include "bankunpack/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/named_case.h"

namespace bankpack::test {
namespace {

TEST(UnpackCommandLine, OptionsStandAnywhereAndFilesKeepTheirOrder)
{
    const UnpackCommand command =
        ParseUnpackCommand({"b.bev", "--force", "a.BSB", "--check", "--", "--check.bsb", "-.bev"});
    EXPECT_EQ(command.action, UnpackAction::Unpack);
    EXPECT_TRUE(command.check_only);
    EXPECT_TRUE(command.force);
    EXPECT_EQ(command.files, (std::vector<std::string>{"b.bev", "a.BSB", "--check.bsb", "-.bev"}));
}

TEST(UnpackCommandLine, NoOptionMeansUnpackAndRefuse)
{
    const UnpackCommand command = ParseUnpackCommand({"a.bsb"});
    EXPECT_FALSE(command.check_only);
    EXPECT_FALSE(command.force);
}

// What a package's path gives: its kind, its source beside it, its partner.
struct Naming : NamedCase {
    std::string name;
    std::string path;
    std::optional<PackageKind> kind;
    std::string source;
    std::string partner;
};

class Namings : public ::testing::TestWithParam<Naming> {};

TEST_P(Namings, FollowTheExtension)
{
    const Naming& c = GetParam();
    EXPECT_EQ(PackageKindOf(c.path), c.kind);
    if (!c.kind) return;
    EXPECT_EQ(SourcePathFor(c.path, *c.kind), c.source);
    EXPECT_EQ(PartnerPathFor(c.path, *c.kind), c.partner);
}

constexpr auto kBank = PackageKind::SoundBank;
constexpr auto kEvents = PackageKind::Events;

INSTANTIATE_TEST_SUITE_P(
    Table, Namings,
    ::testing::Values(
        Naming{.name = "SoundBank",
               .path = "music.bsb",
               .kind = kBank,
               .source = "music.fsb",
               .partner = "music.bev"},
        Naming{.name = "Events",
               .path = "music.bev",
               .kind = kEvents,
               .source = "music.fev",
               .partner = "music.bsb"},
        Naming{.name = "UpperCase",
               .path = "dir/MUSIC.BSB",
               .kind = kBank,
               .source = "dir/MUSIC.fsb",
               .partner = "dir/MUSIC.bev"},
        Naming{.name = "MixedCase",
               .path = "Music.bEv",
               .kind = kEvents,
               .source = "Music.fev",
               .partner = "Music.bsb"},
        Naming{.name = "BackslashFolder",
               .path = "a.b\\music.bev",
               .kind = kEvents,
               .source = "a.b\\music.fev",
               .partner = "a.b\\music.bsb"},
        Naming{.name = "DriveLetter",
               .path = "C:music.bsb",
               .kind = kBank,
               .source = "C:music.fsb",
               .partner = "C:music.bev"},
        Naming{.name = "TwoExtensions",
               .path = "x.bev.bsb",
               .kind = kBank,
               .source = "x.bev.fsb",
               .partner = "x.bev.bev"},
        Naming{
            .name = "DotOnly", .path = ".bsb", .kind = kBank, .source = ".fsb", .partner = ".bev"},
        Naming{.name = "Source", .path = "music.fsb"},
        Naming{.name = "LongerExtension", .path = "music.bsbx"},
        Naming{.name = "ExtensionOfAFolder", .path = "dir.bsb/music"},
        Naming{.name = "NoExtension", .path = "bsb"}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
