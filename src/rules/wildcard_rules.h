#pragma once

#include <string>
#include <string_view>
#include <vector>

// How bankunpack.exe reads a wildcard in a file argument. Windows hands a
// program its arguments as they were typed (cmd expands nothing), so a
// Windows program expands `*` and `?` itself. The rules are kept free of
// system calls, so that they are tested alike on every system.

namespace bankpack {

// Whether the final component of `path` holds a wildcard: `*` or `?`,
// neither of which a Windows file name may hold. A wildcard in a folder's
// name is left as it is, as Windows tools leave it.
bool HasWildcard(std::string_view path);

// Whether the file name `name` matches `pattern`: `*` stands for any run of
// characters (none included, dots included) and `?` for exactly one; other
// characters match themselves, case ignored as Windows ignores it for
// Latin, Greek and Cyrillic letters. Names and patterns are UTF-8.
bool WildcardMatches(std::string_view name, std::string_view pattern);

// The names among `names` that `pattern` matches, in the order Windows
// lists a folder on its own file system: case ignored, then byte for byte.
std::vector<std::string> Matching(const std::vector<std::string>& names, std::string_view pattern);

}  // namespace bankpack
