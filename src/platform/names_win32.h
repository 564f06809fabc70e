#pragma once

#include <windows.h>

#include <string>

#include "platform/handle_win32.h"
#include "rules/file_rules.h"

// What the file layer asks the system about a name, apart from what it
// decides from the answers: which file a name stands for, whether a link is
// followed or taken as it is, what a replacement holds and where its file
// goes. The questions are thin calls; the decisions take them through
// NameQuestions, so that they are tested with the answers Windows gives
// where Wine gives none (it makes no symbolic links, and shows a Unix one
// as the file it leads to).

namespace bankpack::platform::win32 {

// A name opened: why it could not be, or what stands there.
struct Opened {
    DWORD error = ERROR_SUCCESS;
    Entry entry;
    DWORD attributes = 0;
    std::wstring final_path;  // all links followed; empty where the system cannot tell
    OwnedHandle handle;       // the file open as asked; none in tests

    bool ok() const { return error == ERROR_SUCCESS; }
};

// The questions, each one system call or two.
class NameQuestions {
public:
    virtual ~NameQuestions() = default;
    // GetFileAttributesW: the name's own attributes, a link's own and not
    // those of what it leads to; INVALID_FILE_ATTRIBUTES where there are
    // none.
    virtual DWORD Attributes(const std::wstring& name) const = 0;
    // CreateFileW(name, access, share, OPEN_EXISTING, flags) and what the
    // open file is.
    virtual Opened Open(const std::wstring& name, DWORD access, DWORD share, DWORD flags) const = 0;
    // Whether the folder's listing shows a file (no folder) at the name.
    virtual bool ListedAsFile(const std::wstring& name) const = 0;
};

// The system's answers.
const NameQuestions& SystemNames();

// Opens whatever `name` leads to only to look at it: no rights asked, every
// sharing allowed, folders too; the link itself where `links` says so.
Opened LookAt(const NameQuestions& system, const std::wstring& name, Links links);

// What stands at `name` as the rules see it (see FileLookup::Look). A file
// another program holds without any sharing, whose identity cannot be asked
// for, is told apart by `full_path`.
Entry Seen(const NameQuestions& system, const std::wstring& name, Links links,
           const std::string& full_path);

// What stands at a name about to be replaced, as the rules see it, and the
// file held for writing and deletion without any sharing where it is one,
// so that no other program takes it up while it is replaced. A program that
// holds it in any way the rename would be refused makes it in use. Fails
// where it cannot be opened for another reason, naming `full_path`.
struct Standing {
    Entry entry;
    DWORD attributes = 0;     // the file's, where it was held
    std::wstring final_path;  // where it was held, all links followed
    OwnedHandle held;
};
Standing Hold(const NameQuestions& system, const std::wstring& name, const std::string& full_path);

// What stands at `name` as a replacement by `rules` judges it: the link
// itself where the rules do not follow links, else what Hold finds and
// holds there.
Standing StandingAt(const NameQuestions& system, const std::wstring& name,
                    const std::string& full_path, const ReplacementRules& rules);

// Throws the failure for `entry` where `rules` refuse to replace it.
void Refuse(const Entry& entry, const ReplacementRules& rules, const std::string& full_path);

// The start of a replacement of the file at `name`: what stands there is
// judged by `rules` (a refusal throws, naming `full_path`), and the new file
// goes to `target`. A link at the name is taken as it is where the rules do
// not follow links, and what it leads to is never opened; otherwise what it
// leads to is held and replaced where it lies, and the link stays.
struct ReplacementStart {
    Standing earlier;  // held where it is a file
    bool had_earlier = false;
    std::wstring target;  // where the new file goes: the name, or what its links lead to
};
ReplacementStart StartReplacing(const NameQuestions& system, const std::wstring& name,
                                const std::string& full_path, const ReplacementRules& rules);

}  // namespace bankpack::platform::win32
