#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/system_errors.h"

namespace bankpack::platform {

namespace {

// A missing file and a missing folder on its way both give ENOENT; the user
// has to act differently on each.
bool ParentExists(const std::string& full_path)
{
    std::filesystem::path parent = std::filesystem::path(full_path).parent_path();
    if (parent.empty()) parent = ".";
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FailureKind KindOf(int error, const std::string& full_path)
{
    switch (error) {
    case ENOENT:
        return ParentExists(full_path) ? FailureKind::FileNotFound : FailureKind::DirectoryNotFound;
    case ENOTDIR: return FailureKind::DirectoryNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return FailureKind::AccessDenied;
    case EWOULDBLOCK:
    case ETXTBSY: return FailureKind::FileInUse;
    case ENAMETOOLONG: return FailureKind::PathTooLong;
    default: return FailureKind::FileError;
    }
}

// The C library's text for `error`, or empty for a code it does not know:
// glibc and musl answer those with a text of their own, and the report
// wants its own form with the code in hexadecimal.
std::string SystemText(int error)
{
    const char* text = std::strerror(error);
    std::string system_text = text != nullptr ? text : "";
    if (system_text.rfind("Unknown error", 0) == 0 || system_text == "No error information")
        system_text.clear();
    return system_text;
}

}  // namespace

Failure FileErrorFailure(long code, const std::string& full_path)
{
    const int error = static_cast<int>(code);
    return FileFailure(KindOf(error, full_path), full_path, SystemText(error), code);
}

Failure RefusalFailure(Refusal refusal, const std::string& full_path)
{
    // The system's own words for a name that is taken; the other kinds have
    // fixed texts.
    const int error = refusal == Refusal::Exists ? EEXIST : 0;
    return FileFailure(FailureKindOf(refusal), full_path,
                       error != 0 ? SystemText(error) : std::string(), error);
}

Failure OutputErrorFailure(long code)
{
    return OutputFailure(SystemText(static_cast<int>(code)), code);
}

}  // namespace bankpack::platform
