#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every rule about paths and file names, the same on every system and free
// of system calls, so that both programs and every platform agree on them and
// they are tested alike everywhere. Names are UTF-8; both slash and backslash
// separate folders, and a leading drive letter with a colon is no part of a
// file name.

namespace bankpack {

// ---- Parts of a path ----------------------------------------------------------

// The extension of `path`, its last dot included; empty when the name has no
// dot, ends in a dot, or the last dot lies in a folder name.
std::string_view ExtensionOf(std::string_view path);

// `text` with its ASCII letters in lower case. Only ASCII letters can make
// the extensions the tools know, and every locale lower-cases them the same
// way, so this gives the locale's answer for them.
std::string LowerAscii(std::string_view text);

// The last component of `path`, without folders or a drive prefix.
std::string_view FinalComponent(std::string_view path);

// The final component without its last dot and what follows it.
std::string BaseNameOf(std::string_view path);

// `path` with its extension (if any) replaced by a dot and `extension`.
std::string ChangeExtension(std::string_view path, std::string_view extension);

// `name` in the folder `folder`, as a user would write it: joined by
// `separator` unless the folder ends in a separator already.
std::string JoinPath(std::string_view folder, std::string_view name, char separator);

// The folder part of `path` as it was written, separator and drive prefix
// included: what stands before its final component ("" for none).
std::string_view FolderPart(std::string_view path);

// Whether `path` could name a file at all: not empty, not only spaces, no
// NUL, and not ending in a folder separator (a path that does names the
// folder, even where the entry before it is a file).
bool CouldNameAFile(std::string_view path);

// ---- Names a folder takes ---------------------------------------------------

// The longest name a folder takes on the systems the tools run on: 255
// bytes on POSIX file systems, 255 UTF-16 units on Windows.
inline constexpr std::size_t kMaxNameLength = 255;

// How a system counts the length of a name.
enum class NameUnits { Bytes, Utf16 };

// The length of the UTF-8 `name` counted in `units`.
std::size_t NameLength(std::string_view name, NameUnits units);

// Twelve letters and digits, different each time, for temporary names.
// Safe to call from any thread.
std::string RandomTag();

// The name of the temporary file that a file named `name` is written to
// before it takes that name: ".NAME.bankpack-TAG.tmp", hidden where a leading
// dot hides a file, and ending in ".tmp", never in the extension of a package
// or a bank, so that no run takes it for one. The marker and the tag of
// twelve letters and digits make it a name nobody writes by accident, so
// that a run may take one it finds for another run's leftover. A name near
// the folder's limit gets the short ".bankpack-TAG.tmp" instead, so that
// every name that fits can be written.
std::string TempNameFor(std::string_view name, std::string_view tag, NameUnits units);

// Whether `candidate` is a temporary name that TempNameFor gives `name` with
// some tag of RandomTag's form: a file that a run writing `name` made.
bool IsTempNameFor(std::string_view candidate, std::string_view name, NameUnits units);

// The two files a finished file's name for an exchange stands for, by
// their inodes in the folder's device: the new file, and the earlier one it
// trades names with.
struct ExchangePair {
    std::uint64_t new_file = 0;
    std::uint64_t earlier = 0;
    bool operator==(const ExchangePair&) const = default;
};

// The name a finished file of `name` takes before it trades names with the
// earlier file (or a killed run leaves either of them under):
// ".NAME.bankpack-swap-NEW-EARLIER.tmp", the inodes in hexadecimal, or
// ".bankpack-swap-NEW-EARLIER.tmp" near the folder's limit. It names the
// only two files a clean-up may ever remove under it, and is no name that
// TempNameFor gives.
std::string ExchangeNameFor(std::string_view name, ExchangePair pair, NameUnits units);

// The pair that `candidate` stands for where it is a name ExchangeNameFor
// gives `name`; none otherwise.
std::optional<ExchangePair> ExchangeNameOf(std::string_view candidate, std::string_view name,
                                           NameUnits units);

// ---- Names in lines and reports ------------------------------------------------

// `name` as a line or a report shows it: every control character (C0, DEL,
// C1, and Unicode's line and paragraph separators) written as an escape
// (\t, \n, \r, \xHH, \uHHHH), so that a name is always one visible piece of
// one line and can never forge a line of its own. Everything else stays as
// it is, backslashes included (they separate Windows' folders).
std::string ShownName(std::string_view name);

}  // namespace bankpack
