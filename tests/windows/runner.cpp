/*
 * Starts the bankpack programs as child processes and gathers their exit status, output and files
 * for the end-to-end tests. A start joins the UTF-8 arguments into one wide command line and sends
 * the child's output to files named after its working folder. A started program then needs one
 * call of FinishProgram, which waits, reads and deletes those files and closes the process
 * handles; RunProgram and RunCommandLine do both steps at once. The EndToEnd fixture supplies the
 * folder and compares the packages found there with those the oracle builds.
 */
#include "windows/runner.h"

#include <cstdint>

#include "support/oracle.h"

namespace bankpack::test {

std::wstring Wide(const std::string& utf8)
{
    // One UTF-8 byte gives at most one UTF-16 unit, so the byte count is room enough: the 8 bytes
    // of "банк" become 4 units. For empty input the call returns 0, which leaves an empty string.
    std::wstring wide(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(n));
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    // A UTF-16 unit needs at most 3 bytes: the euro sign takes 3 for one unit, a surrogate pair 4
    // for two.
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
    // A fatal assertion leaves only this function; the calling test goes on.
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
    // A successful read of 0 bytes marks the end of the file, so an empty file gives empty bytes,
    // not nullopt.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(file);
    return bytes;
}

// Synthetic bank data: a pseudo-random walk with runs, so that deflate has
// something to find and several compression chunks are filled.
Bytes MakeBytes(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the same size and seed give the same bytes
        // everywhere. The choices below use the high bits because the low bits of such a generator
        // repeat after short periods.
        state = state * 1664525u + 1013904223u;
        // The top four bits are 0 to 15, and values under 6 pick the slow counter: for i from 970
        // to 1066 it stays 10, which makes the repeats.
        bytes[i] = (state >> 28) < 6 ? static_cast<std::uint8_t>(i / 97)
                                     : static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

namespace {

// The captured text of a stream, or a mark where its file is gone.
std::string Text(const std::optional<Bytes>& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

HANDLE InheritableFile(const fs::path& path, DWORD access, DWORD disposition)
{
    // TRUE marks the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

StartedProgram StartCommandLine(const fs::path& folder, std::wstring command, HANDLE output)
{
    StartedProgram started;
    // The suffix is added to the folder's own name, so the file lies beside the folder and does
    // not show up in Entries(). The name depends on the folder alone: finish one run before
    // starting the next in the same folder.
    started.out_path = folder.wstring() + L".out";
    started.err_path = folder.wstring() + L".err";
    const HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = InheritableFile(started.out_path, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = InheritableFile(started.err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    // With a given `output`, which must be inheritable, the .out file is still created but stays
    // empty, so RunResult::out is "".
    startup.hStdOutput = output != nullptr ? output : out;
    startup.hStdError = err;
    // CreateProcessW may write into the command line, hence the string taken by value. With no
    // application name, Windows takes the program from the first, quoted, part of the line.
    const BOOL ok =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       folder.c_str(), &startup, &started.process);
    // The child has its own inherited copies, so these can be closed at once. `output` stays open,
    // as it belongs to the caller.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(ok) << "cannot start " << Utf8(command);
    return started;
}

}  // namespace

fs::path ProgramPath(const wchar_t* program)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, length)).parent_path() / program;
}

std::string ReadmeLine(const std::string& text)
{
    const std::optional<Bytes> readme = ReadBytes(ProgramPath(L"README.txt"));
    if (!readme) return {};
    const std::string all(readme->begin(), readme->end());
    const std::size_t at = all.find(text);
    if (at == std::string::npos) return {};
    const std::size_t end = all.find("\r\n", at);
    // The result begins at the match, not at the line's start, so `text` should be the first words
    // of the line. If no line break follows, the count is larger than what remains and substr
    // stops at the end of the file.
    return all.substr(at, end - at);
}

StartedProgram StartProgram(const fs::path& folder, const std::vector<std::string>& args,
                            HANDLE output, const wchar_t* program)
{
    std::wstring command = L"\"" + ProgramPath(program).wstring() + L"\"";
    // Nothing is escaped here, so an argument must not contain a quote or end in a backslash.
    // RunCommandLine passes its line on as it is.
    for (const std::string& arg : args) command += L" \"" + Wide(arg) + L"\"";
    return StartCommandLine(folder, std::move(command), output);
}

RunResult RunCommandLine(const fs::path& folder, std::wstring command_line)
{
    StartedProgram started = StartCommandLine(folder, std::move(command_line), nullptr);
    return FinishProgram(started);
}

RunResult FinishProgram(StartedProgram& started)
{
    RunResult run;
    // The handle is null when the start failed; the status then stays 0, and the start has already
    // failed the test.
    if (started.process.hProcess != nullptr) {
        // Many times what any run takes: a run that waits for ever fails its
        // own test in seconds.
        constexpr DWORD kTimeLimitMs = 20'000;
        if (WaitForSingleObject(started.process.hProcess, kTimeLimitMs) == WAIT_TIMEOUT) {
            ADD_FAILURE() << "the program was still running after " << kTimeLimitMs / 1000
                          << " s and was ended";
            TerminateProcess(started.process.hProcess, 9);
            // TerminateProcess only begins the ending. Without this second wait the exit code
            // could still read as "still active" and the output files could still be in use.
            WaitForSingleObject(started.process.hProcess, INFINITE);
        }
        GetExitCodeProcess(started.process.hProcess, &run.status);
        CloseHandle(started.process.hThread);
        CloseHandle(started.process.hProcess);
        // Cleared so that a second call cannot wait on or close handles that are already closed.
        started.process = {};
    }
    run.out = Text(ReadBytes(started.out_path));
    run.err = Text(ReadBytes(started.err_path));
    DeleteFileW(started.out_path.c_str());
    DeleteFileW(started.err_path.c_str());
    return run;
}

RunResult RunProgram(const fs::path& folder, const std::vector<std::string>& args, HANDLE output,
                     const wchar_t* program)
{
    StartedProgram started = StartProgram(folder, args, output, program);
    return FinishProgram(started);
}

void EndToEnd::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Names of parameterized tests contain slashes, which would make nested folders: "A/B" with
    // test "C/0" becomes "A-B-C-0".
    for (char& c : name)
        if (c == '/') c = '-';
    folder_ = fs::temp_directory_path() / (L"bankpack-e2e-" + Wide(name));
    std::error_code ignored;
    // Clears what a run that never reached TearDown left behind, so the test starts with an empty
    // folder.
    fs::remove_all(folder_, ignored);
    fs::create_directories(folder_);
}

void EndToEnd::TearDown()
{
    std::error_code ignored;
    // A read-only file would keep its folder.
    for (const auto& entry : fs::directory_iterator(folder_, ignored))
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(folder_, ignored);
    // FinishProgram has normally deleted these two already; this covers a test that started a
    // program and returned before finishing it.
    DeleteFileW((folder_.wstring() + L".out").c_str());
    DeleteFileW((folder_.wstring() + L".err").c_str());
}

std::string EndToEnd::FullPathOf(const std::string& name) const
{
    wchar_t full[MAX_PATH];
    // Works on the name alone, so the file need not exist yet.
    const DWORD length = GetFullPathNameW(At(name).c_str(), MAX_PATH, full, nullptr);
    return Utf8(std::wstring(full, length));
}

std::set<std::string> EndToEnd::Entries() const
{
    std::set<std::string> names;
    // Lists one level only: a subfolder appears by name, its contents do not.
    for (const auto& entry : fs::directory_iterator(folder_))
        names.insert(Utf8(entry.path().filename().wstring()));
    return names;
}

void EndToEnd::MakePair(const std::string& base)
{
    WriteBytes(At(base + ".fsb"), fsb_);
    WriteBytes(At(base + ".fev"), fev_);
}

void EndToEnd::ExpectPackages(const std::string& base)
{
    const std::optional<Bytes> bsb = ReadBytes(At(base + ".bsb"));
    const std::optional<Bytes> bev = ReadBytes(At(base + ".bev"));
    ASSERT_TRUE(bsb && bev) << "a package of " << base << " is missing";
    EXPECT_TRUE(IsPackage(*bsb, SoundBankPackage(fsb_))) << base << ".bsb";
    // The event package is built from both banks, so a change in the sound bank alone changes what
    // is expected here.
    EXPECT_TRUE(IsPackage(*bev, EventPackage(fev_, fsb_))) << base << ".bev";
}

}  // namespace bankpack::test
