#include "platform/failure.h"

#include <cstdio>

namespace bankpack {

Failure::Failure(FailureKind kind, std::string message, std::string path)
    : kind_(kind), message_(std::move(message)), path_(std::move(path))
{
}

std::string_view KindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::FileNotFound: return "FileNotFound";
    case FailureKind::PathNotFound: return "DirectoryNotFound";
    case FailureKind::AccessDenied: return "AccessDenied";
    case FailureKind::FileInUse: return "FileInUse";
    case FailureKind::PathTooLong: return "PathTooLong";
    case FailureKind::FileError: return "FileError";
    case FailureKind::OutputError: return "OutputError";
    case FailureKind::NoConsole: return "NoConsole";
    case FailureKind::Compression: return "CompressionError";
    case FailureKind::OutOfMemory: return "OutOfMemory";
    case FailureKind::TooLarge: return "FileTooLarge";
    case FailureKind::Unexpected: return "InternalError";
    }
    return "Failure";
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

std::string FileFailureMessage(FailureKind kind, std::string_view full_path,
                               std::string_view system_text, long code)
{
    const std::string path(full_path);
    switch (kind) {
    case FailureKind::FileNotFound: return "Could not find file '" + path + "'.";
    case FailureKind::PathNotFound: return "Could not find a part of the path '" + path + "'.";
    case FailureKind::AccessDenied: return "Access to the path '" + path + "' is denied.";
    case FailureKind::FileInUse:
        return "The process cannot access the file '" + path +
               "' because it is being used by another process.";
    case FailureKind::PathTooLong:
        return "The path '" + path +
               "' is too long, or a component of the specified path is too long.";
    default: break;
    }
    return SystemErrorText(system_text, code) + " : '" + path + "'";
}

Failure FileFailure(FailureKind kind, std::string_view full_path, std::string_view system_text,
                    long code)
{
    return {kind, FileFailureMessage(kind, full_path, system_text, code), std::string(full_path)};
}

}  // namespace bankpack
