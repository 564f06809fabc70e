#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "rules/console_text.h"

// Progress on a terminal for long work, kept apart from the work itself:
// the files the programs read are counted as they are read (ProgressFiles),
// and a thread of its own redraws one status line from the counts
// (ProgressLine) while someone watches. Standard output and every line the
// programs write are left exactly as they are.

namespace bankpack {

// What the run is reading now: each file opened to be read, its bytes
// counted as they are read, from any thread.
class ReadingNow {
public:
    struct Snapshot {
        std::string name;
        std::uint64_t done = 0;
        std::optional<std::uint64_t> total;  // none where the size is not known up front
    };

    // One file being read, counted until it is dropped.
    class Reading {
    public:
        void Add(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
        // The file is read again from its start.
        void Restart() { done_.store(0, std::memory_order_relaxed); }
        void SetTotal(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }

    private:
        friend class ReadingNow;
        Reading(std::string name, std::optional<std::uint64_t> total)
            : name_(std::move(name)), total_(total.value_or(kUnknown))
        {
        }
        static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
        std::string name_;
        std::atomic<std::uint64_t> done_{0};
        std::atomic<std::uint64_t> total_;
    };

    // A file opened to be read; it counts as read now until the last
    // reading begun after it ends.
    std::shared_ptr<Reading> Begin(std::string name, std::optional<std::uint64_t> total);
    void End(const std::shared_ptr<Reading>& reading);

    // The file read most lately begun of those still being read, if any.
    std::optional<Snapshot> Now() const;

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Reading>> readings_;
};

// `inner` with every file opened to be read (and every spool of one read
// back) counted in `reading`, shown by its name as the program was given it.
class ProgressFiles final : public platform::FileSystemOver {
public:
    ProgressFiles(const platform::FileSystem& inner, ReadingNow& reading)
        : FileSystemOver(inner), reading_(reading)
    {
    }

    std::unique_ptr<platform::SharedReadFile> OpenShared(const std::string& path,
                                                         platform::FileKinds kinds) const override;
    std::unique_ptr<platform::SpoolFile> MakeSpool(const std::string& beside,
                                                   std::string source_full_path) const override;

private:
    ReadingNow& reading_;
    // The full paths of the files opened to be read: a spool of one of them
    // is that file read again, a spool of anything else (the bytes of a
    // bank being written) is not a read to show.
    mutable std::mutex opened_lock_;
    mutable std::vector<std::string> opened_;
};

// Where the status line is drawn: the system's standard error where it is a
// terminal (see platform::ShowStatusLine), or in tests a recording.
class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Whether a line may be drawn now; asked before each drawing.
    virtual bool Available() const = 0;
    virtual std::size_t Columns() const = 0;
    virtual void Show(std::string_view text) = 0;
    virtual void Clear() = 0;
};

// Standard error's, on a terminal whose foreground job this run is.
StatusLine& SystemStatusLine();

// While it lives, and once the work has taken `delay`, draws what
// `reading` is reading on `line` every `every`, and erases it while nothing
// is read. Erased for good when it ends, on every way out: a failure's
// report, written after, starts on a clean line. Where the line is not
// available when it starts (a pipe, a file, a log), it does nothing at all.
class ProgressLine {
public:
    ProgressLine(const ReadingNow& reading, StatusLine& line,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(kProgressDelayMs),
                 std::chrono::milliseconds every = std::chrono::milliseconds(kProgressEveryMs));
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Runs `write`, which writes a line of the program's, with the status
    // line erased and kept away meanwhile, so that the line stands whole.
    void Between(const std::function<void()>& write);

private:
    void Draw();
    void Erase();

    const ReadingNow& reading_;
    StatusLine& line_;
    const std::chrono::milliseconds delay_;
    const std::chrono::milliseconds every_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string shown_;  // the text drawn, empty when none
    std::thread thread_;
};

}  // namespace bankpack
