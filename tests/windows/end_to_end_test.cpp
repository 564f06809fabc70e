#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/bytes.h"

// bankpack.exe run as a user's program would be: a fresh folder as the
// current one, standard output and error captured byte for byte, and the
// packages it leaves inflated with zlib's own inflater. Another program
// holding a file is this test process itself, with the share mode that
// program would ask for.

namespace {

namespace fs = std::filesystem;
using bankpack::test::Adler;
using Bytes = std::vector<std::uint8_t>;

const std::string kSuccess =
    "SUCCESS: \xD0\xA3\xD1\x81\xD0\xBF\xD0\xB5\xD1\x88\xD0\xBD\xD0\xBE!\r\n";
const std::string kUsage =
    "ERROR: \xD0\x97\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA\xD0\xB0\xD0\xB9\xD1\x82\xD0\xB5 "
    "\xD1\x81 \xD1\x83\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5\xD0\xBC "
    "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xB0 FSB \xD0\xB8\xD0\xBB\xD0\xB8 FEV\r\n";
const std::string kNotFound =
    "ERROR: \xD0\x9D\xD0\xB5 \xD0\xBD\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD "
    "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB FSB \xD0\xB8\xD0\xBB\xD0\xB8 FEV\r\n";

std::wstring Wide(const std::string& utf8)
{
    std::wstring wide(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(n));
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    std::string utf8(wide.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(n));
    return utf8;
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size());
    CloseHandle(file);
}

std::optional<Bytes> ReadBytes(const fs::path& path)
{
    // Any sharing: Wine may close an ended child's handles a moment after the
    // child is reported ended, and all its writes are done by then.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    Bytes bytes;
    std::uint8_t buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(file);
    return bytes;
}

std::string Text(const std::optional<Bytes>& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Synthetic bank data: a pseudo-random walk with runs, so that deflate has
// something to find and several compression chunks are filled.
Bytes MakeBytes(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (state >> 28) < 6 ? static_cast<std::uint8_t>(i / 97)
                                     : static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes SoundBankPackage(const Bytes& fsb)
{
    Bytes package(4 + fsb.size());
    PutLe32(package, 0, static_cast<std::uint32_t>(fsb.size()));
    std::copy(fsb.begin(), fsb.end(), package.begin() + 4);
    return package;
}

Bytes EventPackage(const Bytes& fev, const Bytes& fsb)
{
    Bytes package(16 + fev.size());
    PutLe32(package, 4, static_cast<std::uint32_t>(fev.size() + 8));
    PutLe32(package, 8, 1);
    PutLe32(package, 12, Adler(fsb, 0));
    std::copy(fev.begin(), fev.end(), package.begin() + 16);
    PutLe32(package, 0, Adler(package, 8));
    return package;
}

// The package's bytes inflated with zlib, or nullopt when the file is missing
// or is not exactly one zlib stream.
std::optional<Bytes> Inflated(const fs::path& path)
{
    const std::optional<Bytes> packed = ReadBytes(path);
    if (!packed) return std::nullopt;
    bankpack::test::Inflated inflated = bankpack::test::Inflate(*packed);
    if (!inflated.complete) return std::nullopt;
    return std::move(inflated.bytes);
}

struct RunResult {
    DWORD status = 0;
    std::string out;
    std::string err;
};

fs::path ProgramPath()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, length)).parent_path() / L"bankpack.exe";
}

HANDLE InheritableFile(const fs::path& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs bankpack.exe in `folder` with standard input from NUL (no console, so
// no key wait) and the outputs captured in files beside the folder.
// `output` replaces the captured standard output when given.
RunResult RunProgram(const fs::path& folder, const std::vector<std::string>& args,
                     HANDLE output = nullptr)
{
    std::wstring command = L"\"" + ProgramPath().wstring() + L"\"";
    for (const std::string& arg : args) command += L" \"" + Wide(arg) + L"\"";

    const fs::path out_path = folder.wstring() + L".out";
    const fs::path err_path = folder.wstring() + L".err";
    const HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = InheritableFile(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = output != nullptr ? output : out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    RunResult run;
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       folder.c_str(), &startup, &process);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(started) << "cannot start " << ProgramPath();
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    run.out = Text(ReadBytes(out_path));
    run.err = Text(ReadBytes(err_path));
    DeleteFileW(out_path.c_str());
    DeleteFileW(err_path.c_str());
    return run;
}

// A fresh folder for one run, named after the test; removed afterwards.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        folder_ = fs::temp_directory_path() / (L"bankpack-e2e-" + Wide(name));
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        SetFileAttributesW((folder_ / L"bank.bsb").c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(folder_, ignored);
        DeleteFileW((folder_.wstring() + L".out").c_str());
        DeleteFileW((folder_.wstring() + L".err").c_str());
    }

    fs::path At(const std::string& name) const { return folder_ / Wide(name); }
    // The path the program names a file by in its messages.
    std::string FullPathOf(const std::string& name) const
    {
        wchar_t full[MAX_PATH];
        const DWORD length = GetFullPathNameW(At(name).c_str(), MAX_PATH, full, nullptr);
        return Utf8(std::wstring(full, length));
    }
    std::set<std::string> Entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.insert(Utf8(entry.path().filename().wstring()));
        return names;
    }
    // Writes the bank pair `base`.fsb and `base`.fev.
    void MakePair(const std::string& base)
    {
        WriteBytes(At(base + ".fsb"), fsb_);
        WriteBytes(At(base + ".fev"), fev_);
    }
    void ExpectPackages(const std::string& base)
    {
        EXPECT_EQ(Inflated(At(base + ".bsb")), SoundBankPackage(fsb_));
        EXPECT_EQ(Inflated(At(base + ".bev")), EventPackage(fev_, fsb_));
    }

    fs::path folder_;
    // Larger than one compression chunk, and not a multiple of it.
    const Bytes fsb_ = MakeBytes(2'500'000, 7);
    const Bytes fev_ = MakeBytes(3'000, 11);
};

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

// Runs that end before packing: the outcome line and status, and nothing
// written.
struct Refusal {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> files;  // made in the folder before the run
    DWORD status;
    std::string out;
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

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

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        Refusal{"NoArgument", {}, {"bank.fsb", "bank.fev"}, 2, kUsage},
        Refusal{"EmptyArgument", {""}, {"bank.fsb", "bank.fev"}, 2, kUsage},
        Refusal{"MissingFile", {"other.fsb"}, {"bank.fsb", "bank.fev"}, 2, kUsage},
        Refusal{"OtherExtension", {"bank.txt"}, {"bank.txt", "bank.fsb", "bank.fev"}, 2, kUsage},
        Refusal{"Folder", {"dir.fsb"}, {"dir.fsb\\", "dir.fev"}, 2, kUsage},
        Refusal{"Wildcard", {"*.fsb"}, {"bank.fsb", "bank.fev"}, 2, kUsage},
        Refusal{"EventsMissing", {"bank.fsb"}, {"bank.fsb"}, 3, kNotFound},
        Refusal{"SoundBankMissing", {"bank.fev"}, {"bank.fev"}, 3, kNotFound},
        Refusal{"EventsAreAFolder", {"bank.fsb"}, {"bank.fsb", "bank.fev\\"}, 3, kNotFound}),
    [](const auto& info) { return info.param.name; });

// Another program holds one of the four files, or a package may not be
// replaced: the run fails with a report naming that file, a package written
// before it stays, every other earlier package keeps its contents.
struct Obstacle {
    std::string name;
    std::string file;  // the file in the way
    DWORD access;      // how the other program holds it (0: not held)
    DWORD share;
    DWORD attributes;     // given to the file; FILE_ATTRIBUTE_DIRECTORY makes a folder
    std::string message;  // the report, with %s for the file's full path
    bool sound_bank_packed;
};

const std::string kInUse =
    "FileInUse: The process cannot access the file '%s' because it is being used by another "
    "process.";
const std::string kDenied = "AccessDenied: Access to the path '%s' is denied.";

void PrintTo(const Obstacle& c, std::ostream* os)
{
    *os << c.name;
}

class Obstacles : public EndToEnd, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(Obstacles, FailWithoutHarm)
{
    const Obstacle& c = GetParam();
    MakePair("bank");
    const Bytes old_package = MakeBytes(5'000, 3);
    const bool is_package = c.file.ends_with(".bsb") || c.file.ends_with(".bev");
    if (c.attributes == FILE_ATTRIBUTE_DIRECTORY) {
        ASSERT_TRUE(CreateDirectoryW(At(c.file).c_str(), nullptr));
    } else if (is_package) {
        WriteBytes(At(c.file), old_package);
    }
    if (c.attributes == FILE_ATTRIBUTE_READONLY) {
        ASSERT_TRUE(SetFileAttributesW(At(c.file).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.access != 0) {
        held = CreateFileW(At(c.file).c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }

    const RunResult run = RunProgram(folder_, {"bank.fsb"});
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    std::string message = c.message;
    message.replace(message.find("%s"), 2, FullPathOf(c.file));
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Unhandled Exception: " + message + "\r\n");
    if (c.sound_bank_packed) {
        EXPECT_EQ(Inflated(At("bank.bsb")), SoundBankPackage(fsb_));
    } else if (c.file != "bank.bsb") {
        EXPECT_FALSE(fs::exists(At("bank.bsb")));
    }
    if (is_package && c.attributes != FILE_ATTRIBUTE_DIRECTORY) {
        EXPECT_EQ(ReadBytes(At(c.file)), old_package);
    }
    if (c.file != "bank.bev") {
        EXPECT_FALSE(fs::exists(At("bank.bev")));
    }
    for (const std::string& name : Entries()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Obstacles,
    ::testing::Values(Obstacle{"SoundBankHeldWithoutSharing", "bank.fsb",
                               GENERIC_READ | GENERIC_WRITE, 0, 0, kInUse, false},
                      Obstacle{"SoundBankOpenForWriting", "bank.fsb", GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, 0, kInUse, false},
                      Obstacle{"EventsHeldWithoutSharing", "bank.fev", GENERIC_READ, 0, 0, kInUse,
                               true},
                      Obstacle{"SoundBankPackageOpenInAReader", "bank.bsb", GENERIC_READ,
                               FILE_SHARE_READ, 0, kInUse, false},
                      Obstacle{"EventPackageHeldWithoutSharing", "bank.bev",
                               GENERIC_READ | GENERIC_WRITE, 0, 0, kInUse, true},
                      Obstacle{"ReadOnlySoundBankPackage", "bank.bsb", 0, 0,
                               FILE_ATTRIBUTE_READONLY, kDenied, false},
                      Obstacle{"FolderNamedLikeTheEventPackage", "bank.bev", 0, 0,
                               FILE_ATTRIBUTE_DIRECTORY, kDenied, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
