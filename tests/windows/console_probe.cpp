// Run by console_test inside a pseudo-console: the status line of long work
// drawn on a real console by the Windows platform layer, read back from the
// console's screen. Its findings, one a line, go to the report file it is
// given; what it draws goes to the console, as the programs draw it.
//
//   bankpack_console_probe.exe FOLDER REPORT
//
// FOLDER holds music.bsb and music.bev, which a run of bankunpack checks
// with every read slowed down, so that the work takes longer than the
// progress line's delay.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bankunpack/driver.h"
#include "frame/console_lines.h"
#include "frame/progress.h"
#include "platform/console_win32.h"
#include "platform/platform.h"

namespace {

using namespace bankpack;

HANDLE g_console = INVALID_HANDLE_VALUE;

// Row `y` of the screen, its trailing spaces left out.
std::string Row(SHORT y)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(g_console, &info)) return "<no screen>";
    std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(g_console, text.data(), static_cast<DWORD>(text.size()),
                                COORD{0, y}, &read);
    text.resize(read);
    while (!text.empty() && text.back() == L' ') text.pop_back();
    std::string utf8(text.size() * 3, '\0');
    utf8.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr)));
    return utf8;
}

SHORT CursorY()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(g_console, &info) ? info.dwCursorPosition.Y : 0;
}

SHORT CursorX()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(g_console, &info) ? info.dwCursorPosition.X : -1;
}

// The system's files, every read of a package slowed as from a slow disk.
class SlowFiles final : public platform::FileSystemOver {
public:
    explicit SlowFiles(const platform::FileSystem& inner) : FileSystemOver(inner) {}

    std::unique_ptr<platform::SharedReadFile> OpenShared(const std::string& path,
                                                         platform::FileKinds kinds) const override
    {
        return std::make_unique<Reader>(inner().OpenShared(path, kinds));
    }

private:
    class Reader final : public platform::SharedReadFile {
    public:
        explicit Reader(std::unique_ptr<platform::SharedReadFile> inner) : inner_(std::move(inner))
        {
        }
        std::optional<Version> VersionNow() const override { return inner_->VersionNow(); }
        std::size_t Read(std::span<std::uint8_t> into) override
        {
            Sleep(40);
            return inner_->Read(into.first(std::min<std::size_t>(into.size(), 64 * 1024)));
        }
        std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override
        {
            Sleep(40);
            return inner_->ReadAt(offset,
                                  into.first(std::min<std::size_t>(into.size(), 64 * 1024)));
        }
        void Rewind() override { inner_->Rewind(); }
        const std::string& full_path() const override { return inner_->full_path(); }
        const Entry& facts() const override { return inner_->facts(); }

    private:
        std::unique_ptr<platform::SharedReadFile> inner_;
    };
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    std::ofstream report(argv[2], std::ios::binary);
    g_console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_console == INVALID_HANDLE_VALUE) {
        report << "no console\n";
        return 3;
    }
    // As a program started in a console window has them.
    SetStdHandle(STD_OUTPUT_HANDLE, g_console);
    SetStdHandle(STD_ERROR_HANDLE, g_console);

    report << "available=" << platform::StatusLineAvailable()
           << " columns=" << platform::StatusLineColumns() << "\n";

    // Drawn, drawn over by a shorter line, erased.
    platform::ShowStatusLine("music.fsb: 1,00 из 2,00 МиБ (50%)");
    report << "drawn=[" << Row(CursorY()) << "]\n";
    platform::ShowStatusLine("a.fsb: 5,00 КиБ");
    report << "redrawn=[" << Row(CursorY()) << "]\n";
    platform::ClearStatusLine();
    report << "cleared=[" << Row(CursorY()) << "] x=" << CursorX() << "\n";

    // A run of bankunpack over slow reads, its lines on the console, the
    // row under the cursor watched while it runs.
    if (!SetCurrentDirectoryA(argv[1])) return 4;
    std::mutex seen_lock;
    std::string seen;
    bool done = false;
    std::thread watcher([&] {
        for (;;) {
            {
                const std::lock_guard lock(seen_lock);
                if (done) return;
            }
            const std::string row = Row(CursorY());
            if (row.rfind("music.bsb: ", 0) == 0) {
                const std::lock_guard lock(seen_lock);
                if (seen.empty()) seen = row;
            }
            Sleep(10);
        }
    });
    const SHORT first_row = CursorY();
    UnpackStatus status;
    {
        ReadingNow reading;
        const SlowFiles slow(platform::SystemFiles());
        const ProgressFiles files(slow, reading);
        ProgressLine progress(reading, SystemStatusLine(), std::chrono::milliseconds(200),
                              std::chrono::milliseconds(50));
        status = Unpack({"-t", "music.bsb", "music.bev"}, files, [&](std::string_view line) {
            progress.Between([line] { WriteLine(line); });
        });
    }
    {
        const std::lock_guard lock(seen_lock);
        done = true;
    }
    watcher.join();
    report << "status=" << static_cast<int>(status) << "\n";
    report << "seen=[" << seen << "]\n";
    for (SHORT y = first_row; y <= CursorY(); ++y) report << "screen=[" << Row(y) << "]\n";

    // Ctrl+C, Ctrl+Break or closing the window: the line goes, and none
    // comes again.
    platform::ShowStatusLine("x.fsb: 1,00 КиБ");
    platform::win32::EraseStatusLineForGood();
    report << "interrupted=[" << Row(CursorY()) << "]\n";
    platform::ShowStatusLine("x.fsb: 2,00 КиБ");
    report << "after=[" << Row(CursorY()) << "]\n";

    // Standard error that is no console: no line.
    const HANDLE nul =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nul);
    report << "available_to_nul=" << platform::StatusLineAvailable() << "\n";
    return 0;
}
