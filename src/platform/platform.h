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

#ifndef _WIN32
#include <signal.h>
#endif

#include "failure.h"
#include "rules/file_rules.h"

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

// ---- Memory -------------------------------------------------------------------

// A block of memory for the chunks a package is cut into, released when
// destroyed; throws std::bad_alloc when the system has none. Where the
// system can, it is backed by large pages: on this kind of machine a fresh
// 4 KiB page costs as much to fault in as copying it many times over, and a
// small bank's buffers are all fresh. Its bytes start undefined.
class ChunkMemory {
public:
    explicit ChunkMemory(std::size_t bytes);
    ~ChunkMemory();
    ChunkMemory(const ChunkMemory&) = delete;
    ChunkMemory& operator=(const ChunkMemory&) = delete;

    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t mapped_ = 0;  // what the system handed out, to give it back
};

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

// `path` made absolute against the folder the run started in, for messages.
std::string FullPath(std::string_view path);

// The system's file system as the programs look at names: what stands at a
// name, never waiting and never failing (see FileLookup).
const FileLookup& SystemFiles();

// ---- Threads ----------------------------------------------------------------

// While it lives, threads started by the calling thread begin with the
// signals that come from outside (an interrupt, a termination) held back, so
// that such a signal is always handled on the thread that changes what is on
// disk, and never in the middle of a change. Nothing on Windows, whose
// console handler has a thread of its own.
class SignalsBlockedForNewThreads {
public:
    SignalsBlockedForNewThreads();
    ~SignalsBlockedForNewThreads();
    SignalsBlockedForNewThreads(const SignalsBlockedForNewThreads&) = delete;
    SignalsBlockedForNewThreads& operator=(const SignalsBlockedForNewThreads&) = delete;

private:
#ifndef _WIN32
    sigset_t previous_;
#endif
};

// ---- Files ------------------------------------------------------------------

// What a reader of a source sees: its bytes from the start, its version,
// and its name for messages.
class SourceFile {
public:
    virtual ~SourceFile() = default;

    // What tells one version of a file from another.
    struct Version {
        std::uint64_t size = 0;
        std::int64_t modified = 0;  // the last write, in the system's own units
        bool operator==(const Version&) const = default;
    };
    // The file's version now; none for a file whose size is not known up
    // front (a pipe, a device, a file the system makes up as it is read).
    virtual std::optional<Version> VersionNow() const = 0;
    // Whether another program has opened the file for writing since it was
    // opened here, where the system can tell (see SharedReadFile).
    virtual bool WrittenSinceOpened() const { return false; }

    // Reads up to `into.size()` bytes; 0 at the end of the file.
    virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
    // Reads on from the first byte again.
    virtual void Rewind() = 0;
    virtual const std::string& full_path() const = 0;
};

// Which files a SharedReadFile takes.
enum class FileKinds {
    Any,          // whatever the name leads to: a FIFO is read as it is fed
    RegularOnly,  // a regular file; anything else is refused without waiting
};

// A file read from start to end while other programs may read it but not
// write it (a share mode on Windows, a shared lock on POSIX). Closed when
// destroyed. Every failure names the file by its full path.
//
// On Linux it also holds a read lease where the system grants one (to the
// file's owner and to root, on a local file system): a file that another
// program has open for writing is then in use (FileInUse), as Windows'
// share mode makes it, and one that another program opens for writing
// while it is read is seen by WrittenSinceOpened, however coarse the file
// system's clock. Where no lease is granted, only the version tells.
class SharedReadFile : public SourceFile {
public:
    explicit SharedReadFile(const std::string& path, FileKinds kinds = FileKinds::Any);
    ~SharedReadFile() override;
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;

    std::optional<Version> VersionNow() const override;
    bool WrittenSinceOpened() const override;
    std::size_t Read(std::span<std::uint8_t> into) override;
    // Reads up to `into.size()` bytes from byte `offset` on, wherever Read
    // has got to; 0 at or past the end. Several threads may read at once,
    // each where it likes, as long as none reads with Read meanwhile.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into);
    void Rewind() override;
    const std::string& full_path() const override { return full_path_; }
    // What the system reported about the file when it was opened.
    const Entry& facts() const { return facts_; }

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
    int lease_slot_ = -1;  // where the lease's break is recorded, while one is held
#endif
    std::string full_path_;
    Entry facts_;
};

// The bytes of a source whose size is not known up front, kept on disk
// instead of in memory until they are packed: a file without a name in the
// folder of the package (`beside`), where the file system can make one, or
// else a hidden named one removed at once. The system returns its space
// however the process ends. Read back as a source under the source's name
// (`source_full_path`); a failure to write it names the package.
class SpoolFile : public SourceFile {
public:
    SpoolFile(const std::string& beside, std::string source_full_path);
    ~SpoolFile() override;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    void Write(std::span<const std::uint8_t> bytes);

    std::optional<Version> VersionNow() const override;
    std::size_t Read(std::span<std::uint8_t> into) override;
    void Rewind() override;
    const std::string& full_path() const override { return source_full_path_; }

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
    std::string package_full_path_;
    std::string source_full_path_;
};

// The new contents of a file, replaced whole: the bytes go to a temporary
// file beside it, and Commit() puts them in its place at once. Destroyed
// without a commit, it removes the temporary file and leaves any earlier
// file as it was. Every failure names the file as given, never the
// temporary one. What a link at the name becomes is up to the rules.
//
// Only names it made are ever removed: the temporary file's, never the
// file's own. A hidden temporary file of the same file that a killed run
// left behind, held by no run any more and belonging to this run's user, is
// removed when the file is replaced again (see IsAbandonedTemporary).
class FileReplacement {
public:
    // Fails before anything is written when the rules refuse what stands at
    // the name (see ReplacementRefusal), when a link on the way is one
    // another user planted in a shared folder (see MayFollowLink), or when
    // the folder may not be written.
    explicit FileReplacement(const std::string& path, ReplacementRules rules = {});
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void Write(std::span<const std::uint8_t> bytes);
    // Puts the complete temporary file in place of the file. Whatever
    // stands at the name then is one the rules allow to replace: a file
    // that took the name since the start meets them as the first one did,
    // and is never replaced unchecked.
    void Commit();

private:
    std::string full_path_;
    ReplacementRules rules_;
    bool committed_ = false;
#ifdef _WIN32
    void CreateTemporary();
    void PutInPlace();

    std::wstring target_;           // the file replaced, all links followed
    std::wstring temp_path_;        // the temporary file beside it
    void* temp_handle_;             // the temporary file, marked for deletion until Commit
    void* held_handle_;             // the earlier file, held while it is replaced
    std::uint32_t attributes_ = 0;  // the earlier file's, for the new one
    bool had_earlier_ = false;      // a file or a link stood at the name at the start
#else
    void CreateTemporary(const Entry& earlier);
    void Release() noexcept;
    void NameTemporary();
    void PutInPlace();
    void AdoptNewcomer();
    void ReplaceDisplaced();

    std::string name_;       // the entry replaced, in its folder
    std::string temp_name_;  // the temporary file's name in that folder, once it has one
    int temp_fd_ = -1;
    int temp_lock_fd_ = -1;  // holds the temporary file's lock until it is renamed or gone
    int held_fd_ = -1;       // the earlier file, held while it is replaced
    int folder_fd_ = -1;     // the folder where names are looked up
    bool unnamed_ = false;   // the temporary file has no name until Commit
    // What stood at the name when it last passed the rules.
    std::optional<FileIdentity> earlier_;
#endif
};

}  // namespace bankpack::platform
