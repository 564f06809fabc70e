// The status line of long work on a Windows console: drawn, redrawn,
// erased before every line and for good on an interrupt, by the platform
// layer on a real console (a pseudo-console of the system's, read back from
// its screen by bankpack_console_probe.exe), and never where standard error
// is no console. The rules of the line, its delay included, are tested
// in-process on every system (progress_test, console_text_test).

// CreatePseudoConsole is declared for Windows 10 1809 on.
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "support/oracle.h"
#include "support/texts.h"
#include "windows/runner.h"

namespace bankpack::test {
namespace {

// What the probe found, a line each.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Runs the probe in a fresh pseudo-console of 80 columns; its report.
std::string RunProbeInAConsole(const fs::path& folder)
{
    HANDLE input_read, input_write, output_read, output_write;
    EXPECT_TRUE(CreatePipe(&input_read, &input_write, nullptr, 0));
    EXPECT_TRUE(CreatePipe(&output_read, &output_write, nullptr, 0));
    HPCON console;
    const HRESULT made = CreatePseudoConsole(COORD{80, 25}, input_read, output_write, 0, &console);
    if (FAILED(made)) {
        ADD_FAILURE() << "no pseudo-console: " << std::hex << made;
        return {};
    }
    // What the console shows is drained as it comes: a full pipe would stop it.
    std::thread drain([output_read] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
    });

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    EXPECT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
    EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                          sizeof console, nullptr, nullptr));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;
    const fs::path report = folder.wstring() + L".report";
    std::wstring command = L"\"" + ProgramPath(L"bankpack_console_probe.exe").wstring() + L"\" \"" +
                           folder.wstring() + L"\" \"" + report.wstring() + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &startup.StartupInfo, &process);
    EXPECT_TRUE(started) << "cannot start the probe: " << GetLastError();
    if (started) {
        if (WaitForSingleObject(process.hProcess, 20'000) == WAIT_TIMEOUT) {
            ADD_FAILURE() << "the probe was still running after 20 s";
            TerminateProcess(process.hProcess, 9);
        }
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        EXPECT_EQ(status, 0u) << "the probe failed";
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    DeleteProcThreadAttributeList(list);
    ClosePseudoConsole(console);
    CloseHandle(input_read);
    CloseHandle(input_write);
    CloseHandle(output_write);
    drain.join();
    CloseHandle(output_read);
    const std::optional<Bytes> found = ReadBytes(report);
    DeleteFileW(report.c_str());
    return found ? std::string(found->begin(), found->end()) : std::string("<no report>");
}

class Console : public EndToEnd {};

TEST_F(Console, TheStatusLineIsDrawnErasedAndLeavesOnlyTheLines)
{
    // Two MiB read 64 KiB at a time, each read slowed: well past the delay.
    const Bytes bank = MakeBytes(2'000'000, 5);
    WriteBytes(At("music.bsb"), Compress(SoundBankPackage(bank), 15, 0));
    WriteBytes(At("music.bev"), Compress(EventPackage(fev_, bank)));

    const std::vector<std::string> report = Lines(RunProbeInAConsole(folder_));

    const std::vector<std::string> expected = {
        "available=1 columns=80",
        "drawn=[music.fsb: 1,00 из 2,00 МиБ (50%)]",
        // The rest of the longer line is written over.
        "redrawn=[a.fsb: 5,00 КиБ]",
        "cleared=[] x=0",
        "status=0",
        "seen=[]",  // the line is checked below
        "screen=[SUCCESS: Пакет music.bsb в порядке]",
        "screen=[SUCCESS: Пакет music.bev в порядке]",
        "screen=[SUCCESS: music.bsb и music.bev — одна пара]",
        "screen=[]",
        "interrupted=[]",
        "after=[]",
        "available_to_nul=0",
    };
    ASSERT_EQ(report.size(), expected.size()) << ::testing::PrintToString(report);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == "seen=[]") {
            // Drawn while the package was read: its name, how far, of what.
            EXPECT_TRUE(report[i].starts_with("seen=[music.bsb: ")) << report[i];
            EXPECT_NE(report[i].find(" МиБ ("), std::string::npos) << report[i];
            continue;
        }
        EXPECT_EQ(report[i], expected[i]);
    }
}

}  // namespace
}  // namespace bankpack::test
