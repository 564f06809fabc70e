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
// the key's character as UTF-8, or a single NUL for a key without one; on a
// POSIX terminal, followed by a line end so that the shell's prompt starts
// on a line of its own. Throws NoConsole when keys cannot be read.
std::string WaitForKey();

// ---- File system ------------------------------------------------------------

// Remembers the folder the run starts in: FullPath resolves against it for
// the rest of the run, so that a report names the file even when that folder
// has gone since. Called once, before any file is touched.
void RememberStartFolder();

// Does `path` name an existing entry that is not a directory? Never fails:
// every error, and every path the host cannot look up, answers no.
bool IsExistingFile(std::string_view path);

// `path` made absolute against the folder the run started in, for messages.
std::string FullPath(std::string_view path);

// ---- Files ------------------------------------------------------------------

// A file read from start to end while other programs may read it but not
// write it (a share mode on Windows, a shared lock on POSIX). Closed when
// destroyed. Every failure names the file by its full path.
class SharedReadFile {
public:
    explicit SharedReadFile(const std::string& path);
    ~SharedReadFile();
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;

    // What tells one version of a file from another.
    struct Version {
        std::uint64_t size = 0;
        std::int64_t modified = 0;  // the last write, in the system's own units
        bool operator==(const Version&) const = default;
    };
    // The file's version now; none for a file whose size is not known up
    // front (a pipe, a device, a file the system makes up as it is read).
    std::optional<Version> VersionNow() const;

    // Reads up to `into.size()` bytes; 0 at the end of the file.
    std::size_t Read(std::span<std::uint8_t> into);
    // Reads on from the first byte again.
    void Rewind();
    const std::string& full_path() const { return full_path_; }

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
    std::string full_path_;
};

// The new contents of a file, replaced whole: the bytes go to a temporary
// file beside it, and Commit() puts them in its place at once. Destroyed
// without a commit, it removes the temporary file and leaves any earlier
// file as it was. Every failure names the file as given, never the
// temporary one. A name that is a symbolic link keeps its link: the file it
// leads to is the one replaced.
class FileReplacement {
public:
    // Fails before anything is written when the file may not be replaced:
    // it is a folder or anything else but a regular file, it may not be
    // written (read-only for everyone counts for root too), another program
    // holds it, its folder is sticky and it belongs to another user, it is
    // a link that another user made in a sticky folder open to all, or the
    // folder may not be written.
    explicit FileReplacement(const std::string& path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void Write(std::span<const std::uint8_t> bytes);
    // Puts the complete temporary file in place of the file.
    void Commit();

private:
    std::string full_path_;
    bool committed_ = false;
#ifdef _WIN32
    std::wstring target_;           // the file replaced, all links followed
    std::wstring temp_path_;        // the temporary file beside it
    void* temp_handle_;             // the temporary file, marked for deletion until Commit
    void* held_handle_;             // the earlier file, held while it is replaced
    std::uint32_t attributes_ = 0;  // the earlier file's, for the new one
#else
    std::string name_;       // the file replaced, all links followed, in its folder
    std::string temp_name_;  // the temporary file's name in that folder, once it has one
    int temp_fd_ = -1;
    int held_fd_ = -1;      // the earlier file, held while it is replaced
    int folder_fd_ = -1;    // the folder where names are looked up
    bool unnamed_ = false;  // the temporary file has no name until Commit
#endif
};

}  // namespace bankpack::platform
