/*
 * Takes names apart and rebuilds them as text alone, without looking at the disk. ExtensionDot and
 * FinalComponent scan back from the end and stop at the nearest separator, so a dot in a folder's
 * name is not taken for an extension. PairFor derives its four names from the base name.
 */
#include "driver/bank_paths.h"

namespace bankpack {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Index of the dot that starts the extension, or npos.
std::size_t ExtensionDot(std::string_view path)
{
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') return i;
        if (IsSeparator(path[i])) break;
    }
    return std::string_view::npos;
}

}  // namespace

std::string_view ExtensionOf(std::string_view path)
{
    const std::size_t dot = ExtensionDot(path);
    // For "bank." this is empty, though ChangeExtension still cuts at that dot and gives
    // "bank.bsb".
    if (dot == std::string_view::npos || dot + 1 == path.size()) return {};
    return path.substr(dot);
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool IsBankExtension(std::string_view extension)
{
    const std::string lower = LowerAscii(extension);
    return lower == ".fsb" || lower == ".fev";
}

std::string_view FinalComponent(std::string_view path)
{
    for (std::size_t i = path.size(); i-- > 0;)
        if (IsSeparator(path[i])) return path.substr(i + 1);
    // Reached only where there is no separator: "C:bank.fsb" gives "bank.fsb".
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return path.substr(2);
    return path;
}

std::string BaseNameOf(std::string_view path)
{
    const std::string_view name = FinalComponent(path);
    // Without a dot, rfind gives npos and the whole name is kept.
    return std::string(name.substr(0, name.rfind('.')));
}

std::string ChangeExtension(std::string_view path, std::string_view extension)
{
    const std::size_t dot = ExtensionDot(path);
    std::string result(path.substr(0, dot));
    result += '.';
    result += extension;
    return result;
}

BankPair PairFor(std::string_view argument)
{
    const std::string base = BaseNameOf(argument);
    BankPair pair{base + ".fsb", base + ".fev", {}, {}};
    // Only the last extension changes: "x/a.b.FSB" has the base "a.b" and gives "a.b.bsb".
    pair.bsb = ChangeExtension(pair.fsb, "bsb");
    pair.bev = ChangeExtension(pair.fev, "bev");
    return pair;
}

}  // namespace bankpack
