#pragma once

// Runs the real program the way a user or a script would, and provokes the
// conditions that real systems produce (full disks, missing rights, closed
// pipes, failing system calls).

#include <sys/types.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bankpack::test {

enum class Stream {
    Pipe,        // captured by the test
    DevNull,     // /dev/null
    Closed,      // no descriptor at all
    DevFull,     // every write fails with ENOSPC
    GoneReader,  // a pipe whose reader has already closed it
};

// A system call of the program made to fail (see support/inject.c).
struct Injection {
    // read, write, close, rename, open, link, dup, look (fstatat), lseek, pthread_create, or zlib's
    // deflateInit2, deflate, inflateInit2, inflate
    std::string call;
    std::string match;   // a part of the file's path the call must concern
    int nth = 1;         // which matching call fails; 0: every one
    int error = 0;       // errno (or zlib result) to fail with; 0 stalls the call until a
                         // signal, kStopThere stops the process there (see WaitUntilStopped)
    std::string action;  // instead of failing a read or lseek: truncate, append or rewrite the
                         // file, or slow the call down
};

// Injection::error that stops the program (SIGSTOP) at the call, which it
// then makes once continued (SIGCONT).
inline constexpr int kStopThere = -1;

// The `nth` matching `call` fails with `error`.
inline Injection Fail(const std::string& call, const std::string& match, int error, int nth = 1)
{
    return {.call = call, .match = match, .nth = nth, .error = error};
}

// Another program changes the file just before the program's `nth` `call`
// on it: truncate, append or rewrite (see inject.c).
inline Injection Change(const std::string& call, const std::string& match, int nth,
                        const std::string& action)
{
    return {.call = call, .match = match, .nth = nth, .action = action};
}

// Every read of the file whose path holds `match` goes ahead a tenth of a
// second late, as from a slow disk: long work, without a large file.
inline Injection SlowReads(const std::string& match)
{
    return {.call = "read", .match = match, .nth = 0, .action = "slow"};
}

// The C library's text for an errno value, as the program reports it.
inline std::string SystemText(int error)
{
    return std::strerror(error);
}

// How long a run of the program may take unless its test says otherwise:
// many times what any run takes, even under the sanitizers on a busy machine.
inline constexpr int kRunTimeLimitSeconds = 10;

struct RunOptions {
    std::string program = BANKPACK_EXE;  // or BANKUNPACK_EXE
    std::vector<std::string> args;
    std::filesystem::path cwd;
    Stream stdin_stream = Stream::DevNull;
    Stream stdout_stream = Stream::Pipe;
    std::optional<long> file_size_limit;  // RLIMIT_FSIZE
    std::vector<int> ignored_signals;     // ignored already when the program starts (nohup)
    std::vector<int> blocked_signals;     // held back when the program starts: a mask
                                          // survives exec, as a parent that holds some
                                          // back passes it on
    // A message-queue file system mounted at this folder for the program
    // alone, in a mount namespace of its own (see CanMountMessageQueues).
    std::filesystem::path message_queues_at;
    bool drop_file_rights = false;  // root loses the power to ignore file modes
    std::optional<unsigned> user;   // runs as this user and a group of the same number
    std::optional<Injection> inject;
    bool refuse_unnamed_files = false;  // as a file system without O_TMPFILE does
    bool refuse_leases = false;         // as for another user's file, or a network file system
    bool one_processor = false;         // its affinity allows the first processor it has alone
    int time_limit_seconds = kRunTimeLimitSeconds;  // then the program is killed and the
                                                    // test fails: a run that waits for ever
                                                    // fails in seconds, by name; 0: none
    bool watch_memory = false;                      // sample its peak memory while it runs
};

struct RunResult {
    int exit_code = -1;      // when the process exited
    int signal = 0;          // when a signal ended it
    bool timed_out = false;  // killed at the time limit
    long peak_memory_kib =
        0;  // with watch_memory: the largest resident set the program was seen with
    std::string out;
    std::string err;
};

// In a child about to become the program: every signal handled the default
// way and none held back, whatever the test process inherited (a shell runs
// background jobs with SIGINT and SIGQUIT ignored, nohup SIGHUP), so that a
// program's own choices are what the tests see.
void ResetSignalsForProgram();

// Whether this process may take rights away from its children, as the runs
// with `drop_file_rights` need: only root holds rights that it can drop.
bool CanDropFileRights();

// Whether a child of this process can mount a message-queue file system in
// a mount namespace of its own, as the runs with `message_queues_at` need.
bool CanMountMessageQueues();

// Starts the program and returns at once; Finish collects it.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int time_limit_seconds = 0;
    bool watch_memory = false;
    std::string program;
    std::optional<int> status;  // once collected: the program ended before Finish
    std::chrono::steady_clock::time_point started;
};
Child Start(const RunOptions& options);
RunResult Finish(Child child);

// Waits until the program stops at an injected kStopThere; false when it
// ended instead, or was killed at its time limit without stopping.
bool WaitUntilStopped(Child& child);

RunResult RunTool(const RunOptions& options);

}  // namespace bankpack::test
