// The recipes the docs give for automation, run as a build step runs them:
// examples/Makefile started from a terminal, in parallel, which must pack
// every pair into dist/ without waiting for a key, and then only what
// changed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/oracle.h"
#include "support/terminal.h"

namespace bankpack::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMake = "/usr/bin/make";

// A folder laid out as examples/ is: its Makefile and bank pairs.
struct ExampleFolder : TempDir {
    std::map<std::string, Bytes> banks;
    ExampleFolder()
    {
        fs::copy_file(fs::path(BANKPACK_EXAMPLES) / "Makefile", *this / "Makefile");
        Pair("demo", ReadFile(fs::path(BANKPACK_EXAMPLES) / "demo.fsb"));
        Pair("music", RandomBytes(300'000, 4));
        Pair("voice", PcmBytes(200'000));
    }
    void Pair(const std::string& base, Bytes fsb)
    {
        WriteFile(*this / (base + ".fsb"), fsb);
        WriteFile(*this / (base + ".fev"), TextBytes("events of " + base));
        banks[base] = std::move(fsb);
    }
    void ExpectPackaged() const
    {
        std::set<std::string> expected;
        for (const auto& [base, fsb] : banks) {
            expected.insert(base + ".bsb");
            expected.insert(base + ".bev");
            EXPECT_TRUE(
                IsPackage(ReadFile(*this / "dist" / (base + ".bsb")), SoundBankPackage(fsb)))
                << base;
            EXPECT_TRUE(IsPackage(ReadFile(*this / "dist" / (base + ".bev")),
                                  EventPackage(TextBytes("events of " + base), fsb)))
                << base;
        }
        EXPECT_EQ(NamesIn(*this / "dist"), expected) << "links to the banks were left in dist/";
    }
    std::map<std::string, fs::file_time_type> Times() const
    {
        std::map<std::string, fs::file_time_type> times;
        for (const auto& entry : fs::directory_iterator(*this / "dist"))
            times[entry.path().filename().string()] = entry.last_write_time();
        return times;
    }
};

TerminalRun Make(const TempDir& dir, std::vector<std::string> targets = {})
{
    std::vector<std::string> args = {"-j2", std::string("BANKPACK=") + BANKPACK_EXE,
                                     std::string("BANKUNPACK=") + BANKUNPACK_EXE};
    args.insert(args.end(), targets.begin(), targets.end());
    // On a terminal, as from a person's shell: bankpack would wait there
    // for a key after every pair, and the run time out.
    return RunInTerminal(dir, args, "", {}, Job::Foreground, kMake);
}

TEST(ExamplesMakefile, PacksEveryPairInParallelWithoutWaitingThenOnlyWhatChanged)
{
    if (!fs::exists(kMake)) GTEST_SKIP() << "make is not installed";
    ExampleFolder folder;

    const TerminalRun first = Make(folder);
    ASSERT_EQ(first.exit_code, 0) << first.out;
    folder.ExpectPackaged();

    // Nothing changed: nothing packed again.
    const auto before = folder.Times();
    const TerminalRun again = Make(folder);
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(folder.Times(), before);
    EXPECT_EQ(again.out.find("SUCCESS"), std::string::npos) << again.out;

    // One bank changed since its packages were made: only its pair again.
    // The banks older than the packages, as at a build long ago.
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), now - std::chrono::seconds(20));
    for (const auto& entry : fs::directory_iterator(folder / "dist"))
        fs::last_write_time(entry.path(), now - std::chrono::seconds(10));
    const auto aged = folder.Times();
    folder.Pair("voice", PcmBytes(250'000));
    const TerminalRun changed = Make(folder);
    EXPECT_EQ(changed.exit_code, 0) << changed.out;
    folder.ExpectPackaged();
    for (const auto& [name, time] : folder.Times())
        EXPECT_EQ(time == aged.at(name), !name.starts_with("voice.")) << name;

    // And the packages check as pairs, quietly.
    const TerminalRun check = Make(folder, {"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;
}

// A pair that cannot be packed stops the build, and leaves no link behind.
TEST(ExamplesMakefile, StopsAtAPairThatDoesNotPack)
{
    if (!fs::exists(kMake)) GTEST_SKIP() << "make is not installed";
    ExampleFolder folder;
    fs::create_directories(folder / "dist" / "music.bev");  // a folder where a package goes

    const TerminalRun run = Make(folder, {"-k"});

    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.out.find("Unhandled Exception: AccessDenied"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_directory(folder / "dist" / "music.bev"));
    EXPECT_FALSE(fs::exists(folder / "dist" / "music.bsb"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "dist" / "music.fsb")))
        << "the link to the bank was left";
}

}  // namespace
}  // namespace bankpack::test
