#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/texts.h"
#include "windows/runner.h"

// bankunpack.exe end to end: packages made by bankpack.exe (or by zlib),
// the banks it gives back, its lines, statuses and reports.

namespace bankpack::test {
namespace {

class Unpack : public EndToEnd {
protected:
    // Packs the pair `base` with bankpack.exe and takes its sources away.
    void PackAndRemoveSources(const std::string& base)
    {
        MakePair(base);
        ASSERT_EQ(RunProgram(folder_, {base + ".fsb"}).status, 0u);
        ASSERT_TRUE(DeleteFileW(At(base + ".fsb").c_str()));
        ASSERT_TRUE(DeleteFileW(At(base + ".fev").c_str()));
    }

    RunResult Run(const std::vector<std::string>& args)
    {
        return RunProgram(folder_, args, nullptr, L"bankunpack.exe");
    }
};

TEST_F(Unpack, GivesBackACyrillicPairNamedInUpperCase)
{
    const std::string base = "\xD0\xB1\xD0\xB0\xD0\xBD\xD0\xBA";  // "банк"
    PackAndRemoveSources(base);

    const RunResult run = Run({base + ".BSB", base + ".bev"});

    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out, Unpacked(base + ".BSB", base + ".fsb") +
                           Unpacked(base + ".bev", base + ".fev") +
                           PairTogether(base + ".BSB", base + ".bev"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(At(base + ".fsb")), fsb_);
    EXPECT_EQ(ReadBytes(At(base + ".fev")), fev_);
    EXPECT_EQ(Entries(),
              (std::set<std::string>{base + ".bsb", base + ".bev", base + ".fsb", base + ".fev"}));
}

// A pair is the files it is: its packages named in two cases, as Windows'
// names allow, give one pair line, and neither is read twice.
TEST_F(Unpack, APairNamedInTwoCasesIsOnePair)
{
    PackAndRemoveSources("bank");

    const RunResult run = Run({"--check", "Bank.bsb", "bank.BEV"});

    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out,
              Checked("Bank.bsb") + Checked("bank.BEV") + PairTogether("Bank.bsb", "bank.BEV"));
}

// Nothing can take a folder's place: a line says so, and the run goes on
// with the next package.
TEST_F(Unpack, AFolderAtTheBanksNameIsRefusedAndTheRunGoesOn)
{
    PackAndRemoveSources("bank");
    ASSERT_TRUE(CreateDirectoryW(At("bank.fsb").c_str(), nullptr));

    const RunResult run = Run({"--force", "bank.bsb", "bank.bev"});

    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.out, SourceNotAFile("bank.fsb") + Unpacked("bank.bev", "bank.fev") +
                           PairTogether("bank.bsb", "bank.bev"));
    EXPECT_TRUE(fs::is_directory(At("bank.fsb")));
    EXPECT_EQ(ReadBytes(At("bank.fev")), fev_);
}

// A package dropped on the program arrives as its full path while the
// current folder is elsewhere: the bank goes beside the package.
TEST_F(Unpack, ADroppedPackageIsUnpackedBesideIt)
{
    PackAndRemoveSources("bank");
    ASSERT_TRUE(CreateDirectoryW(At("elsewhere").c_str(), nullptr));
    const std::string bsb = FullPathOf("bank.bsb");

    const RunResult run = RunProgram(At("elsewhere"), {bsb}, nullptr, L"bankunpack.exe");

    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out,
              Unpacked(bsb, FullPathOf("bank.fsb")) + PairTogether(bsb, FullPathOf("bank.bev")));
    EXPECT_EQ(ReadBytes(At("bank.fsb")), fsb_);
    EXPECT_FALSE(fs::exists(At("bank.fev"))) << "the partner is only read";
    EXPECT_TRUE(fs::is_empty(At("elsewhere")));
}

TEST_F(Unpack, RefusesAnEarlierBankAndReplacesItWithForce)
{
    PackAndRemoveSources("bank");
    const Bytes earlier = MakeBytes(4'000'000, 5);  // longer than the bank
    WriteBytes(At("bank.fsb"), earlier);

    const RunResult refused = Run({"bank.bsb"});
    EXPECT_EQ(refused.status, 2u);
    EXPECT_EQ(refused.out, Refused("bank.fsb") + PairTogether("bank.bsb", "bank.bev"));
    EXPECT_EQ(ReadBytes(At("bank.fsb")), earlier);

    const RunResult forced = Run({"--force", "bank.bsb"});
    EXPECT_EQ(forced.status, 0u);
    EXPECT_EQ(ReadBytes(At("bank.fsb")), fsb_);
    for (const std::string& name : Entries()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// No output is ever an input: a bank's name that is a hard link of its
// package is refused, --force or not.
TEST_F(Unpack, ASourceThatIsItsPackageIsRefused)
{
    PackAndRemoveSources("bank");
    const Bytes package = ReadBytes(At("bank.bsb")).value_or(Bytes{});
    ASSERT_TRUE(CreateHardLinkW(At("bank.fsb").c_str(), At("bank.bsb").c_str(), nullptr));

    const RunResult run = Run({"--force", "bank.bsb"});

    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.out,
              SourceIsAPackage("bank.fsb", "bank.bsb") + PairTogether("bank.bsb", "bank.bev"));
    EXPECT_EQ(ReadBytes(At("bank.bsb")), package);
}

// A link at the bank's name is replaced by the bank with --force; the file
// it leads to is never written.
TEST_F(Unpack, ALinkAtTheSourceIsReplacedNotWrittenThrough)
{
    PackAndRemoveSources("bank");
    const Bytes mine = MakeBytes(1000, 8);
    WriteBytes(At("mine.txt"), mine);
    // Some systems answer yes and make nothing (Wine 8).
    if (!CreateSymbolicLinkW(At("bank.fsb").c_str(), At("mine.txt").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(At("bank.fsb").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system makes no symbolic links for this user";

    const RunResult refused = Run({"bank.bsb"});
    const RunResult forced = Run({"--force", "bank.bsb"});

    EXPECT_EQ(refused.status, 2u) << refused.err;
    EXPECT_EQ(refused.out, Refused("bank.fsb") + PairTogether("bank.bsb", "bank.bev"));
    EXPECT_EQ(forced.status, 0u) << forced.err;
    EXPECT_EQ(ReadBytes(At("mine.txt")), mine) << "written through the link";
    EXPECT_FALSE(fs::is_symlink(At("bank.fsb")));
    EXPECT_EQ(ReadBytes(At("bank.fsb")), fsb_);
}

TEST_F(Unpack, ADamagedPackageWritesNothing)
{
    Bytes package = Compress(SoundBankPackage(fsb_));
    package.resize(package.size() - 3);
    WriteBytes(At("bank.bsb"), package);

    const RunResult run = Run({"bank.bsb"});

    EXPECT_EQ(run.status, 4u);
    EXPECT_EQ(run.out, Damaged("bank.bsb", kTruncated) + Lone("bank.bsb"));
    EXPECT_EQ(Entries(), std::set<std::string>{"bank.bsb"});
}

// cmd hands a program its arguments as they were typed: bankunpack.exe
// expands `*` and `?` itself, as Windows tools do, case ignored, the
// matches in name order; a pattern that matches nothing stays as it was.
TEST_F(Unpack, ExpandsWildcardsAsWindowsToolsDo)
{
    PackAndRemoveSources("bank");
    PackAndRemoveSources("Ambient");
    MakePair("notes");  // banks, not packages: no pattern below takes them

    const RunResult run = Run({"--check", "*.BSB", "?ank.bev", "ambient.b?v", "none*.bsb"});

    EXPECT_EQ(run.status, 3u) << run.err;
    EXPECT_EQ(run.out, Checked("Ambient.bsb") + Checked("bank.bsb") + Checked("bank.bev") +
                           Checked("Ambient.bev") + Missing("none*.bsb") +
                           PairTogether("Ambient.bsb", "Ambient.bev") +
                           PairTogether("bank.bsb", "bank.bev"));
    EXPECT_EQ(run.err, "");
}

// The folder part stays as it was typed; with --recursive a pattern may
// take folders too.
TEST_F(Unpack, ExpandsAWildcardInAFolderAndSearchesTheFoldersItTakes)
{
    ASSERT_TRUE(CreateDirectoryW(At("sub").c_str(), nullptr));
    PackAndRemoveSources("bank");
    ASSERT_TRUE(MoveFileW(At("bank.bsb").c_str(), At("sub\\bank.bsb").c_str()));
    ASSERT_TRUE(MoveFileW(At("bank.bev").c_str(), At("sub\\bank.bev").c_str()));

    const RunResult listed = Run({"-t", "sub\\*.b?v", "sub/*.bsb"});
    EXPECT_EQ(listed.status, 0u) << listed.err;
    EXPECT_EQ(listed.out, Checked("sub\\bank.bev") + Checked("sub/bank.bsb") +
                              PairTogether("sub/bank.bsb", "sub\\bank.bev"));

    const RunResult searched = Run({"-rtq", "s*"});
    EXPECT_EQ(searched.status, 0u) << searched.err;
    EXPECT_EQ(searched.out, "");
}

// Another program holds the bank open: the run fails before writing, and the
// earlier bank keeps its contents.
TEST_F(Unpack, ABankOpenInAnotherProgramIsNotReplaced)
{
    PackAndRemoveSources("bank");
    const Bytes earlier = MakeBytes(1000, 6);
    WriteBytes(At("bank.fsb"), earlier);
    const HANDLE held = CreateFileW(At("bank.fsb").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const RunResult run = Run({"--force", "bank.bsb", "bank.bev"});
    CloseHandle(held);

    // Refused before any work with a line of its own; the next package is
    // unpacked.
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.out, SourceInUse("bank.fsb") + Unpacked("bank.bev", "bank.fev") +
                           PairTogether("bank.bsb", "bank.bev"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(At("bank.fsb")), earlier);
    EXPECT_EQ(Entries(), (std::set<std::string>{"bank.bsb", "bank.bev", "bank.fsb", "bank.fev"}));
}

}  // namespace
}  // namespace bankpack::test
