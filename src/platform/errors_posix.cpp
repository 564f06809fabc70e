#include "platform/errors_posix.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace bankpack::platform::posix {

namespace {

// A missing file and a missing folder on its way both give ENOENT; the user
// has to act differently on each.
bool ParentExists(const std::string& path)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) parent = ".";
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FailureKind KindOf(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: return ParentExists(path) ? FailureKind::FileNotFound : FailureKind::PathNotFound;
    case ENOTDIR: return FailureKind::PathNotFound;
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

}  // namespace

Failure FileErrorFailure(int error, const std::string& path, const std::string& full_path)
{
    // glibc and musl answer an unknown code with a text of their own; we
    // want ours, with the code in hexadecimal.
    const char* text = std::strerror(error);
    std::string system_text = text != nullptr ? text : "";
    if (system_text.rfind("Unknown error", 0) == 0 || system_text == "No error information")
        system_text.clear();
    return FileFailure(KindOf(error, path), full_path, system_text, error);
}

}  // namespace bankpack::platform::posix
