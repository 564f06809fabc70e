#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/handle_win32.h"
#include "platform/platform.h"

// A file replaced whole on Windows (see FileReplacement): the new bytes in
// a hidden temporary file beside it, marked for deletion until it takes the
// file's place by a rename.

namespace bankpack::platform::win32 {

class Win32Replacement final : public FileReplacement {
public:
    Win32Replacement(const std::string& path, ReplacementRules rules);
    ~Win32Replacement() override;
    Win32Replacement(const Win32Replacement&) = delete;
    Win32Replacement& operator=(const Win32Replacement&) = delete;

    void Write(std::span<const std::uint8_t> bytes) override;
    void Flush() override;
    void Place() override;
    void Settle() noexcept override;
    void Undo() noexcept override;
    const std::string& path() const override { return path_; }

private:
    void CreateTemporary();
    void PutInPlace();

    std::string path_;
    std::string full_path_;
    ReplacementRules rules_;
    bool placed_ = false;                 // the new file stands at the name
    bool committed_ = false;              // and settled there
    bool flushed_ = false;                // the new file's bytes are on disk
    std::wstring target_;                 // the file replaced, all links followed
    std::wstring temp_path_;              // the temporary file beside it
    OwnedHandle temp_;                    // the temporary file, marked for deletion until Commit
    int temp_slot_ = -1;                  // where an interrupt finds it to remove it
    OwnedHandle held_;                    // the earlier file, held while it is replaced
    std::uint32_t attributes_ = 0;        // the earlier file's, for the new one
    std::vector<std::uint8_t> security_;  // the earlier file's owner and access list, the same
    bool had_earlier_ = false;            // a file or a link stood at the name at the start
};

}  // namespace bankpack::platform::win32
