#include "frame/progress.h"

#include <algorithm>
#include <system_error>

#include "rules/path_rules.h"

namespace bankpack {

namespace {

// A file read from start to end, its bytes counted as they are read.
class CountedRead final : public platform::SharedReadFile {
public:
    CountedRead(std::unique_ptr<platform::SharedReadFile> inner, ReadingNow& reading,
                std::shared_ptr<ReadingNow::Reading> counted)
        : inner_(std::move(inner)), reading_(reading), counted_(std::move(counted))
    {
    }
    ~CountedRead() override { reading_.End(counted_); }

    std::optional<Version> VersionNow() const override { return inner_->VersionNow(); }
    bool WrittenSinceOpened() const override { return inner_->WrittenSinceOpened(); }
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        const std::size_t got = inner_->Read(into);
        counted_->Add(got);
        return got;
    }
    // The parts of a package read at once, each its own stretch: together
    // they read it once.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        const std::size_t got = inner_->ReadAt(offset, into);
        counted_->Add(got);
        return got;
    }
    void Rewind() override
    {
        inner_->Rewind();
        counted_->Restart();
    }
    const std::string& full_path() const override { return inner_->full_path(); }
    const Entry& facts() const override { return inner_->facts(); }

private:
    std::unique_ptr<platform::SharedReadFile> inner_;
    ReadingNow& reading_;
    std::shared_ptr<ReadingNow::Reading> counted_;
};

// A spool: what is written to it is its size, and what is read back of it
// counts as the source read again.
class CountedSpool final : public platform::SpoolFile {
public:
    CountedSpool(std::unique_ptr<platform::SpoolFile> inner, ReadingNow& reading, std::string name)
        : inner_(std::move(inner)), reading_(reading), name_(std::move(name))
    {
    }
    ~CountedSpool() override
    {
        if (counted_) reading_.End(counted_);
    }

    void Write(std::span<const std::uint8_t> bytes) override
    {
        inner_->Write(bytes);
        written_ += bytes.size();
    }
    std::optional<Version> VersionNow() const override { return inner_->VersionNow(); }
    bool WrittenSinceOpened() const override { return inner_->WrittenSinceOpened(); }
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        // Read back only once it is whole.
        if (!counted_) counted_ = reading_.Begin(name_, written_);
        const std::size_t got = inner_->Read(into);
        counted_->Add(got);
        return got;
    }
    void Rewind() override
    {
        inner_->Rewind();
        if (counted_) counted_->Restart();
    }
    const std::string& full_path() const override { return inner_->full_path(); }

private:
    std::unique_ptr<platform::SpoolFile> inner_;
    ReadingNow& reading_;
    std::string name_;
    std::uint64_t written_ = 0;
    std::shared_ptr<ReadingNow::Reading> counted_;
};

class SystemLine final : public StatusLine {
public:
    bool Available() const override { return platform::StatusLineAvailable(); }
    std::size_t Columns() const override { return platform::StatusLineColumns(); }
    void Show(std::string_view text) override { platform::ShowStatusLine(text); }
    void Clear() override { platform::ClearStatusLine(); }
};

}  // namespace

std::shared_ptr<ReadingNow::Reading> ReadingNow::Begin(std::string name,
                                                       std::optional<std::uint64_t> total)
{
    std::shared_ptr<Reading> reading(new Reading(std::move(name), total));
    const std::lock_guard lock(lock_);
    readings_.push_back(reading);
    return reading;
}

void ReadingNow::End(const std::shared_ptr<Reading>& reading)
{
    const std::lock_guard lock(lock_);
    readings_.erase(std::remove(readings_.begin(), readings_.end(), reading), readings_.end());
}

std::optional<ReadingNow::Snapshot> ReadingNow::Now() const
{
    const std::lock_guard lock(lock_);
    if (readings_.empty()) return std::nullopt;
    const Reading& last = *readings_.back();
    const std::uint64_t total = last.total_.load(std::memory_order_relaxed);
    return Snapshot{.name = last.name_,
                    .done = last.done_.load(std::memory_order_relaxed),
                    .total = total != Reading::kUnknown ? std::optional(total) : std::nullopt};
}

std::unique_ptr<platform::SharedReadFile> ProgressFiles::OpenShared(const std::string& path,
                                                                    platform::FileKinds kinds) const
{
    auto file = inner().OpenShared(path, kinds);
    // A size that says nothing of what a read gives (a pipe, a file the
    // kernel makes up) is no total.
    std::optional<std::uint64_t> total;
    if (SizeKnownUpFront(file->facts())) total = file->facts().size;
    auto counted = reading_.Begin(path, total);
    {
        const std::lock_guard lock(opened_lock_);
        opened_.push_back(file->full_path());
    }
    return std::make_unique<CountedRead>(std::move(file), reading_, std::move(counted));
}

std::unique_ptr<platform::SpoolFile> ProgressFiles::MakeSpool(const std::string& beside,
                                                              std::string source_full_path) const
{
    {
        const std::lock_guard lock(opened_lock_);
        if (std::find(opened_.begin(), opened_.end(), source_full_path) == opened_.end())
            return inner().MakeSpool(beside, std::move(source_full_path));
    }
    std::string name(FinalComponent(source_full_path));
    return std::make_unique<CountedSpool>(inner().MakeSpool(beside, std::move(source_full_path)),
                                          reading_, std::move(name));
}

StatusLine& SystemStatusLine()
{
    static SystemLine line;
    return line;
}

ProgressLine::ProgressLine(const ReadingNow& reading, StatusLine& line,
                           std::chrono::milliseconds delay, std::chrono::milliseconds every)
    : reading_(reading), line_(line), delay_(delay), every_(every)
{
    // Nobody watches a pipe or a log: no thread, no line.
    if (!line_.Available()) return;
    try {
        // A signal from outside is handled on the thread that changes what
        // is on disk, never on this one.
        const platform::SignalsBlockedForNewThreads blocked;
        thread_ = std::thread([this] {
            std::unique_lock lock(lock_);
            if (wake_.wait_for(lock, delay_, [this] { return stop_; })) return;
            do {
                Draw();
            } while (!wake_.wait_for(lock, every_, [this] { return stop_; }));
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work goes on without a progress line.
    }
}

ProgressLine::~ProgressLine()
{
    {
        const std::lock_guard lock(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    const std::lock_guard lock(lock_);
    Erase();
}

void ProgressLine::Between(const std::function<void()>& write)
{
    const std::lock_guard lock(lock_);
    Erase();
    write();
}

void ProgressLine::Draw()
{
    const auto now = reading_.Now();
    // A job sent to the background of its terminal leaves the terminal
    // alone.
    if (!line_.Available()) return;
    if (!now) {
        Erase();
        return;
    }
    std::string text = ProgressText(now->name, now->done, now->total, line_.Columns());
    if (text == shown_) return;
    line_.Show(text);
    shown_ = std::move(text);
}

void ProgressLine::Erase()
{
    if (shown_.empty()) return;
    if (line_.Available()) line_.Clear();
    shown_.clear();
}

}  // namespace bankpack
