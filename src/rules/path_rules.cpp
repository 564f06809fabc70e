/*
 * Takes paths apart and puts them together as plain text, and makes, recognises and displays file
 * names, without asking the file system anything. The helpers that split a path rest on one
 * backward search for the last separator or dot, and those that return views point into the
 * caller's text, which must outlive them. Names for unfinished and swapped files come in pairs of
 * maker and recogniser: the recogniser pulls the variable part out of a candidate, has the maker
 * build the name again and accepts only an exact match. A change to a maker's format therefore
 * carries over to the comparison, but the recogniser's way of cutting must still fit it.
 */
#include "rules/path_rules.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <sstream>

namespace bankpack {

namespace {

bool IsSeparator(char c)
{
    // Both characters separate on every system, so a backslash inside a POSIX file name splits it
    // here too.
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
        // Stopping here keeps a dot in a folder's name from counting: "v1.2/readme" has no
        // extension.
        if (IsSeparator(path[i])) break;
    }
    return std::string_view::npos;
}

}  // namespace

std::string_view ExtensionOf(std::string_view path)
{
    const std::size_t dot = ExtensionDot(path);
    // A dot at the very end gives an empty result, not ".".
    if (dot == std::string_view::npos || dot + 1 == path.size()) return {};
    return path.substr(dot);
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through unchanged.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string_view FinalComponent(std::string_view path)
{
    for (std::size_t i = path.size(); i-- > 0;)
        if (IsSeparator(path[i])) return path.substr(i + 1);
    // With no separator, a drive prefix still has to go: "C:song.fsb" gives "song.fsb". A path
    // ending in a separator has already returned an empty name above.
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return path.substr(2);
    return path;
}

std::string BaseNameOf(std::string_view path)
{
    const std::string_view name = FinalComponent(path);
    return std::string(name.substr(0, name.rfind('.')));
}

std::string ChangeExtension(std::string_view path, std::string_view extension)
{
    const std::size_t dot = ExtensionDot(path);
    // Without an extension `dot` is npos, so the whole path is kept and the new extension is
    // appended. Only the last one is replaced: "a.tar.gz" with "fsb" becomes "a.tar.fsb".
    // `extension` comes without its dot.
    std::string result(path.substr(0, dot));
    result += '.';
    result += extension;
    return result;
}

std::string JoinPath(std::string_view folder, std::string_view name, char separator)
{
    std::string joined(folder);
    if (!joined.empty() && !IsSeparator(joined.back())) joined += separator;
    joined += name;
    return joined;
}

std::string_view FolderPart(std::string_view path)
{
    // The separator or drive prefix stays with the folder, so this part followed by FinalComponent
    // gives back the path exactly: "a/b.fsb" splits into "a/" and "b.fsb".
    return path.substr(0, path.size() - FinalComponent(path).size());
}

bool CouldNameAFile(std::string_view path)
{
    // This also turns away an empty path, which `back()` below relies on.
    if (path.find_first_not_of(' ') == std::string_view::npos) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    return !IsSeparator(path.back());
}

std::size_t NameLength(std::string_view name, NameUnits units)
{
    // Otherwise the length is counted in UTF-16 units: a two-byte "é" counts 1, a four-byte emoji
    // 2.
    if (units == NameUnits::Bytes) return name.size();
    std::size_t length = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // continues a character already counted
        // Characters beyond the Basic Multilingual Plane take a surrogate pair.
        length += byte >= 0xF0 ? 2 : 1;
    }
    return length;
}

namespace {

// IsTempNameFor cuts exactly this many characters out of a candidate, so a tag of any other length
// is not recognised.
constexpr std::size_t kTagLength = 12;
constexpr std::string_view kTempMarker = "bankpack-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::string_view kSwapMarker = "swap-";

bool IsTagCharacter(char c)
{
    // RandomTag's letters: ASCII, whatever the locale says is a letter.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string RandomTag()
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // An engine per thread: the programs' threads never share one.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The bounds are inclusive and the array ends in a NUL: 63 bytes, so the last letter has index
    // 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string tag(kTagLength, ' ');
    for (char& c : tag) c = kLetters[pick(engine)];
    return tag;
}

std::string TempNameFor(std::string_view name, std::string_view tag, NameUnits units)
{
    std::string tail(kTempMarker);
    tail += tag;
    tail += kTempEnd;
    std::string temp = ".";
    temp += name;
    temp += '.';
    temp += tail;
    // The limit applies to the finished name, dots, marker and tag included. Where it is passed,
    // the name is dropped whole rather than cut, which could split a character.
    if (NameLength(temp, units) <= kMaxNameLength) return temp;
    return "." + tail;
}

// Writes both file numbers in lower-case hexadecimal, so that a later run can read from the name
// alone which two files were being traded: 26 and 255 for "a.fsb" give
// ".a.fsb.bankpack-swap-1a-ff.tmp".
std::string ExchangeNameFor(std::string_view name, ExchangePair pair, NameUnits units)
{
    std::ostringstream numbers;
    numbers << std::hex << pair.new_file << '-' << pair.earlier;
    std::string tail(kTempMarker);
    tail += kSwapMarker;
    tail += numbers.str();
    tail += kTempEnd;
    std::string exchange = ".";
    exchange += name;
    exchange += '.';
    exchange += tail;
    if (NameLength(exchange, units) <= kMaxNameLength) return exchange;
    return "." + tail;
}

std::optional<ExchangePair> ExchangeNameOf(std::string_view candidate, std::string_view name,
                                           NameUnits units)
{
    // The two numbers lie between the marker and the end, the name's own
    // part in front of them: read back, then the name made again and
    // compared, so that no other shape passes.
    const std::string marker = std::string(kTempMarker) + std::string(kSwapMarker);
    // The last marker is the one that counts, since the file's own name may contain the same text.
    const std::size_t at = candidate.rfind(marker);
    if (at == std::string_view::npos || !candidate.ends_with(kTempEnd)) return std::nullopt;
    const std::string_view numbers = candidate.substr(
        at + marker.size(), candidate.size() - at - marker.size() - kTempEnd.size());
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    ExchangePair pair;
    for (const auto& [text, value] : {std::pair{numbers.substr(0, dash), &pair.new_file},
                                      std::pair{numbers.substr(dash + 1), &pair.earlier}}) {
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, *value, 16);
        // Both numbers must be read to their end: "1-2-3" fails because the second stops at its
        // dash, and a number too large for its field fails as well.
        if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    }
    // Parsing alone would let "1A" or "01a" through for 26; the rebuilt name has "1a", so they
    // fail here, as does a candidate made for another file.
    if (ExchangeNameFor(name, pair, units) != candidate) return std::nullopt;
    return pair;
}

bool IsTempNameFor(std::string_view candidate, std::string_view name, NameUnits units)
{
    // Keeps the subtraction below from wrapping round on a short candidate.
    if (candidate.size() < kTagLength + kTempEnd.size()) return false;
    const std::string_view tag =
        candidate.substr(candidate.size() - kTempEnd.size() - kTagLength, kTagLength);
    // The comparison below would accept any twelve characters, since it puts them back where they
    // came from. Without this check ".x.bankpack-swap-1a2b-ff.tmp", an exchange name, would pass
    // as a temporary name of "x" with the tag "swap-1a2b-ff"; its dashes rule it out.
    if (!std::all_of(tag.begin(), tag.end(), IsTagCharacter)) return false;
    return TempNameFor(name, tag, units) == candidate;
}

std::string ShownName(std::string_view name)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) {
            switch (byte) {
            case '\t': shown += "\\t"; break;
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            default:
                shown += "\\x";
                shown += kHex[byte >> 4];
                shown += kHex[byte & 0xF];
            }
            continue;
        }
        // U+0080 to U+009F (C2 80 to C2 9F), U+2028 and U+2029 (E2 80 A8/A9):
        // controls and line breaks of their own to some terminals.
        const auto next = [&](std::size_t at) {
            // Past the end this gives 0, which matches none of the ranges tested below, so a
            // sequence cut short is copied as it stands.
            return at < name.size() ? static_cast<unsigned char>(name[at]) : 0u;
        };
        unsigned code = 0;
        std::size_t length = 0;
        if (byte == 0xC2 && next(i + 1) >= 0x80 && next(i + 1) <= 0x9F) {
            code = next(i + 1);
            length = 2;
        } else if (byte == 0xE2 && next(i + 1) == 0x80 &&
                   (next(i + 2) == 0xA8 || next(i + 2) == 0xA9)) {
            // The last byte's low six bits complete the code: A8 gives 28, hence 2028.
            code = 0x2000 | (next(i + 2) & 0x3F);
            length = 3;
        }
        if (length == 0) {
            shown += name[i];
            continue;
        }
        shown += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(code >> shift) & 0xF];
        // The loop's own step accounts for the remaining byte of the sequence.
        i += length - 1;
    }
    return shown;
}

}  // namespace bankpack
