#pragma once

// Everything the tool asks of the operating system, in the tool's own terms.
// One implementation per system (*_posix.cpp, *_win32.cpp); the logic above
// this header never calls the system itself. Failures are thrown as Failure.

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Whether the system hands the program its arguments with wildcards as
// typed, leaving it to expand them (Windows), rather than expanded by the
// shell (POSIX).
bool ArgumentsKeepWildcards();

// The separator the system's own paths use, for names a program joins.
char PathSeparator();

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

// ---- The status line ----------------------------------------------------------
// One line of standard error that long work redraws in place and erases
// again: only on a terminal whose foreground job this run is (a console
// window on Windows), never in a file, a pipe or a log.

// Whether a status line may be drawn now. Asked before each drawing: a job
// sent to the background of its terminal stops drawing.
bool StatusLineAvailable();

// The columns of the terminal or console window standard error shows in.
std::size_t StatusLineColumns();

// Draws `text` in place of the status line drawn before, if any. A
// terminating signal, or Ctrl+C on Windows, erases it before the process
// ends, so that the terminal is left clean. Never fails.
void ShowStatusLine(std::string_view text) noexcept;

// Erases the status line, if one is drawn. Never fails.
void ClearStatusLine() noexcept;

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

// ---- Threads ----------------------------------------------------------------

// Holds back the asynchronous signals on this thread while a temporary file
// comes into being, takes its place or goes away, so that one is never left
// behind unregistered, never removed while its name may belong to someone
// else, and a change made in several steps (a pair of packages taking their
// names) is never cut in the middle by an interrupt's clean-up. Every other
// thread starts with them held back for good (see
// SignalsBlockedForNewThreads), so a held-back signal waits for this one.
// Sections nest: the outermost one holds the signals back, and its end lets
// them through again. Nothing on Windows, whose console handler waits for
// the file layer's own lock.
class DeferredInterrupts {
public:
    DeferredInterrupts();
    ~DeferredInterrupts();
    DeferredInterrupts(const DeferredInterrupts&) = delete;
    DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;
};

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
    // Reads up to `into.size()` bytes from byte `offset` on, wherever Read
    // has got to; 0 at or past the end. Several threads may read at once,
    // each where it likes, as long as none reads with Read meanwhile.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
    // What the system reported about the file when it was opened.
    virtual const Entry& facts() const = 0;
};

// The bytes of a source whose size is not known up front, kept on disk
// instead of in memory until they are packed: a file without a name in the
// folder of the package it is made beside, where the file system can make
// one, or else a hidden named one removed at once. The system returns its
// space however the process ends. Read back as a source under the source's
// name; a failure to write it names the package.
class SpoolFile : public SourceFile {
public:
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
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
    virtual ~FileReplacement() = default;

    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // Puts the complete temporary file in place of the file, on disk:
    // whatever the moment of a power cut, the name holds the earlier file
    // or the new one, whole, and once this returns, the new one. Whatever
    // stands at the name then is one the rules allow to replace: a file
    // that took the name since the start meets them as the first one did,
    // and is never replaced unchecked.
    void Commit()
    {
        Flush();
        Place();
        Settle();
    }
    // Commit in steps, so that two files can take their places as one (see
    // FileSystem::CommitPair). Flush waits until the new file's bytes are
    // on disk, so that no name ever leads to a file a power cut could tear.
    // Place (which flushes first, if that is still to do) puts the file in
    // its place, on disk, and keeps what it displaced, where the system
    // can, until Settle lets it go or Undo puts it back.
    virtual void Flush() = 0;
    virtual void Place() = 0;
    virtual void Settle() noexcept = 0;
    // Puts back what Place displaced, as far as the system allows; the new
    // file is then removed with the replacement.
    virtual void Undo() noexcept = 0;
    // The path of the file, as it was given.
    virtual const std::string& path() const = 0;
};

// The file system as the programs see it: names looked at (FileLookup), and
// files read, spooled and replaced. The system's own is SystemFiles(); tests
// put files held in memory in its place.
class FileSystem : public FileLookup {
public:
    // Opens `path` to be read from start to end (see SharedReadFile),
    // reached as a file being replaced is: a link on the way that may not
    // be followed (see MayFollowLink) is refused before a byte is read.
    virtual std::unique_ptr<SharedReadFile> OpenShared(const std::string& path,
                                                       FileKinds kinds = FileKinds::Any) const = 0;
    // A spool beside the file at `beside` for the source at
    // `source_full_path` (see SpoolFile).
    virtual std::unique_ptr<SpoolFile> MakeSpool(const std::string& beside,
                                                 std::string source_full_path) const = 0;
    // Starts replacing the file at `path` by `rules`. Fails before anything
    // is written when the rules refuse what stands at the name (see
    // ReplacementRefusal), when a link on the way may not be followed (see
    // MayFollowLink), or when the folder may not be written.
    virtual std::unique_ptr<FileReplacement> Replace(const std::string& path,
                                                     ReplacementRules rules = {}) const = 0;
    // Commits two replacements as one: both files reach the disk before
    // either takes its place, then both take their places, or, where the
    // second fails, the first's earlier file is put back as far as the
    // system allows (see FileReplacement::Undo).
    void CommitPair(FileReplacement& first, FileReplacement& second) const;
    // The names of the entries in the folder at `path` (links followed),
    // without "." and "..", in no particular order; none where `path` is
    // no folder or cannot be listed.
    virtual std::optional<std::vector<std::string>> NamesIn(const std::string& path) const = 0;
};

// A file system that hands every question to another: the base of one
// that changes a few answers (counts what is read, slows it down).
class FileSystemOver : public FileSystem {
public:
    explicit FileSystemOver(const FileSystem& inner) : inner_(inner) {}

    Entry Look(std::string_view path, Links links) const override
    {
        return inner_.Look(path, links);
    }
    std::optional<Destination> DestinationOf(std::string_view path, Links last) const override
    {
        return inner_.DestinationOf(path, last);
    }
    Refusal RefusalAt(std::string_view path, const ReplacementRules& rules) const override
    {
        return inner_.RefusalAt(path, rules);
    }
    std::string FullPath(std::string_view path) const override { return inner_.FullPath(path); }
    Runner RunningAs() const override { return inner_.RunningAs(); }
    std::unique_ptr<SharedReadFile> OpenShared(const std::string& path,
                                               FileKinds kinds) const override
    {
        return inner_.OpenShared(path, kinds);
    }
    std::unique_ptr<SpoolFile> MakeSpool(const std::string& beside,
                                         std::string source_full_path) const override
    {
        return inner_.MakeSpool(beside, std::move(source_full_path));
    }
    std::unique_ptr<FileReplacement> Replace(const std::string& path,
                                             ReplacementRules rules) const override
    {
        return inner_.Replace(path, std::move(rules));
    }
    std::optional<std::vector<std::string>> NamesIn(const std::string& path) const override
    {
        return inner_.NamesIn(path);
    }

protected:
    const FileSystem& inner() const { return inner_; }

private:
    const FileSystem& inner_;
};

// The system's file system: what stands at a name, never waiting and never
// failing (see FileLookup), and its files.
const FileSystem& SystemFiles();

}  // namespace bankpack::platform
