#pragma once

#include <optional>
#include <string>

#include "platform/fd_posix.h"
#include "platform/platform.h"
#include "platform/steps_posix.h"

// A file replaced whole on POSIX (see FileReplacement): the new bytes in a
// temporary file beside it, put in its place by a rename that replaces
// only what passed the rules.

namespace bankpack::platform::posix {

class PosixReplacement final : public FileReplacement {
public:
    // `steps` are the file system's (see NameSteps): the system's own, or
    // in tests one that lacks some.
    PosixReplacement(const std::string& path, ReplacementRules rules,
                     const NameSteps& steps = SystemSteps());
    ~PosixReplacement() override;
    PosixReplacement(const PosixReplacement&) = delete;
    PosixReplacement& operator=(const PosixReplacement&) = delete;

    void Write(std::span<const std::uint8_t> bytes) override;
    void Flush() override;
    void Place() override;
    void Settle() noexcept override;
    void Undo() noexcept override;
    const std::string& path() const override { return path_; }

private:
    void CreateTemporary(const Entry& earlier);
    void Release() noexcept;
    void NameTemporary();
    std::string ExchangeName() const;
    void TakeExchangeName();
    void PutInPlace();
    void AdoptNewcomer();
    void ReplaceDisplaced();

    std::string path_;
    std::string full_path_;
    ReplacementRules rules_;
    const NameSteps& steps_;
    bool exchange_unsupported_ = false;  // the file system said so once
    bool placed_ = false;                // the new file stands at the name
    bool committed_ = false;             // and settled there
    bool flushed_ = false;               // the new file's bytes are on disk
    std::uint64_t written_ = 0;          // bytes written to the temporary file
    std::uint64_t written_back_ = 0;     // of which the system was asked to write back
    // What stood at the name before Place stands at the temporary name.
    bool displaced_kept_ = false;
    FileIdentity placed_identity_;  // the new file
    std::string name_;              // the entry replaced, in its folder
    std::string temp_name_;         // the temporary file's name in that folder, once it has one
    int temp_slot_ = -1;            // where an interrupt finds that name to remove it
    OwnedFd temp_;
    OwnedFd temp_lock_;     // holds the temporary file's lock until it is renamed or gone
    OwnedFd held_;          // the earlier file, held while it is replaced
    OwnedFd folder_;        // the folder where names are looked up
    bool unnamed_ = false;  // the temporary file has no name until Commit
    // What stood at the name when it last passed the rules.
    std::optional<FileIdentity> earlier_;
};

}  // namespace bankpack::platform::posix
