#include "failure.h"

#include <zlib.h>

#include <cstdio>

#include "rules/path_rules.h"

namespace bankpack {

Failure::Failure(FailureKind kind, std::string message, std::string path)
    : kind_(kind), message_(std::move(message)), path_(std::move(path))
{
}

std::string_view KindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::FileNotFound: return "FileNotFound";
    case FailureKind::DirectoryNotFound: return "DirectoryNotFound";
    case FailureKind::AccessDenied: return "AccessDenied";
    case FailureKind::FileInUse: return "FileInUse";
    case FailureKind::PathTooLong: return "PathTooLong";
    case FailureKind::FileError: return "FileError";
    case FailureKind::OutputError: return "OutputError";
    case FailureKind::NoConsole: return "NoConsole";
    case FailureKind::CompressionError: return "CompressionError";
    case FailureKind::OutOfMemory: return "OutOfMemory";
    case FailureKind::FileTooLarge: return "FileTooLarge";
    case FailureKind::InternalError: return "InternalError";
    }
    return "Failure";
}

std::string DescribeFailure(const Failure& failure)
{
    std::string text(KindName(failure.kind()));
    if (!failure.message().empty()) {
        text += ": ";
        text += failure.message();
    }
    if (failure.kind() == FailureKind::FileNotFound) {
        text += "\r\nFile name: '";
        text += ShownName(failure.path());
        text += "'";
    }
    return text;
}

std::string SystemErrorText(std::string_view system_text, long code)
{
    std::string text(system_text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(code));
        text = std::string("Unknown error (0x") + hex + ")";
    }
    return text;
}

Failure FileFailure(FailureKind kind, std::string_view full_path, std::string_view system_text,
                    long code)
{
    // The report shows the path as one piece of one line, whatever its name
    // holds; the failure keeps it as it is.
    const std::string path = ShownName(full_path);
    std::string message;
    switch (kind) {
    case FailureKind::FileNotFound: message = "Could not find file '" + path + "'."; break;
    case FailureKind::DirectoryNotFound:
        message = "Could not find a part of the path '" + path + "'.";
        break;
    case FailureKind::AccessDenied: message = "Access to the path '" + path + "' is denied."; break;
    case FailureKind::FileInUse:
        message = "The process cannot access the file '" + path +
                  "' because it is being used by another process.";
        break;
    case FailureKind::PathTooLong:
        message = "The path '" + path +
                  "' is too long, or a component of the specified path is too long.";
        break;
    default: message = SystemErrorText(system_text, code) + " : '" + path + "'"; break;
    }
    return {kind, std::move(message), std::string(full_path)};
}

Failure SourceChangedFailure(std::string_view full_path)
{
    return FileFailure(FailureKind::FileError, full_path, "The file changed while it was read");
}

Failure MessageQueueFailure(std::string_view full_path)
{
    return FileFailure(FailureKind::FileError, full_path, "Not a file but a message queue");
}

Failure NamespaceFailure(std::string_view full_path)
{
    return FileFailure(FailureKind::FileError, full_path, "Not a file but a namespace");
}

Failure OutputFailure(std::string_view system_text, long code)
{
    return {FailureKind::OutputError, SystemErrorText(system_text, code)};
}

Failure NoConsoleFailure()
{
    return {FailureKind::NoConsole,
            "Cannot read keys: the program has no console, or its console input has been "
            "redirected."};
}

Failure FileTooLargeFailure(std::string_view full_path, std::size_t max_bytes)
{
    return {FailureKind::FileTooLarge,
            "The file '" + ShownName(full_path) + "' is too large to pack: at most " +
                std::to_string(max_bytes) + " bytes fit one package.",
            std::string(full_path)};
}

Failure PackOutOfMemoryFailure()
{
    return {FailureKind::OutOfMemory, "Not enough memory to pack the bank."};
}

Failure UnpackOutOfMemoryFailure()
{
    return {FailureKind::OutOfMemory, "Not enough memory to unpack the package."};
}

namespace {
constexpr const char* kUnexpectedResult =
    "The underlying compression routine returned an unexpected error code.";
}

Failure CompressorInitFailure(int zlib_result)
{
    switch (zlib_result) {
    case Z_MEM_ERROR:
        return {FailureKind::CompressionError,
                "The underlying compression routine could not reserve sufficient memory."};
    case Z_VERSION_ERROR:
        return {FailureKind::CompressionError,
                "The version of the underlying compression routine does not match expected "
                "version."};
    case Z_STREAM_ERROR:
        return {FailureKind::CompressionError,
                "The underlying compression routine received incorrect initialization "
                "parameters."};
    default: return {FailureKind::CompressionError, kUnexpectedResult};
    }
}

Failure CompressorFailure(int zlib_result)
{
    if (zlib_result == Z_STREAM_ERROR)
        return {FailureKind::CompressionError,
                "The stream state of the underlying compression routine is inconsistent."};
    return {FailureKind::CompressionError, kUnexpectedResult};
}

Failure InternalFailure(std::string_view what)
{
    return {FailureKind::InternalError, std::string(what)};
}

}  // namespace bankpack
