#pragma once

// Files and folders for the end-to-end tests: a fresh folder per test, and
// the zlib inflater that checks what the tool wrote.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace bankpack::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries directly inside.
    std::set<std::string> Names() const;

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);

// Bytes that look like compressed audio, the same for the same seed.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
// Bytes that deflate well.
Bytes PatternBytes(std::size_t size);
Bytes TextBytes(const std::string& text);

struct Inflated {
    bool complete = false;  // one whole zlib stream that ends exactly at the end of the file
    Bytes bytes;
};

// Inflates a package file with zlib's own inflater.
Inflated Inflate(const Bytes& stream);

std::uint32_t Adler(const Bytes& bytes, std::size_t from = 0);
std::uint32_t LittleEndianAt(const Bytes& bytes, std::size_t offset);

}  // namespace bankpack::test
