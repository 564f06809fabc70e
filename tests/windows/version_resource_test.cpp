#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "version.h"

// Every program of the Windows edition carries a version resource, which
// Explorer shows in the file's properties. Read back here from the built
// .exe files beside this test with the system's own version API, and held
// against the project's version and each program's file name.

namespace {

namespace fs = std::filesystem;

// BANKPACK_PROGRAMS: the shipped programs, comma-separated; BANKPACK_VERSION
// (version.h): the project's version, such as 1.0.0.
std::vector<std::string> Programs()
{
    std::vector<std::string> programs;
    std::istringstream list(BANKPACK_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');) programs.push_back(name);
    return programs;
}

// The project's version as Windows keeps it: four numbers, missing ones 0.
std::vector<std::uint16_t> VersionNumbers()
{
    std::vector<std::uint16_t> numbers;
    std::istringstream version(BANKPACK_VERSION);
    for (std::string part; std::getline(version, part, '.');)
        numbers.push_back(static_cast<std::uint16_t>(std::stoul(part)));
    numbers.resize(4, 0);
    return numbers;
}

std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

fs::path ProgramFolder()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, length)).parent_path();
}

class VersionResource : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        const fs::path program = ProgramFolder() / Wide(GetParam() + ".exe");
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
        ASSERT_GT(size, 0u) << program << " has no version resource";
        info_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info_.data()));
    }

    const VS_FIXEDFILEINFO* Fixed() const
    {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info_.data(), L"\\", &value, &length) ||
            length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // A string of the resource, in the first language and code page it lists.
    std::optional<std::wstring> Text(const std::wstring& name) const
    {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info_.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
            length < 2 * sizeof(WORD))
            return std::nullopt;
        const WORD* translation = static_cast<const WORD*>(value);
        wchar_t block[64];
        swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
        if (!VerQueryValueW(info_.data(), (block + name).c_str(), &value, &length))
            return std::nullopt;
        return std::wstring(static_cast<const wchar_t*>(value));
    }

private:
    std::vector<unsigned char> info_;
};

TEST_P(VersionResource, NumbersAreTheProjectVersion)
{
    const VS_FIXEDFILEINFO* fixed = Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const std::vector<std::uint16_t> v = VersionNumbers();
    const DWORD high = static_cast<DWORD>(v[0]) << 16 | v[1];
    const DWORD low = static_cast<DWORD>(v[2]) << 16 | v[3];
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
}

TEST_P(VersionResource, TextsNameTheVersionAndTheProgram)
{
    const std::wstring version = Wide(BANKPACK_VERSION);
    const std::wstring program = Wide(GetParam());
    EXPECT_EQ(Text(L"FileVersion"), version);
    EXPECT_EQ(Text(L"ProductVersion"), version);
    EXPECT_EQ(Text(L"ProductName"), L"bankpack");
    EXPECT_EQ(Text(L"OriginalFilename"), program + L".exe");
    EXPECT_EQ(Text(L"InternalName"), program);
    EXPECT_NE(Text(L"FileDescription").value_or(L""), L"");
    EXPECT_NE(Text(L"LegalCopyright").value_or(L"").find(L"MIT License"), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionResource, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
