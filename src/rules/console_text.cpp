#include "rules/console_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "rules/path_rules.h"

namespace bankpack {

namespace {

// The code point that starts at `at` in UTF-8 `text`, and its length; a
// byte that starts no valid sequence is one column of its own.
char32_t PointAt(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    length = byte < 0x80 ? 1 : byte >> 5 == 6 ? 2 : byte >> 4 == 14 ? 3 : byte >> 3 == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        length = 1;
        return byte;
    }
    char32_t point = length == 1   ? byte
                     : length == 2 ? byte & 0x1F
                     : length == 3 ? byte & 0x0F
                                   : byte & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (next >> 6 != 2) {
            length = 1;
            return byte;
        }
        point = point << 6 | (next & 0x3F);
    }
    return point;
}

std::size_t ColumnsOfPoint(char32_t c)
{
    // Combining marks sit on the character before them.
    if ((c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
        (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F))
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The end of `text` that fits in `columns`, whole characters only.
std::string_view LastColumns(std::string_view text, std::size_t columns)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        PointAt(text, at, length);
        starts.push_back(at);
    }
    std::size_t start = text.size();
    std::size_t used = 0;
    for (std::size_t k = starts.size(); k-- > 0;) {
        std::size_t length = 0;
        const std::size_t wide = ColumnsOfPoint(PointAt(text, starts[k], length));
        if (used + wide > columns) break;
        used += wide;
        start = starts[k];
    }
    return text.substr(start);
}

// `bytes` in `unit` (a power of 1024) with two decimals and a decimal comma.
std::string InUnit(std::uint64_t bytes, std::uint64_t unit)
{
    const std::uint64_t hundredths = (bytes * 100 + unit / 2) / unit;
    char text[32];
    std::snprintf(text, sizeof text, "%llu,%02llu",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    return text;
}

}  // namespace

std::size_t ColumnsOf(std::string_view text)
{
    std::size_t columns = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length)
        columns += ColumnsOfPoint(PointAt(text, at, length));
    return columns;
}

std::string PadRight(std::string_view text, std::size_t columns)
{
    std::string padded(text);
    padded.append(columns - std::min(columns, ColumnsOf(text)), ' ');
    return padded;
}

std::string PadLeft(std::string_view text, std::size_t columns)
{
    std::string padded(columns - std::min(columns, ColumnsOf(text)), ' ');
    padded += text;
    return padded;
}

std::string ProgressText(std::string_view name, std::uint64_t done,
                         std::optional<std::uint64_t> total, std::size_t columns)
{
    // Bytes this large are shown in the unit of the larger number, so that
    // the two read alike.
    const std::uint64_t largest = std::max(done, total.value_or(0));
    std::uint64_t unit = 1024;
    const char* unit_name = "КиБ";
    if (largest >= (std::uint64_t{1} << 30)) {
        unit = std::uint64_t{1} << 30;
        unit_name = "ГиБ";
    } else if (largest >= (std::uint64_t{1} << 20)) {
        unit = std::uint64_t{1} << 20;
        unit_name = "МиБ";
    }
    std::string counts = ": " + InUnit(std::min(done, total.value_or(done)), unit);
    if (total) {
        counts += " из " + InUnit(*total, unit) + " " + unit_name;
        const std::uint64_t percent = *total == 0 ? 100 : std::min(done, *total) * 100 / *total;
        counts += " (" + std::to_string(percent) + "%)";
    } else {
        counts += std::string(" ") + unit_name;
    }
    const std::string shown = ShownName(name);
    // One column is kept free: a terminal that is written to its last
    // column may wrap the line before the next character comes.
    const std::size_t room = std::max<std::size_t>(columns, 2) - 1;
    const std::size_t for_counts = ColumnsOf(counts);
    if (ColumnsOf(shown) + for_counts <= room) return shown + counts;
    if (for_counts + 2 > room) return std::string(LastColumns(shown + counts, room));
    return "…" + std::string(LastColumns(shown, room - for_counts - 1)) + counts;
}

}  // namespace bankpack
