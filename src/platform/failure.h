#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace bankpack {

// What went wrong, as the failure report names it. The file kinds follow how
// a user would act on them (restore the file, create the folder, fix the
// rights, close the other program), not the system's error numbers.
enum class FailureKind {
    FileNotFound,
    PathNotFound,
    AccessDenied,
    FileInUse,
    PathTooLong,
    FileError,
    OutputError,
    NoConsole,
    Compression,
    OutOfMemory,
    TooLarge,
    Unexpected,
};

// The one failure that ends a run. Thrown where a file, console or
// compressor operation failed; caught only by the process entry.
class Failure : public std::exception {
public:
    Failure(FailureKind kind, std::string message, std::string path = {});

    FailureKind kind() const noexcept { return kind_; }
    // One line of text; names a file by its full path where one is concerned.
    const std::string& message() const noexcept { return message_; }
    // The full path of the file concerned, or empty.
    const std::string& path() const noexcept { return path_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    FailureKind kind_;
    std::string message_;
    std::string path_;
};

// The name printed at the head of a failure report.
std::string_view KindName(FailureKind kind);

// The system's own text for an error, trailing line ends removed, or
// "Unknown error (0x...)" with `code` in hexadecimal where it has none.
std::string SystemErrorText(std::string_view system_text, long code);

// The message of a failing file operation. `system_text` is the system's own
// text for the error and is used by FileError only; an empty one stands for
// an error code the system has no text for, given as `code`.
std::string FileFailureMessage(FailureKind kind, std::string_view full_path,
                               std::string_view system_text = {}, long code = 0);

// A failure of a file operation, message composed for its kind.
Failure FileFailure(FailureKind kind, std::string_view full_path, std::string_view system_text = {},
                    long code = 0);

}  // namespace bankpack
