/*
 * Tries the Windows file layer against real files, pipes and error codes. The folder tests share a
 * fixture that makes a fresh folder the current one, so relative names such as bank.bsb land there
 * and a listing shows what a run left behind. Several let something get in the way of a package,
 * such as a newcomer at its name, then compare the failure, the bytes and the listing; packages
 * must be released before that listing. The rest needs no folder: error mapping, a new file's
 * security, pipe reads and text conversion.
 */
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors_win32.h"
#include "platform/handle_win32.h"
#include "platform/interrupt_win32.h"
#include "platform/platform.h"
#include "platform/system_errors.h"
#include "platform/temporaries_win32.h"
#include "support/named_case.h"

namespace bankpack::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder made the current one for the test; removed afterwards.
class InFreshFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at once out of each other's folder. A
        // folder left by an earlier process with the same id is cleared first.
        folder_ = fs::temp_directory_path() /
                  (L"bankpack-platform-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
    }
    void TearDown() override
    {
        // Windows doesn't remove a folder that is a process's current one, so the process leaves
        // it first. The error code overload keeps a failed removal from throwing out of TearDown.
        SetCurrentDirectoryW(fs::temp_directory_path().c_str());
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    static void Touch(const std::wstring& name)
    {
        // CREATE_NEW fails if the name is taken, so a Touch that passes shows that the name was
        // free. The pair test leans on this: bank.bev must still be free after Replace.
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    fs::path folder_;
};

TEST_F(InFreshFolder, NamesAFile)
{
    Touch(L"bank.fsb");
    Touch(L"\u0431\u0430\u043d\u043a.fev");
    ASSERT_TRUE(CreateDirectoryW(L"folder.fsb", nullptr));
    const std::string full = win32::Utf8(folder_.wstring()) + "\\bank.fsb";

    struct Case {
        std::string path;
        bool exists;
    };
    // A trailing slash asks for a folder, so it rules out a file. The path with a NUL is built
    // with its length, 10: a reader that stopped at the NUL after 8 characters would find bank.fsb
    // and wrongly say yes. Names with * or ? must not work as patterns, which would match
    // bank.fsb.
    const Case cases[] = {
        {"bank.fsb", true},
        {"BANK.FSB", true},
        {".\\bank.fsb", true},
        {"./bank.fsb", true},
        {full, true},
        {"\xD0\xB1\xD0\xB0\xD0\xBD\xD0\xBA.fev", true},
        {"bank.fsb.", true},  // the host drops trailing dots and spaces
        {"bank.fsb ", true},
        {"", false},
        {"   ", false},
        {std::string("bank.fsb\0x", 10), false},
        {"bank.fsb\\", false},
        {"bank.fsb/", false},
        {"folder.fsb", false},
        {"missing.fsb", false},
        {"nowhere\\bank.fsb", false},
        {"*.fsb", false},
        {"bank.fs?", false},
        {"b*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamesAFile(SystemFiles().Look(c.path, Links::Followed)), c.exists)
            << "'" << c.path << "'";
}

TEST_F(InFreshFolder, NamesAFileHeldWithoutSharing)
{
    Touch(L"held.fsb");
    // Shares nothing: an open for reading the data would fail with a sharing violation, yet the
    // file is there and has to be seen.
    const HANDLE held = CreateFileW(L"held.fsb", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(NamesAFile(SystemFiles().Look("held.fsb", Links::Followed)));
    CloseHandle(held);
}

TEST_F(InFreshFolder, FullPathIsAgainstTheCurrentFolder)
{
    const std::string folder = win32::Utf8(folder_.wstring());
    EXPECT_EQ(FullPath("bank.fsb"), folder + "\\bank.fsb");
    EXPECT_EQ(FullPath("./x/../bank.fsb"), folder + "\\bank.fsb");
    EXPECT_EQ(FullPath("\xD0\xB1.fsb"), folder + "\\\xD0\xB1.fsb");
}

// The spool of a source of unknown size: its bytes read back as written,
// from a hidden file beside the package that the system deletes once it is
// closed, however the process ends.
TEST_F(InFreshFolder, ASpoolGivesBackItsBytesAndLeavesNothing)
{
    // The pattern repeats after 256 bytes (byte 37 is 259, cut to 3), so a lost or doubled stretch
    // inside it shows unless its length is a multiple of 256.
    std::vector<std::uint8_t> bytes(300'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    {
        const auto spool = SystemFiles().MakeSpool("bank.bsb", "Z:\\source");
        spool->Write(bytes);
        spool->Rewind();
        // One byte more than was written: after 300,000 bytes there is still room, so the loop
        // ends on a Read that gives 0 at the end of the data and not on a full buffer.
        std::vector<std::uint8_t> back(bytes.size() + 1);
        std::size_t got = 0;
        while (const std::size_t n = spool->Read(std::span(back).subspan(got))) got += n;
        back.resize(got);
        EXPECT_EQ(back, bytes);
        EXPECT_EQ(spool->full_path(), "Z:\\source");

        // Listed while the spool is still open, since its file goes once it is closed. The inner
        // scope ends the spool before the folder is checked again.
        std::vector<fs::path> there(fs::directory_iterator(folder_), {});
        ASSERT_EQ(there.size(), 1u);
        const std::wstring name = there[0].filename().wstring();
        EXPECT_TRUE(name.starts_with(L".bank.bsb.") && name.ends_with(L".tmp"))
            << there[0].string();
        EXPECT_NE(GetFileAttributesW(there[0].c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
    EXPECT_TRUE(fs::is_empty(folder_)) << "the spool is left behind";
}

// An interrupt removes every temporary file of the run, both packages' of a
// pair, each closed first: a file opened without sharing can only be
// deleted once closed. A file forgotten again (a package in its place)
// stays.
TEST_F(InFreshFolder, AnInterruptRemovesEveryTemporaryFile)
{
    // Opens without sharing and hands the handle back open, so the file can't be removed by name
    // until that handle is closed.
    const auto make = [this](const wchar_t* name) {
        const HANDLE file = CreateFileW(name, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
        return std::pair{file, (folder_ / name).wstring()};
    };
    const auto [sound_bank, sound_bank_path] = make(L".bank.bsb.1.tmp");
    const auto [events, events_path] = make(L".bank.bev.2.tmp");
    const auto [placed, placed_path] = make(L"bank.bsb");
    win32::TempFiles temps;

    // Registered first and then forgotten, so that its slot is free again when `events` is
    // registered. That slot may be reused, but not the one `sound_bank` holds.
    const int placed_slot = temps.Register(placed, placed_path);
    const int sound_bank_slot = temps.Register(sound_bank, sound_bank_path);
    // Forgotten before the handle is closed, so the table never holds a closed handle, whose value
    // the system may give to another object.
    temps.Forget(placed_slot);
    CloseHandle(placed);
    const int events_slot = temps.Register(events, events_path);
    EXPECT_NE(sound_bank_slot, -1);
    EXPECT_NE(events_slot, -1);
    EXPECT_NE(sound_bank_slot, events_slot);
    // The test doesn't close `sound_bank` and `events` itself: RemoveAll has to, or their files
    // would stay.
    temps.RemoveAll();

    std::set<std::wstring> left;
    for (const auto& entry : fs::directory_iterator(folder_))
        left.insert(entry.path().filename().wstring());
    EXPECT_EQ(left, std::set<std::wstring>{L"bank.bsb"});
}

// A file that takes a package's free name while the package is written
// meets the rules at the commit as one there from the start would have:
// the rename that puts the package in place must not replace it unjudged.
enum class Newcomer { File, ReadOnlyFile, Folder, HeldReading, HeldSharingAllButDeletion, Source };

struct NewcomerCase : test::NamedCase {
    std::string name;
    Newcomer newcomer;
    bool may_replace = true;  // false: bankunpack without --force
    std::optional<FailureKind> refused;
};

class Newcomers : public InFreshFolder, public ::testing::WithParamInterface<NewcomerCase> {};

TEST_P(Newcomers, MeetTheRulesAtTheCommit)
{
    const NewcomerCase& c = GetParam();
    // Written to the source as well as to the newcomer, so the check of the bytes at the end also
    // holds for the hard link, whose bytes are the source's.
    const std::string kNewcomerBytes = "a newcomer";
    const auto write = [](const wchar_t* name, const std::string& bytes) {
        const HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    };
    write(L"bank.fsb", kNewcomerBytes);
    // The rule keeps an identity and not a name, which is what lets it recognise bank.fsb under a
    // second name.
    ReplacementRules rules{.may_replace = c.may_replace,
                           .keep = {SystemFiles().Look("bank.fsb", Links::Followed).identity}};

    // The name is still free here, so there is nothing at it to refuse. The newcomer must come
    // after this call, or Replace and not Commit would judge it.
    auto package = SystemFiles().Replace("bank.bsb", rules);
    const std::string kPackageBytes = "the new package";
    package->Write(
        {reinterpret_cast<const std::uint8_t*>(kPackageBytes.data()), kPackageBytes.size()});
    HANDLE held = INVALID_HANDLE_VALUE;
    switch (c.newcomer) {
    case Newcomer::Folder: ASSERT_TRUE(CreateDirectoryW(L"bank.bsb", nullptr)); break;
    // A hard link is another name for the same file, so bank.bsb now has the identity in `keep`.
    case Newcomer::Source: ASSERT_TRUE(CreateHardLinkW(L"bank.bsb", L"bank.fsb", nullptr)); break;
    default: write(L"bank.bsb", kNewcomerBytes); break;
    }
    if (c.newcomer == Newcomer::ReadOnlyFile) {
        ASSERT_TRUE(SetFileAttributesW(L"bank.bsb", FILE_ATTRIBUTE_READONLY));
    }
    if (c.newcomer == Newcomer::HeldReading || c.newcomer == Newcomer::HeldSharingAllButDeletion) {
        // Neither sharing includes FILE_SHARE_DELETE. The second allows writing, so a check that
        // merely tried to open the file for writing would miss it.
        const DWORD share = c.newcomer == Newcomer::HeldReading
                                ? FILE_SHARE_READ
                                : FILE_SHARE_READ | FILE_SHARE_WRITE;
        held = CreateFileW(L"bank.bsb", GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }

    std::optional<FailureKind> refused;
    try {
        package->Commit();
    } catch (const Failure& failure) {
        refused = failure.kind();
        EXPECT_EQ(failure.path(), win32::Utf8(folder_.wstring()) + "\\bank.bsb");
    }
    package.reset();
    // The package is released before this, so that its temporary file is gone when the folder is
    // listed. The handle and the read-only attribute go so that they don't stand in the way of
    // removing the folder.
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetFileAttributesW(L"bank.bsb", FILE_ATTRIBUTE_NORMAL);

    EXPECT_EQ(refused, c.refused);
    if (c.newcomer == Newcomer::Folder) {
        EXPECT_TRUE(fs::is_directory(L"bank.bsb"));
    } else {
        std::ifstream newcomer(L"bank.bsb", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(newcomer), {}};
        EXPECT_EQ(bytes, c.refused ? kNewcomerBytes : kPackageBytes);
    }
    std::set<std::wstring> left;
    for (const auto& entry : fs::directory_iterator(folder_))
        left.insert(entry.path().filename().wstring());
    EXPECT_EQ(left, (std::set<std::wstring>{L"bank.fsb", L"bank.bsb"}))
        << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Newcomers,
    ::testing::Values(NewcomerCase{.name = "AFile", .newcomer = Newcomer::File},
                      NewcomerCase{.name = "AFileWhereNoneMayBeReplaced",
                                   .newcomer = Newcomer::File,
                                   .may_replace = false,
                                   .refused = FailureKind::FileError},
                      NewcomerCase{.name = "AReadOnlyFile",
                                   .newcomer = Newcomer::ReadOnlyFile,
                                   .refused = FailureKind::AccessDenied},
                      NewcomerCase{.name = "AFolder",
                                   .newcomer = Newcomer::Folder,
                                   .refused = FailureKind::AccessDenied},
                      NewcomerCase{.name = "AFileOpenInAReader",
                                   .newcomer = Newcomer::HeldReading,
                                   .refused = FailureKind::FileInUse},
                      NewcomerCase{.name = "AFileOpenSharingAllButDeletion",
                                   .newcomer = Newcomer::HeldSharingAllButDeletion,
                                   .refused = FailureKind::FileInUse},
                      NewcomerCase{.name = "AHardLinkOfASource",
                                   .newcomer = Newcomer::Source,
                                   .refused = FailureKind::AccessDenied}),
    test::CaseName());

// The pair takes its names as one: where the event package is refused at
// the commit (a file took its free name, and another program holds it), a
// sound-bank package that took a free name goes back, and nothing of the
// run is left.
TEST_F(InFreshFolder, APairRefusedAtTheCommitLeavesNoPackage)
{
    // The span only points into the string. A literal passed here makes a temporary string that
    // lives to the end of the whole statement: long enough for Write, but not for a span kept in a
    // variable.
    const auto bytes = [](const std::string& text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    auto sound_bank = SystemFiles().Replace("bank.bsb");
    auto events = SystemFiles().Replace("bank.bev");
    sound_bank->Write(bytes("sound bank"));
    events->Write(bytes("events"));
    // Both names were free when Replace was called. This empty file takes the second, and its size
    // of 0 at the end shows that it was not replaced.
    Touch(L"bank.bev");
    const HANDLE held = CreateFileW(L"bank.bev", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    std::optional<FailureKind> refused;
    try {
        // The name bank.bsb is free, so nothing refuses the sound bank on its own account: it must
        // be missing from the listing because the pair stands or falls as one.
        SystemFiles().CommitPair(*sound_bank, *events);
    } catch (const Failure& failure) {
        refused = failure.kind();
        EXPECT_EQ(failure.path(), win32::Utf8(folder_.wstring()) + "\\bank.bev");
    }
    sound_bank.reset();
    events.reset();
    CloseHandle(held);

    EXPECT_EQ(refused, FailureKind::FileInUse);
    std::set<std::wstring> left;
    for (const auto& entry : fs::directory_iterator(folder_))
        left.insert(entry.path().filename().wstring());
    EXPECT_EQ(left, std::set<std::wstring>{L"bank.bev"});
    EXPECT_EQ(fs::file_size(L"bank.bev"), 0u) << "the file that took the name was replaced";
}

TEST(Win32Errors, KindOfError)
{
    struct Case {
        DWORD error;
        FailureKind kind;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, FailureKind::FileNotFound},
        {ERROR_PATH_NOT_FOUND, FailureKind::DirectoryNotFound},
        {ERROR_INVALID_DRIVE, FailureKind::DirectoryNotFound},
        {ERROR_ACCESS_DENIED, FailureKind::AccessDenied},
        {ERROR_SHARING_VIOLATION, FailureKind::FileInUse},
        {ERROR_LOCK_VIOLATION, FailureKind::FileInUse},
        {ERROR_FILENAME_EXCED_RANGE, FailureKind::PathTooLong},
        {ERROR_DISK_FULL, FailureKind::FileError},
        {ERROR_WRITE_FAULT, FailureKind::FileError},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::KindOfError(c.error), c.kind) << c.error;
}

// Lines to a pipe whose reader has gone are dropped, as on POSIX; any other
// failed write of standard output ends the run.
TEST(Win32Errors, ReaderHasGone)
{
    struct Case {
        DWORD error;
        bool gone;
    };
    // The true ones are all pipe errors. A full disk or a bad handle must not pass for a reader
    // that left, or output would be lost in silence.
    const Case cases[] = {
        {ERROR_NO_DATA, true},
        {ERROR_BROKEN_PIPE, true},
        {ERROR_PIPE_NOT_CONNECTED, true},
        {ERROR_DISK_FULL, false},
        {ERROR_ACCESS_DENIED, false},
        {ERROR_INVALID_HANDLE, false},
        {ERROR_WRITE_FAULT, false},
        {ERROR_NOT_ENOUGH_MEMORY, false},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::ReaderHasGone(c.error), c.gone) << c.error;
}

TEST(Win32Errors, GeneralFailureQuotesTheSystemOrTheCode)
{
    const Failure full = FileErrorFailure(ERROR_DISK_FULL, "C:\\b.bsb");
    EXPECT_EQ(full.kind(), FailureKind::FileError);
    EXPECT_EQ(full.path(), "C:\\b.bsb");
    // The system's own text comes first; only the tool's part is compared.
    const std::string tail = " : 'C:\\b.bsb'";
    // Guards the subtraction below: with a message shorter than the tail the unsigned difference
    // would wrap and substr would throw.
    ASSERT_GT(full.message().size(), tail.size());
    EXPECT_EQ(full.message().substr(full.message().size() - tail.size()), tail);
    EXPECT_EQ(full.message().find_first_of("\r\n"), std::string::npos);

    // An application-defined code, for which the system has no text.
    const Failure unknown = FileErrorFailure(0x20000123, "C:\\b.bsb");
    EXPECT_EQ(unknown.message(), "Unknown error (0x20000123) : 'C:\\b.bsb'");
}

// A replaced file keeps its owner and access control list where the system
// lets this user give it that owner; where it does not (only an
// administrator may give a file to another user), it keeps the access
// control list alone.
TEST(Win32Security, AFileKeepsItsAccessListWhereItsOwnerIsRefused)
{
    PSECURITY_DESCRIPTOR made = nullptr;
    // SYSTEM owns it, everyone has full access and users have an inherited read entry. The list's
    // flags and the ID mark on the last entry must come through unchanged, which the text compared
    // below shows.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:SYD:PAI(A;;FA;;;WD)(A;ID;FR;;;BU)", SDDL_REVISION_1, &made, nullptr));
    const std::vector<std::uint8_t> security(
        static_cast<std::uint8_t*>(made),
        static_cast<std::uint8_t*>(made) + GetSecurityDescriptorLength(made));
    LocalFree(made);

    // What each try asked for; the system refuses another owner.
    std::vector<std::wstring> asked;
    // Stands for the call that creates the file: it notes as text what security was asked for,
    // refuses a descriptor with an owner and accepts one without. Null attributes mean the
    // defaults.
    const auto create = [&](const std::wstring& at, SECURITY_ATTRIBUTES* attributes) {
        EXPECT_EQ(at, L"C:\\banks\\.music.bsb.tmp");
        if (attributes == nullptr) {
            asked.push_back(L"<defaults>");
            return INVALID_HANDLE_VALUE;
        }
        wchar_t* text = nullptr;
        constexpr SECURITY_INFORMATION kAsked =
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
            attributes->lpSecurityDescriptor, SDDL_REVISION_1, kAsked, &text, nullptr));
        asked.push_back(text != nullptr ? text : L"");
        LocalFree(text);
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorOwner(attributes->lpSecurityDescriptor, &owner, &defaulted);
        if (owner != nullptr) {
            // Set right before returning, after the calls above that could change the thread's
            // last error.
            SetLastError(ERROR_INVALID_OWNER);
            return INVALID_HANDLE_VALUE;
        }
        return reinterpret_cast<HANDLE>(42);
    };

    const HANDLE file =
        win32::CreateKeepingSecurity(L"C:\\banks\\.music.bsb.tmp", security, create);

    EXPECT_EQ(file, reinterpret_cast<HANDLE>(42));
    // Two tries in this order: the whole descriptor, then the same list with the owner left out
    // and nothing else changed.
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"O:SYD:PAI(A;;FA;;;WD)(A;ID;FR;;;BU)",
                                                L"D:PAI(A;;FA;;;WD)(A;ID;FR;;;BU)"}));

    // A new file takes its folder's defaults.
    asked.clear();
    // An empty descriptor must lead to a single try with null attributes. `create` refuses that
    // too, and no second try may follow.
    win32::CreateKeepingSecurity(L"C:\\banks\\.music.bsb.tmp", {}, create);
    EXPECT_EQ(asked, std::vector<std::wstring>{L"<defaults>"});
}

// Every reader of the file layer reads through one helper: a pipe whose
// writer has closed it ends like a file, with no failure.
TEST(Win32Handles, AReadEndsWhereThePipesWriterClosedIt)
{
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    // The reader is closed by its owner at the end of the test, the writer by hand below, since
    // its close is what is tested.
    const win32::OwnedHandle read_end(reader);
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    win32::WriteAll(writer, bytes, "Z:\\pipe");
    // Closed before the reads: with the writer still open, the second read would wait for more
    // bytes and never return.
    CloseHandle(writer);

    std::vector<std::uint8_t> into(16);
    EXPECT_EQ(win32::ReadSome(reader, into, "Z:\\pipe"), bytes.size());
    EXPECT_EQ(win32::ReadSome(reader, into, "Z:\\pipe"), 0u);
}

TEST(Win32Text, Utf8AndUtf16RoundTrip)
{
    // Characters of one, two and four UTF-8 bytes. The last, U+1F3B5, lies beyond 16 bits and
    // becomes the pair D83C DFB5, so 18 bytes turn into 12 wide characters and back.
    const std::string text = "bank \xD0\xB1\xD0\xB0\xD0\xBD\xD0\xBA \xF0\x9F\x8E\xB5";
    const std::wstring wide = win32::Wide(text);
    EXPECT_EQ(wide, L"bank \u0431\u0430\u043d\u043a \xD83C\xDFB5");
    EXPECT_EQ(win32::Utf8(wide), text);
}

}  // namespace
}  // namespace bankpack::platform
