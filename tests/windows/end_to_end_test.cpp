#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/named_case.h"
#include "support/oracle.h"
#include "support/texts.h"
#include "windows/runner.h"

// bankpack.exe end to end: the packages it leaves, checked with zlib's own
// inflater, its outcome lines, reports and statuses.

namespace bankpack::test {
namespace {

TEST_F(EndToEnd, PacksThePair)
{
    MakePair("bank");
    const RunResult run = RunProgram(folder_, {"bank.fsb"});
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.out, kSuccess);
    EXPECT_EQ(run.err, "");
    ExpectPackages("bank");
    EXPECT_EQ(Entries(), (std::set<std::string>{"bank.fsb", "bank.fev", "bank.bsb", "bank.bev"}));
}

// bankpack.exe keeps its one-argument rule: a pattern is no file, and it
// expands nothing.
TEST_F(EndToEnd, AWildcardIsNoBankToBankpack)
{
    MakePair("bank");
    const RunResult run = RunProgram(folder_, {"*.fsb"});
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(Entries(), (std::set<std::string>{"bank.fsb", "bank.fev"}));
}

// One bank per run: of several dropped at once, only the first is packed,
// and the run says SUCCESS; the way README.txt gives to pack a folder is a
// `for` loop in cmd, with <NUL so that no run waits for a key. Run as
// README.txt spells it, bankpack.exe in the folder of the banks.
TEST_F(EndToEnd, OneBankPerDropAndTheReadmesLoopPacksAFolder)
{
    for (const char* base : {"one", "two", "three"}) MakePair(base);

    const RunResult dropped = RunProgram(folder_, {"one.fsb", "two.fsb", "three.fsb"});
    EXPECT_EQ(dropped.status, 0u);
    EXPECT_EQ(dropped.out, kSuccess);
    ExpectPackages("one");
    EXPECT_FALSE(ReadBytes(At("two.bsb")));

    ASSERT_TRUE(CopyFileW(ProgramPath(L"bankpack.exe").c_str(), At("bankpack.exe").c_str(), TRUE));
    const std::string loop = ReadmeLine("for %f in (*.fsb) do bankpack.exe");
    ASSERT_FALSE(loop.empty()) << "README.txt gives no loop";
    const RunResult looped = RunCommandLine(folder_, L"cmd.exe /c " + Wide(loop));
    EXPECT_EQ(looped.status, 0u) << looped.out << looped.err;
    EXPECT_EQ(looped.err, "");
    for (const char* base : {"one", "two", "three"}) ExpectPackages(base);
    std::size_t successes = 0;
    for (std::size_t at = 0; (at = looped.out.find(kSuccess, at)) != std::string::npos; ++at)
        ++successes;
    EXPECT_EQ(successes, 3u) << looped.out;
}

TEST_F(EndToEnd, PacksAPairWithACyrillicNameNamedByItsEvents)
{
    const std::string base = "\xD0\xB1\xD0\xB0\xD0\xBD\xD0\xBA";  // "банк"
    MakePair(base);
    const RunResult run = RunProgram(folder_, {base + ".FEV"});
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.out, kSuccess);
    ExpectPackages(base);
    EXPECT_EQ(Entries(),
              (std::set<std::string>{base + ".fsb", base + ".fev", base + ".bsb", base + ".bev"}));
}

TEST_F(EndToEnd, PacksANameAtTheFolderLimit)
{
    // 255 characters with its extension: a temporary name made by adding to
    // it would not fit.
    const std::string base(251, 'n');
    MakePair(base);
    const RunResult run = RunProgram(folder_, {base + ".fsb"});
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.out, kSuccess);
    ExpectPackages(base);
    EXPECT_EQ(Entries().size(), 4u);
}

// A bank that says it is empty may be a file the system makes up as it is
// read: it is read whole into a spool first, a hidden file that the system
// deletes once it is closed. Nothing of it is left.
TEST_F(EndToEnd, PacksEmptyBanksThroughASpoolThatLeavesNothing)
{
    WriteBytes(At("bank.fsb"), Bytes{});
    WriteBytes(At("bank.fev"), Bytes{});
    const RunResult run = RunProgram(folder_, {"bank.fsb"});
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out, kSuccess);
    EXPECT_TRUE(IsPackage(ReadBytes(At("bank.bsb")).value_or(Bytes{}), SoundBankPackage({})));
    EXPECT_TRUE(IsPackage(ReadBytes(At("bank.bev")).value_or(Bytes{}), EventPackage({}, Bytes{})));
    EXPECT_EQ(Entries(), (std::set<std::string>{"bank.fsb", "bank.fev", "bank.bsb", "bank.bev"}));
}

TEST_F(EndToEnd, ReplacesAnOlderPackageWhole)
{
    MakePair("bank");
    // Longer than the new package: any byte left of it would show.
    WriteBytes(At("bank.bsb"), MakeBytes(4'000'000, 99));
    WriteBytes(At("bank.bev"), Bytes{1, 2, 3});
    const RunResult run = RunProgram(folder_, {"bank.fsb"});
    EXPECT_EQ(run.status, 0u);
    ExpectPackages("bank");
    EXPECT_EQ(Entries().size(), 4u);
}

// A replaced package shows as the earlier one did: the attributes a user
// or another tool gave it stay, and one that had none gets none (not the
// hidden one its temporary file had). The rows are attributes that Wine
// keeps too (it keeps no FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, and shows
// every file as FILE_ATTRIBUTE_ARCHIVE).
struct AttributeCase : NamedCase {
    std::string name;
    DWORD attributes;  // given to the earlier package
};

class KeptAttributes : public EndToEnd, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(KeptAttributes, StayWithTheReplacedPackage)
{
    constexpr DWORD kLooked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                              FILE_ATTRIBUTE_READONLY;
    const DWORD given = GetParam().attributes;
    MakePair("bank");
    WriteBytes(At("bank.bsb"), Bytes{1, 2, 3});
    ASSERT_TRUE(SetFileAttributesW(At("bank.bsb").c_str(), given));
    const DWORD earlier = GetFileAttributesW(At("bank.bsb").c_str()) & kLooked;
    ASSERT_EQ(earlier & given, given & kLooked) << "the file system keeps no such attribute";

    const RunResult run = RunProgram(folder_, {"bank.fsb"});

    EXPECT_EQ(run.status, 0u) << run.err;
    ExpectPackages("bank");
    EXPECT_EQ(GetFileAttributesW(At("bank.bsb").c_str()) & kLooked, earlier);
    EXPECT_EQ(Entries().size(), 4u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptAttributes,
    ::testing::Values(AttributeCase{.name = "None", .attributes = FILE_ATTRIBUTE_NORMAL},
                      AttributeCase{.name = "Hidden", .attributes = FILE_ATTRIBUTE_HIDDEN},
                      AttributeCase{.name = "System", .attributes = FILE_ATTRIBUTE_SYSTEM},
                      AttributeCase{.name = "HiddenSystemArchive",
                                    .attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                  FILE_ATTRIBUTE_ARCHIVE}),
    CaseName());

// Who may do what with a file, as the system tells it: its owner and access
// control list in the system's text for them.
std::wstring SecurityText(const fs::path& path)
{
    PSECURITY_DESCRIPTOR security = nullptr;
    constexpr SECURITY_INFORMATION kAsked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, kAsked, nullptr, nullptr, nullptr,
                              nullptr, &security) != ERROR_SUCCESS)
        return L"<none>";
    wchar_t* text = nullptr;
    std::wstring result = L"<none>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, kAsked,
                                                             &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(security);
    return result;
}

// The user this test runs as, in the system's text for it.
std::wstring ThisUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<std::uint8_t> user(256);
    DWORD size = 0;
    const BOOL got =
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    if (!got ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
        return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// A replaced package, or a bank replaced with --force, keeps who may do what
// with it, as it keeps its attributes: the owner and access control list of
// the earlier file, not the defaults of its folder. Here a private file
// only its user may open stays private.
struct SecurityCase : NamedCase {
    std::string name;
    std::string file;  // the earlier file, made private
    const wchar_t* program;
    std::vector<std::string> args;
};

class KeptSecurity : public EndToEnd, public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(KeptSecurity, StaysWithTheReplacedFile)
{
    const SecurityCase& c = GetParam();
    MakePair("bank");
    ASSERT_EQ(RunProgram(folder_, {"bank.fsb"}).status, 0u);
    const std::wstring user = ThisUser();
    ASSERT_FALSE(user.empty());
    PSECURITY_DESCRIPTOR only_mine = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        (L"D:P(A;;FA;;;" + user + L")").c_str(), SDDL_REVISION_1, &only_mine, nullptr));
    const BOOL given = SetFileSecurityW(At(c.file).c_str(), DACL_SECURITY_INFORMATION, only_mine);
    LocalFree(only_mine);
    ASSERT_TRUE(given);
    const std::wstring earlier = SecurityText(At(c.file));
    WriteBytes(At("fresh"), Bytes{1});
    ASSERT_NE(earlier, SecurityText(At("fresh"))) << "the system keeps no such access list";
    ASSERT_TRUE(DeleteFileW(At("fresh").c_str()));

    const RunResult run = RunProgram(folder_, c.args, nullptr, c.program);

    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(Utf8(SecurityText(At(c.file))), Utf8(earlier));
    EXPECT_EQ(Entries().size(), 4u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, KeptSecurity,
                         ::testing::Values(SecurityCase{.name = "Package",
                                                        .file = "bank.bsb",
                                                        .program = L"bankpack.exe",
                                                        .args = {"bank.fsb"}},
                                           SecurityCase{.name = "Bank",
                                                        .file = "bank.fsb",
                                                        .program = L"bankunpack.exe",
                                                        .args = {"--force", "bank.bsb"}}),
                         CaseName());

// No package is ever a source: a hard link of the bank as the event
// package is refused before either package is written.
TEST_F(EndToEnd, AnEventPackageThatIsTheBankIsRefused)
{
    MakePair("bank");
    ASSERT_TRUE(CreateHardLinkW(At("bank.bev").c_str(), At("bank.fsb").c_str(), nullptr));

    const RunResult run = RunProgram(folder_, {"bank.fsb"});

    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Report(AccessDenied(FullPathOf("bank.bev"))));
    EXPECT_EQ(ReadBytes(At("bank.fsb")), fsb_);
    EXPECT_FALSE(fs::exists(At("bank.bsb")));
}

TEST_F(EndToEnd, AClosedOutputPipeDoesNotStopThePacking)
{
    MakePair("bank");
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
    CloseHandle(reader);
    const RunResult run = RunProgram(folder_, {"bank.fsb"}, writer);
    CloseHandle(writer);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.err, "");
    ExpectPackages("bank");
}

// The reader of standard output leaves while the program writes its
// lines: the lines are dropped, and the run goes on as on POSIX. The pipe
// tells so in several ways, depending on how and when its reader left.
enum class Leaving {
    Disconnects,              // a write waiting when the reader disconnects
    Closes,                   // a write waiting when the reader closes the pipe
    ClosesAfterTheFirstLine,  // the pipe closed before the next line is written
};

struct LeavingCase : NamedCase {
    std::string name;
    Leaving leaving;
};

class LeavingReaders : public EndToEnd, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(LeavingReaders, DoNotStopTheRun)
{
    const Leaving leaving = GetParam().leaving;
    MakePair("bank");
    // bankunpack writes a line per package: the reader leaves after the
    // first, while the large one is checked.
    const bool lines = leaving == Leaving::ClosesAfterTheFirstLine;
    if (lines) {
        ASSERT_EQ(RunProgram(folder_, {"bank.fsb"}).status, 0u);
    }
    // A pipe that holds next to nothing: a line waits in the write until it
    // is read.
    const std::wstring name =
        L"\\\\.\\pipe\\bankpack-leaving-reader-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE reader = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE writer =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    StartedProgram program = lines ? StartProgram(folder_, {"--check", "bank.bev", "bank.bsb"},
                                                  writer, L"bankunpack.exe")
                                   : StartProgram(folder_, {"bank.fsb"}, writer);
    CloseHandle(writer);
    if (lines) {
        std::string first;
        char byte = 0;
        DWORD got = 0;
        while (!first.ends_with("\n") && ReadFile(reader, &byte, 1, &got, nullptr) && got == 1)
            first += byte;
        EXPECT_EQ(first, Checked("bank.bev"));
        CloseHandle(reader);
    } else {
        DWORD waiting = 0;
        while (PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0 &&
               WaitForSingleObject(program.process.hProcess, 1) == WAIT_TIMEOUT) {
        }
        EXPECT_GT(waiting, 0u) << "the outcome line never came";
        if (leaving == Leaving::Disconnects) DisconnectNamedPipe(reader);
        CloseHandle(reader);
    }
    const RunResult run = FinishProgram(program);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.err, "");
    ExpectPackages("bank");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeavingReaders,
    ::testing::Values(LeavingCase{.name = "Disconnects", .leaving = Leaving::Disconnects},
                      LeavingCase{.name = "Closes", .leaving = Leaving::Closes},
                      LeavingCase{.name = "ClosesAfterTheFirstLine",
                                  .leaving = Leaving::ClosesAfterTheFirstLine}),
    CaseName());

// Ended by force while it writes the sound-bank package, as Task Manager
// ends a program: the system itself removes the temporary file, hidden
// while it lasts, and the earlier package stays.
TEST_F(EndToEnd, AForcedEndWhileWritingLeavesNothing)
{
    // Large enough that the package takes a while to write.
    WriteBytes(At("bank.fsb"), MakeBytes(24'000'000, 5));
    WriteBytes(At("bank.fev"), fev_);
    const Bytes old_package = MakeBytes(5'000, 3);
    WriteBytes(At("bank.bsb"), old_package);
    const std::set<std::string> before = Entries();

    StartedProgram program = StartProgram(folder_, {"bank.fsb"});
    // Ended once the first bytes of the package are in its temporary file.
    WIN32_FIND_DATAW temp{};
    bool writing = false;
    while (!writing && WaitForSingleObject(program.process.hProcess, 0) == WAIT_TIMEOUT) {
        const HANDLE search = FindFirstFileW(At(".bank.bsb.*.tmp").c_str(), &temp);
        if (search == INVALID_HANDLE_VALUE) continue;
        FindClose(search);
        writing = temp.nFileSizeLow > 0 || temp.nFileSizeHigh > 0;
    }
    TerminateProcess(program.process.hProcess, 9);
    const RunResult run = FinishProgram(program);

    ASSERT_TRUE(writing) << "the program ended before it was seen writing: " << run.err;
    EXPECT_NE(temp.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the temporary file shows";
    // The system closes an ended program's files a moment after it ends.
    for (int wait = 0; wait < 100 && Entries() != before; ++wait) Sleep(50);
    EXPECT_EQ(Entries(), before) << "a file was left behind";
    EXPECT_EQ(ReadBytes(At("bank.bsb")), old_package);
}

// Runs that end before packing: the outcome line and status, and nothing
// written.
struct Refusal : NamedCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> files;  // made in the folder before the run
    DWORD status;
    std::string out;
};

class Refusals : public EndToEnd, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, EndWithoutPackages)
{
    const Refusal& c = GetParam();
    for (const std::string& name : c.files) {
        if (name.back() == '\\') {
            ASSERT_TRUE(CreateDirectoryW(At(name.substr(0, name.size() - 1)).c_str(), nullptr));
        } else {
            WriteBytes(At(name), Bytes{0x42});
        }
    }
    const std::set<std::string> before = Entries();
    const RunResult run = RunProgram(folder_, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals,
                         ::testing::Values(Refusal{.name = "NoArgument",
                                                   .args = {},
                                                   .files = {"bank.fsb", "bank.fev"},
                                                   .status = 2,
                                                   .out = kUsage},
                                           Refusal{.name = "EmptyArgument",
                                                   .args = {""},
                                                   .files = {"bank.fsb", "bank.fev"},
                                                   .status = 2,
                                                   .out = kUsage},
                                           Refusal{.name = "MissingFile",
                                                   .args = {"other.fsb"},
                                                   .files = {"bank.fsb", "bank.fev"},
                                                   .status = 2,
                                                   .out = kUsage},
                                           Refusal{.name = "OtherExtension",
                                                   .args = {"bank.txt"},
                                                   .files = {"bank.txt", "bank.fsb", "bank.fev"},
                                                   .status = 2,
                                                   .out = kUsage},
                                           Refusal{.name = "Folder",
                                                   .args = {"dir.fsb"},
                                                   .files = {"dir.fsb\\", "dir.fev"},
                                                   .status = 2,
                                                   .out = kUsage},
                                           Refusal{.name = "Wildcard",
                                                   .args = {"*.fsb"},
                                                   .files = {"bank.fsb", "bank.fev"},
                                                   .status = 2,
                                                   .out = kUsage},
                                           Refusal{.name = "EventsMissing",
                                                   .args = {"bank.fsb"},
                                                   .files = {"bank.fsb"},
                                                   .status = 3,
                                                   .out = kNotFound},
                                           Refusal{.name = "SoundBankMissing",
                                                   .args = {"bank.fev"},
                                                   .files = {"bank.fev"},
                                                   .status = 3,
                                                   .out = kNotFound},
                                           Refusal{.name = "EventsAreAFolder",
                                                   .args = {"bank.fsb"},
                                                   .files = {"bank.fsb", "bank.fev\\"},
                                                   .status = 3,
                                                   .out = kNotFound}),
                         CaseName());

// Another program holds one of the four files, or a package may not be
// replaced: the run fails with a report naming that file, and the pair is
// judged and committed as one, so that no package takes its name and an
// earlier pair stays as it was, whichever file is in the way.
// How the report names the file in the way.
using ReportFor = std::string (*)(const std::string& full_path);
const ReportFor kInUse = FileInUse;
const ReportFor kDenied = AccessDenied;

struct Obstacle : NamedCase {
    std::string name;
    std::string file;  // the file in the way
    DWORD access = 0;  // how the other program holds it (0: not held)
    DWORD share = 0;
    DWORD attributes = 0;  // given to the file; FILE_ATTRIBUTE_DIRECTORY makes a folder
    ReportFor report;
    // Both packages of an earlier run are there, but for a folder in the
    // way.
    bool earlier_pair = false;
    // Another program also holds the bank without any sharing: packing
    // would stop there, so a report that names the package in the way
    // shows it was refused before any work.
    bool bank_held = false;
};

class Obstacles : public EndToEnd, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(Obstacles, FailWithoutHarm)
{
    const Obstacle& c = GetParam();
    MakePair("bank");
    const Bytes old_sound_bank = MakeBytes(5'000, 3);
    const Bytes old_events = MakeBytes(700, 4);
    std::map<std::string, Bytes> earlier;
    if (c.earlier_pair) earlier = {{"bank.bsb", old_sound_bank}, {"bank.bev", old_events}};
    const bool is_package = c.file.ends_with(".bsb") || c.file.ends_with(".bev");
    if (is_package && !c.earlier_pair) earlier[c.file] = old_sound_bank;
    if (c.attributes == FILE_ATTRIBUTE_DIRECTORY) {
        earlier.erase(c.file);
        ASSERT_TRUE(CreateDirectoryW(At(c.file).c_str(), nullptr));
    }
    for (const auto& [name, bytes] : earlier) WriteBytes(At(name), bytes);
    if (c.attributes == FILE_ATTRIBUTE_READONLY) {
        ASSERT_TRUE(SetFileAttributesW(At(c.file).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    std::vector<HANDLE> held;
    if (c.access != 0) {
        held.push_back(CreateFileW(At(c.file).c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (c.bank_held) {
        held.push_back(CreateFileW(At("bank.fsb").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    for (const HANDLE handle : held) ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    const RunResult run = RunProgram(folder_, {"bank.fsb"});
    for (const HANDLE handle : held) CloseHandle(handle);

    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Report(c.report(FullPathOf(c.file))));
    for (const char* package : {"bank.bsb", "bank.bev"}) {
        if (package == c.file && c.attributes == FILE_ATTRIBUTE_DIRECTORY) {
            EXPECT_TRUE(fs::is_directory(At(package))) << package;
        } else if (earlier.contains(package)) {
            EXPECT_EQ(ReadBytes(At(package)), earlier[package]) << package << " was replaced";
        } else {
            EXPECT_FALSE(fs::exists(At(package))) << package << " was written";
        }
    }
    for (const std::string& name : Entries()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// Read sharing only: the program that holds a package reads it, and lets
// others read it too.
constexpr DWORD kReading = FILE_SHARE_READ;
// Sharing everything but deletion: the package may be read and written
// meanwhile, but not renamed over or removed.
constexpr DWORD kAllButDeletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Table, Obstacles,
    ::testing::Values(Obstacle{.name = "SoundBankHeldWithoutSharing",
                               .file = "bank.fsb",
                               .access = GENERIC_READ | GENERIC_WRITE,
                               .report = kInUse},
                      Obstacle{.name = "SoundBankOpenForWriting",
                               .file = "bank.fsb",
                               .access = GENERIC_WRITE,
                               .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                               .report = kInUse},
                      Obstacle{.name = "EventsHeldWithoutSharing",
                               .file = "bank.fev",
                               .access = GENERIC_READ,
                               .report = kInUse},
                      Obstacle{.name = "EventsHeldWithoutSharingOverAnEarlierPair",
                               .file = "bank.fev",
                               .access = GENERIC_READ,
                               .report = kInUse,
                               .earlier_pair = true},
                      Obstacle{.name = "SoundBankPackageOpenInAReader",
                               .file = "bank.bsb",
                               .access = GENERIC_READ,
                               .share = kReading,
                               .report = kInUse},
                      Obstacle{.name = "EventPackageHeldWithoutSharing",
                               .file = "bank.bev",
                               .access = GENERIC_READ | GENERIC_WRITE,
                               .report = kInUse},
                      Obstacle{.name = "ReadOnlySoundBankPackage",
                               .file = "bank.bsb",
                               .attributes = FILE_ATTRIBUTE_READONLY,
                               .report = kDenied},
                      Obstacle{.name = "FolderNamedLikeTheEventPackage",
                               .file = "bank.bev",
                               .attributes = FILE_ATTRIBUTE_DIRECTORY,
                               .report = kDenied},
                      // The event package of an earlier pair in the way: found before the
                      // sound-bank package takes its name, which would break the pair.
                      Obstacle{.name = "ReadOnlyEventPackageOfAPair",
                               .file = "bank.bev",
                               .attributes = FILE_ATTRIBUTE_READONLY,
                               .report = kDenied,
                               .earlier_pair = true},
                      Obstacle{.name = "FolderAtTheEventPackageOfAPair",
                               .file = "bank.bev",
                               .attributes = FILE_ATTRIBUTE_DIRECTORY,
                               .report = kDenied,
                               .earlier_pair = true},
                      Obstacle{.name = "EventPackageOfAPairHeldWithoutSharing",
                               .file = "bank.bev",
                               .access = GENERIC_READ | GENERIC_WRITE,
                               .report = kInUse,
                               .earlier_pair = true},
                      Obstacle{.name = "EventPackageOfAPairOpenInAReaderSharingAllButDeletion",
                               .file = "bank.bev",
                               .access = GENERIC_READ,
                               .share = kAllButDeletion,
                               .report = kInUse,
                               .earlier_pair = true},
                      Obstacle{.name = "SoundBankPackageOfAPairOpenInAReaderSharingAllButDeletion",
                               .file = "bank.bsb",
                               .access = GENERIC_READ,
                               .share = kAllButDeletion,
                               .report = kInUse,
                               .earlier_pair = true},
                      // The same, found before any work.
                      Obstacle{.name = "ReadOnlyEventPackageBeforeAnyWork",
                               .file = "bank.bev",
                               .attributes = FILE_ATTRIBUTE_READONLY,
                               .report = kDenied,
                               .earlier_pair = true,
                               .bank_held = true},
                      Obstacle{.name = "FolderAtTheEventPackageBeforeAnyWork",
                               .file = "bank.bev",
                               .attributes = FILE_ATTRIBUTE_DIRECTORY,
                               .report = kDenied,
                               .earlier_pair = true,
                               .bank_held = true},
                      Obstacle{.name = "EventPackageHeldBeforeAnyWork",
                               .file = "bank.bev",
                               .access = GENERIC_READ | GENERIC_WRITE,
                               .report = kInUse,
                               .earlier_pair = true,
                               .bank_held = true},
                      Obstacle{.name = "EventPackageSharingAllButDeletionBeforeAnyWork",
                               .file = "bank.bev",
                               .access = GENERIC_READ,
                               .share = kAllButDeletion,
                               .report = kInUse,
                               .earlier_pair = true,
                               .bank_held = true},
                      Obstacle{.name = "SoundBankPackageSharingAllButDeletionBeforeAnyWork",
                               .file = "bank.bsb",
                               .access = GENERIC_READ,
                               .share = kAllButDeletion,
                               .report = kInUse,
                               .earlier_pair = true,
                               .bank_held = true}),
    CaseName());

}  // namespace
}  // namespace bankpack::test
