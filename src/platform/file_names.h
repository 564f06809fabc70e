#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Rules about file names that are the same on every system, kept free of
// system calls so that they are tested alike everywhere. Names are UTF-8.

namespace bankpack::platform {

// Whether `path` could name a file at all: not empty, not only spaces, no
// NUL, and not ending in a folder separator (a path that does names the
// folder, even where the entry before it is a file).
bool CouldNameAFile(std::string_view path);

// The longest name a folder takes on the systems the tool runs on: 255
// bytes on POSIX file systems, 255 UTF-16 units on Windows.
inline constexpr std::size_t kMaxNameLength = 255;

// How a system counts the length of a name.
enum class NameUnits { Bytes, Utf16 };

// The length of the UTF-8 `name` counted in `units`.
std::size_t NameLength(std::string_view name, NameUnits units);

// Eight letters and digits, different each time, for temporary names.
std::string RandomTag();

// The name of the temporary file a package named `package_name` is written
// to before it takes the package's place: hidden where a leading dot hides
// a file, and ending in ".tmp", never in ".bsb" or ".bev", so that no run
// takes it for a package. A package name near the folder's limit gets a
// short name instead, so that every name that fits can be packed.
std::string TempNameFor(std::string_view package_name, std::string_view tag, NameUnits units);

}  // namespace bankpack::platform
