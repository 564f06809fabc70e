#pragma once

#include <exception>
#include <string>
#include <string_view>

// The one failure that ends a run, and every text a failure report can
// carry. The kinds follow how a user would act on them (restore the file,
// create the folder, fix the rights, close the other program), not the
// system's error numbers. Every layer throws these; only the process entry
// catches them.

namespace bankpack {

// Each kind is named as the report prints it.
enum class FailureKind {
    FileNotFound,
    DirectoryNotFound,
    AccessDenied,
    FileInUse,
    PathTooLong,
    FileError,
    OutputError,
    NoConsole,
    CompressionError,
    OutOfMemory,
    FileTooLarge,
    InternalError,
};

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

// The text written to standard error after "Unhandled Exception: ": the
// kind's name, the message, and for a missing file a line naming it.
std::string DescribeFailure(const Failure& failure);

// The system's own text for an error, trailing line ends removed, or
// "Unknown error (0x...)" with `code` in hexadecimal where it has none.
std::string SystemErrorText(std::string_view system_text, long code);

// ---- The failures, one maker per text ----------------------------------------

// A file operation on `full_path` failed. The kinds with a fixed text ignore
// the system's; FileError quotes it (see SystemErrorText).
Failure FileFailure(FailureKind kind, std::string_view full_path, std::string_view system_text = {},
                    long code = 0);

// The source at `full_path` changed while it was read: the package would
// hold neither its old nor its new bytes.
Failure SourceChangedFailure(std::string_view full_path);

// The source at `full_path` is no file but the kernel's handle on a message
// queue, or on a namespace: it holds no bank to pack.
Failure MessageQueueFailure(std::string_view full_path);
Failure NamespaceFailure(std::string_view full_path);

// Standard output refused a line or the echoed key.
Failure OutputFailure(std::string_view system_text, long code);

// The key wait has no console to read from.
Failure NoConsoleFailure();

// A source too large for a package, whose lengths are signed 32-bit counts:
// at most `max_bytes` of it can be packed.
Failure FileTooLargeFailure(std::string_view full_path, std::size_t max_bytes);

// No memory for what a program needed: each program says what it was doing.
Failure PackOutOfMemoryFailure();
Failure UnpackOutOfMemoryFailure();

// zlib refused to start (a result of deflateInit2 or inflateInit2 but Z_OK),
// or failed while it compressed or inflated (any result but Z_OK,
// Z_STREAM_END and Z_BUF_ERROR). Packing and unpacking share these texts.
Failure CompressorInitFailure(int zlib_result);
Failure CompressorFailure(int zlib_result);

// Anything else that stopped the run, such as a thread that could not start.
Failure InternalFailure(std::string_view what);

}  // namespace bankpack
