#include "rules/wildcard_rules.h"

#include <algorithm>

#include "rules/path_rules.h"

namespace bankpack {

namespace {

// The code points of UTF-8 `text`; a byte that starts no valid sequence
// stands for itself, so that any name can be matched.
std::u32string CodePoints(std::string_view text)
{
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80       ? 1
                                   : byte >> 5 == 6  ? 2
                                   : byte >> 4 == 14 ? 3
                                   : byte >> 3 == 30 ? 4
                                                     : 0;
        char32_t point = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = next >> 6 == 2;
            point = point << 6 | (next & 0x3F);
        }
        if (!valid) {
            points += static_cast<char32_t>(byte);
            ++i;
            continue;
        }
        points += length == 1 ? static_cast<char32_t>(byte) : point;
        i += length;
    }
    return points;
}

// Upper case as Windows compares names, for the scripts a bank's name is
// written in: Latin (ASCII and Latin-1), Greek and Cyrillic.
char32_t Folded(char32_t c)
{
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;     // à..þ, not ÷
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // α..ω, not final ς
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // а..я
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;                // ѐ..џ, ё among them
    return c;
}

std::u32string FoldedPoints(std::string_view text)
{
    std::u32string points = CodePoints(text);
    for (char32_t& c : points) c = Folded(c);
    return points;
}

}  // namespace

bool HasWildcard(std::string_view path)
{
    return FinalComponent(path).find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatches(std::string_view name, std::string_view pattern)
{
    const std::u32string n = FoldedPoints(name);
    const std::u32string p = FoldedPoints(pattern);
    // The last `*` met and where the name stood then: on a mismatch, that
    // star takes one character more.
    std::size_t i = 0, k = 0;
    std::size_t star = std::u32string::npos, star_at = 0;
    while (i < n.size()) {
        if (k < p.size() && (p[k] == U'?' || p[k] == n[i])) {
            ++i;
            ++k;
        } else if (k < p.size() && p[k] == U'*') {
            star = k++;
            star_at = i;
        } else if (star != std::u32string::npos) {
            k = star + 1;
            i = ++star_at;
        } else {
            return false;
        }
    }
    while (k < p.size() && p[k] == U'*') ++k;
    return k == p.size();
}

std::vector<std::string> Matching(const std::vector<std::string>& names, std::string_view pattern)
{
    std::vector<std::string> matching;
    for (const std::string& name : names)
        if (WildcardMatches(name, pattern)) matching.push_back(name);
    std::sort(matching.begin(), matching.end(), [](const std::string& a, const std::string& b) {
        const std::u32string fa = FoldedPoints(a), fb = FoldedPoints(b);
        return fa != fb ? fa < fb : a < b;
    });
    return matching;
}

}  // namespace bankpack
