#include "platform/walk_posix.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/facts_posix.h"
#include "platform/system_errors.h"

namespace bankpack::platform::posix {

namespace {

// As many links as the system itself follows in one name.
constexpr int kMaxLinks = 40;

// What is left to walk: a component of a name, or the end of a link's text,
// where what the link leads to is known and the link can be judged.
struct Step {
    std::string name;
    // How much of the path as given leads up to this component, so that a
    // link met here is named as the user gave it; the components of a
    // link's text have their link's.
    std::size_t given = 0;
    bool link_end = false;
    std::uint32_t link_owner = 0;  // at a link's end: who made the link
};

// The components of `text` (only '/' separates them here), with how much
// of the path as given each stands for: their own ends where `text` is that
// path, else `given`.
std::deque<Step> Split(const std::string& text, bool as_given, std::size_t given)
{
    std::deque<Step> steps;
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
        steps.push_back({text.substr(start, slash - start), as_given ? slash : given});
    steps.push_back({text.substr(start), as_given ? text.size() : given});
    return steps;
}

OwnedFd OpenWalkStart(bool absolute, const std::string& full_path)
{
    const int fd = open(absolute ? "/" : ".", kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowOnTheWay(errno, full_path);
    return OwnedFd(fd);
}

Entry EntryOfOpen(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? EntryOf(st) : Entry{};
}

class Walk {
public:
    Walk(const std::string& path, const std::string& full_path, bool follow_last,
         bool reach_kernel_files)
        : path_(path),
          full_path_(full_path),
          follow_last_(follow_last),
          reach_kernel_files_(reach_kernel_files),
          left_(Split(path, true, 0)),
          names_left_(static_cast<int>(left_.size()))
    {
        place_.folder = OpenWalkStart(!path.empty() && path.front() == '/', full_path_);
    }

    Place Go()
    {
        while (!left_.empty()) {
            Step step = std::move(left_.front());
            left_.pop_front();
            if (step.link_end) {
                if (!MayFollowLink(step.link_owner, WhereItStands(), ThisRunner()))
                    RefuseLink(step);
                continue;
            }
            TakeName(step, --names_left_ == 0);
        }
        if (!named_ && place_.reached.get() < 0) throw FileErrorFailure(EISDIR, full_path_);
        return std::move(place_);
    }

private:
    void TakeName(const Step& step, bool last)
    {
        const std::string& part = step.name;
        if (part.empty() || part == ".") {
            if (!last) return;
            throw FileErrorFailure(EISDIR, full_path_);  // the path names a folder
        }
        const int folder = place_.folder.get();
        struct stat st;
        if (fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) ThrowOnTheWay(errno, full_path_);
        } else if (S_ISLNK(st.st_mode) && (!last || follow_last_)) {
            if (++links_ > kMaxLinks) throw FileErrorFailure(ELOOP, full_path_);
            if (MadeUpByKernel(folder)) {
                TakeKernelLink(step, st, last);
            } else {
                TakeLink(step, st);
            }
            return;
        }
        if (last) {
            if (part == "..") throw FileErrorFailure(EISDIR, full_path_);
            place_.name = part;
            named_ = true;
            return;
        }
        const int next =
            openat(folder, part.c_str(), kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) ThrowOnTheWay(errno == ELOOP ? ENOTDIR : errno, full_path_);
        place_.folder.reset(next);
    }

    // The link's text is walked next, from the root where it is absolute;
    // the link is judged at its end, once what it leads to is known.
    void TakeLink(const Step& step, const struct stat& link)
    {
        std::string target(PATH_MAX, '\0');
        const ssize_t length =
            readlinkat(place_.folder.get(), step.name.c_str(), target.data(), target.size());
        if (length < 0) throw FileErrorFailure(errno, full_path_);
        target.resize(static_cast<std::size_t>(length));
        if (!target.empty() && target.front() == '/')
            place_.folder = OpenWalkStart(true, full_path_);
        Step end{.name = {},
                 .given = step.given,
                 .link_end = true,
                 .link_owner = static_cast<std::uint32_t>(link.st_uid)};
        left_.push_front(std::move(end));
        std::deque<Step> text = Split(target, false, step.given);
        names_left_ += static_cast<int>(text.size());
        left_.insert(left_.begin(), text.begin(), text.end());
    }

    // A link the kernel makes up (in /proc) leads by what the kernel knows
    // of a file, and its text may name none ("pipe:[...]"): the kernel
    // follows it, and what it reached is judged at once.
    void TakeKernelLink(const Step& step, const struct stat& link, bool last)
    {
        OwnedFd reached(openat(place_.folder.get(), step.name.c_str(), kFolderAccess | O_CLOEXEC));
        if (reached.get() < 0) {
            if (!last) ThrowOnTheWay(errno, full_path_);
            throw FileErrorFailure(errno, full_path_);
        }
        struct stat st;
        if (fstat(reached.get(), &st) != 0) throw FileErrorFailure(errno, full_path_);
        if (!MayFollowLink(static_cast<std::uint32_t>(link.st_uid), EntryOf(st), ThisRunner()))
            RefuseLink(step);
        if (!last) {
            if (!S_ISDIR(st.st_mode)) ThrowOnTheWay(ENOTDIR, full_path_);
            place_.folder = std::move(reached);
            return;
        }
        // Nothing can be made beside such a file to take its place.
        if (!reach_kernel_files_) throw RefusalFailure(Refusal::NotAFile, full_path_);
        place_.reached = std::move(reached);
    }

    // What the walk stands on: the file it reached or named at the end, or
    // else the folder it is in.
    Entry WhereItStands() const
    {
        if (place_.reached.get() >= 0) return EntryOfOpen(place_.reached.get());
        if (!named_) return EntryOfOpen(place_.folder.get());
        struct stat st;
        if (fstatat(place_.folder.get(), place_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        return EntryOf(st);
    }

    [[noreturn]] void RefuseLink(const Step& step) const
    {
        throw RefusalFailure(Refusal::LinkNotFollowed, FullPath(path_.substr(0, step.given)));
    }

    const std::string& path_;
    const std::string& full_path_;
    bool follow_last_;
    bool reach_kernel_files_;
    std::deque<Step> left_;
    int names_left_;  // the components in `left_`, ends of links not counted
    Place place_;
    bool named_ = false;  // the last component is place_.name
    int links_ = 0;
};

}  // namespace

void ThrowOnTheWay(int error, const std::string& full_path)
{
    if (error == ENOENT || error == ENOTDIR)
        throw FileFailure(FailureKind::DirectoryNotFound, full_path);
    throw FileErrorFailure(error, full_path);
}

Place FindPlace(const std::string& path, bool follow_last, const std::string& full_path)
{
    return Walk(path, full_path, follow_last, false).Go();
}

Place FindFile(const std::string& path, const std::string& full_path)
{
    return Walk(path, full_path, true, true).Go();
}

}  // namespace bankpack::platform::posix
