#pragma once

// bankpack.exe run as a user's program would be: a fresh folder as the
// current one, standard output and error captured byte for byte. Another
// program holding a file is this test process itself, with the share mode
// that program would ask for.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace bankpack::test {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

void WriteBytes(const fs::path& path, const Bytes& bytes);
// The file's bytes, or nullopt when it cannot be opened.
std::optional<Bytes> ReadBytes(const fs::path& path);

// Synthetic bank data: a pseudo-random walk with runs, so that deflate has
// something to find and several compression chunks are filled.
Bytes MakeBytes(std::size_t size, std::uint32_t seed);

struct RunResult {
    DWORD status = 0;
    std::string out;
    std::string err;
};

// Runs `program` (bankpack.exe or bankunpack.exe, beside the tests) in
// `folder` with standard input from NUL (no console, so no key wait) and the
// outputs captured in files beside the folder. `output` replaces the
// captured standard output when given.
RunResult RunProgram(const fs::path& folder, const std::vector<std::string>& args,
                     HANDLE output = nullptr, const wchar_t* program = L"bankpack.exe");

// Runs `command_line` (a program and its arguments as cmd would be given
// them) in `folder`, with standard input from NUL and the outputs captured.
RunResult RunCommandLine(const fs::path& folder, std::wstring command_line);

// The path of `program` beside the tests.
fs::path ProgramPath(const wchar_t* program);

// The first line of README.txt, as shipped beside the programs, that holds
// `text`, without its leading spaces; "" where none does.
std::string ReadmeLine(const std::string& text);

// The same, in two steps, for a test that acts while the program runs.
struct StartedProgram {
    PROCESS_INFORMATION process{};
    fs::path out_path;
    fs::path err_path;
};
StartedProgram StartProgram(const fs::path& folder, const std::vector<std::string>& args,
                            HANDLE output = nullptr, const wchar_t* program = L"bankpack.exe");
// Waits for the program to end, for 20 s at most (then it is ended and the
// test fails), and collects what it wrote.
RunResult FinishProgram(StartedProgram& started);

// A fresh folder for one run, named after the test; removed afterwards.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path At(const std::string& name) const { return folder_ / Wide(name); }
    // The path the program names a file by in its messages.
    std::string FullPathOf(const std::string& name) const;
    std::set<std::string> Entries() const;
    // Writes the bank pair `base`.fsb and `base`.fev.
    void MakePair(const std::string& base);
    // Both packages of `base` hold what the pair makes.
    void ExpectPackages(const std::string& base);

    fs::path folder_;
    // Larger than one compression chunk, and not a multiple of it.
    const Bytes fsb_ = MakeBytes(2'500'000, 7);
    const Bytes fev_ = MakeBytes(3'000, 11);
};

}  // namespace bankpack::test
