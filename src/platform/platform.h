#pragma once

// Everything the tool asks of the operating system, in the tool's own terms.
// One implementation per system (*_posix.cpp, *_win32.cpp); the logic above
// this header never calls the system itself. Failures are thrown as Failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace bankpack::platform {

// ---- Process --------------------------------------------------------------

// Prepares the process before the driver runs: a closed pipe on standard
// output must not kill the tool, and an interrupt must not leave a half
// written package behind.
void InitProcess();

// The arguments that follow the program's name, as UTF-8. Windows hands
// them over as UTF-16, so that any file name the system can show reaches the
// program whole.
#ifdef _WIN32
std::vector<std::string> ProgramArguments(int argc, wchar_t** argv);
#else
std::vector<std::string> ProgramArguments(int argc, char** argv);
#endif

// True when the console window was opened for this run alone (a double click
// on the program, a file dropped on it) and closes as soon as the run ends.
bool ConsoleOpenedForThisRun();

// How many processors this run may use at once, at least 1: those its
// affinity allows, fewer where a quota caps its processor time (a cgroup's
// cpu.max on Linux), not those the machine has. Never fails; what cannot be
// asked falls back to the processors online.
unsigned UsableProcessorCount();

// ---- Console --------------------------------------------------------------

// Writes UTF-8 text to standard output at once, nothing held back. A missing
// or unusable standard output, or a pipe whose reader has gone, drops the
// text silently; any other refused write throws OutputError.
void WriteOutput(std::string_view text);

// Writes a report to standard error unbuffered; never fails, results ignored.
void WriteError(std::string_view text) noexcept;

// True when standard input is an interactive console that this run may read
// keys from (on a terminal: the terminal's foreground job).
bool HasKeyboard();

// Waits for one key press that counts and returns the text to echo for it:
// the key's character as UTF-8, or a single NUL for a key without one.
// Throws NoConsole when keys cannot be read.
std::string WaitForKey();

// ---- File system ------------------------------------------------------------

// Does `path` name an existing entry that is not a directory? Never fails:
// every error, and every path the host cannot look up, answers no.
bool IsExistingFile(std::string_view path);

// `path` made absolute against the current directory the run started in, for
// messages: a report names the file even when that folder has gone since.
std::string FullPath(std::string_view path);

// ---- Files ------------------------------------------------------------------

// A source opened for reading, shared for reading only: while it is open,
// other programs may read it but not write it. Closed when destroyed.
class SourceFile {
public:
    explicit SourceFile(const std::string& path);
    ~SourceFile();
    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&&) = delete;
    SourceFile(const SourceFile&) = delete;

    // What tells one version of a file from another.
    struct Version {
        std::uint64_t size = 0;
        std::int64_t modified = 0;  // the last write, in the system's own units
        bool operator==(const Version&) const = default;
    };
    // The file's version now; none for a source whose size is not known up
    // front (a pipe, a device, a file the system makes up as it is read).
    std::optional<Version> VersionNow() const;

    // Reads up to `into.size()` bytes; 0 at the end of the file.
    std::size_t Read(std::span<std::uint8_t> into);
    // Reads on from the first byte again.
    void Rewind();
    const std::string& full_path() const { return full_path_; }

private:
    std::intptr_t handle_;
    std::string full_path_;
};

// A package being written: the bytes go to a temporary file beside it, and
// Commit() puts them in place of the package whole. Destroyed without a
// commit, it removes the temporary file and leaves any earlier package as it
// was. Every failure names the package as given, never the temporary file.
// A package name that is a symbolic link keeps its link: the file it leads
// to is the one replaced.
class PackageFile {
public:
    // Fails before anything is written when the package may not be replaced:
    // it is a folder or anything else but a regular file, it may not be
    // written (read-only for everyone counts for root too), another program
    // holds it, its folder is sticky and it belongs to another user, it is
    // a link that another user made in a sticky folder open to all, or the
    // folder may not be written.
    explicit PackageFile(const std::string& path);
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    void Write(std::span<const std::uint8_t> bytes);
    // Renames the complete temporary file over the package.
    void Commit();
    const std::string& full_path() const { return full_path_; }

private:
    std::string path_;
    std::string full_path_;
    std::string target_;     // the file replaced, all links followed
    std::string temp_path_;  // the temporary file's name, once it has one
    std::intptr_t temp_handle_ = -1;
    std::intptr_t held_handle_ = -1;    // the earlier package, held while it is replaced
    std::intptr_t folder_handle_ = -1;  // the target's folder, where POSIX names are looked up
    std::uint32_t attributes_ = 0;      // Windows: the earlier package's, for the new one
    bool unnamed_ = false;              // the temporary file has no name until Commit
    bool committed_ = false;
};

}  // namespace bankpack::platform
