#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text laid out for a terminal or a console window: how many columns a text
// takes, padding for tables, and the progress line of long work. Free of
// system calls, so that it is tested alike on every system.

namespace bankpack {

// The columns UTF-8 `text` takes on a terminal: one per character, two for
// the wide characters of East Asian scripts and emoji, none for combining
// marks.
std::size_t ColumnsOf(std::string_view text);

// `text` followed, or preceded, by spaces up to `columns` columns.
std::string PadRight(std::string_view text, std::size_t columns);
std::string PadLeft(std::string_view text, std::size_t columns);

// How long the progress line waits before it shows, and how often it is
// redrawn then: work that ends within the wait shows none.
inline constexpr int kProgressDelayMs = 1000;
inline constexpr int kProgressEveryMs = 250;

// The progress line for the file `name`, `done` bytes of `total` (none where
// the size is not known up front) read: "music.fsb: 1,20 из 2,00 ГиБ (60%)",
// in binary units chosen by the larger of the two. It fits in `columns` - 1
// columns, so that a terminal never wraps it: a long name loses its start to
// an ellipsis first. Never empty.
std::string ProgressText(std::string_view name, std::uint64_t done,
                         std::optional<std::uint64_t> total, std::size_t columns);

}  // namespace bankpack
