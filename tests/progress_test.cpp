// The progress line of long work, in-process: the files read are counted as
// they are read, and the line is drawn only once the work has taken its
// delay, erased before every line of the program's and on every way out.
// Drawn on a recording instead of a terminal, the same on Linux and under
// Wine; the real programs on a pseudo-terminal are progress_terminal_test.

#include "frame/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bankunpack/driver.h"
#include "failure.h"
#include "support/bytes.h"
#include "support/memory_files.h"
#include "support/oracle.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

using namespace std::chrono_literals;

// A terminal as far as the progress line goes: what it shows, and every
// line the program writes through it, in order.
class Screen final : public StatusLine {
public:
    explicit Screen(bool available = true) : available_(available) {}

    bool Available() const override { return available_; }
    std::size_t Columns() const override { return 80; }
    void Show(std::string_view text) override
    {
        const std::lock_guard lock(lock_);
        events_.push_back("show " + std::string(text));
        showing_ = true;
        shown_.notify_all();
    }
    void Clear() override
    {
        const std::lock_guard lock(lock_);
        events_.push_back("clear");
        showing_ = false;
    }
    // A line of the program's: it must never share the terminal's line with
    // the progress.
    void Line(std::string_view text)
    {
        const std::lock_guard lock(lock_);
        if (showing_) lines_over_progress_.push_back(std::string(text));
        events_.push_back("line " + std::string(text));
    }
    // Waits until something has been shown; false after 10 s.
    bool WaitUntilShown()
    {
        std::unique_lock lock(lock_);
        return shown_.wait_for(lock, 10s, [this] { return !events_.empty() && ShownOnce(); });
    }

    bool ShownOnce() const
    {
        for (const std::string& event : events_)
            if (event.starts_with("show ")) return true;
        return false;
    }
    bool Showing() const { return showing_; }
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<std::string>& lines_over_progress() const { return lines_over_progress_; }

private:
    bool available_;
    std::mutex lock_;
    std::condition_variable shown_;
    bool showing_ = false;
    std::vector<std::string> events_;
    std::vector<std::string> lines_over_progress_;
};

// Files whose reads of one file wait until the screen shows progress, as a
// slow disk keeps the work going past the delay; then each read may fail.
class SlowFiles final : public platform::FileSystemOver {
public:
    SlowFiles(const MemoryFiles& inner, Screen& screen, std::string slow, bool fail = false)
        : FileSystemOver(inner), screen_(screen), slow_(std::move(slow)), fail_(fail)
    {
    }
    std::unique_ptr<platform::SharedReadFile> OpenShared(const std::string& path,
                                                         platform::FileKinds kinds) const override
    {
        auto file = inner().OpenShared(path, kinds);
        if (path != slow_) return file;
        return std::make_unique<Reader>(std::move(file), screen_, fail_);
    }

private:
    class Reader final : public platform::SharedReadFile {
    public:
        Reader(std::unique_ptr<platform::SharedReadFile> inner, Screen& screen, bool fail)
            : inner_(std::move(inner)), screen_(screen), fail_(fail)
        {
        }
        std::optional<Version> VersionNow() const override { return inner_->VersionNow(); }
        std::size_t Read(std::span<std::uint8_t> into) override
        {
            Slow();
            return inner_->Read(Piece(into));
        }
        std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override
        {
            Slow();
            return inner_->ReadAt(offset, Piece(into));
        }
        void Rewind() override { inner_->Rewind(); }
        const std::string& full_path() const override { return inner_->full_path(); }
        const Entry& facts() const override { return inner_->facts(); }

    private:
        // A first piece read, then the wait: the line has something to
        // count.
        void Slow()
        {
            if (reads_++ != 1) return;
            EXPECT_TRUE(screen_.WaitUntilShown()) << "no progress shown within 10 s";
            if (fail_) throw FileFailure(FailureKind::FileError, full_path(), "Input/output error");
        }
        static std::span<std::uint8_t> Piece(std::span<std::uint8_t> into)
        {
            return into.first(std::min<std::size_t>(into.size(), 64 * 1024));
        }

        std::unique_ptr<platform::SharedReadFile> inner_;
        Screen& screen_;
        bool fail_;
        int reads_ = 0;
    };

    Screen& screen_;
    std::string slow_;
    bool fail_;
};

const Bytes& ProgressBank()
{
    static const Bytes bytes = RandomBytes(1'000'000, 5);
    return bytes;
}

MemoryFiles ProgressPair()
{
    MemoryFiles files;
    files.AddFile("music.bsb", Compress(SoundBankPackage(ProgressBank()), 15, 0))
        .AddFile("music.bev", Compress(EventPackage(TextBytes("events"), ProgressBank())));
    return files;
}

// A run of bankunpack as the program makes it, its lines through the
// progress line, with a short delay.
UnpackStatus RunWithProgress(const platform::FileSystem& files, Screen& screen,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds delay = 20ms)
{
    ReadingNow reading;
    const ProgressFiles counted(files, reading);
    ProgressLine progress(reading, screen, delay, 5ms);
    return Unpack(args, counted,
                  [&](std::string_view line) { progress.Between([&] { screen.Line(line); }); });
}

TEST(Progress, LongWorkIsShownAndErasedBeforeEveryLine)
{
    const MemoryFiles memory = ProgressPair();
    Screen screen;
    const SlowFiles slow(memory, screen, "music.bsb");

    const UnpackStatus status = RunWithProgress(slow, screen, {"-t", "music.bsb", "music.bev"});

    EXPECT_EQ(status, UnpackStatus::AllIntact);
    ASSERT_TRUE(screen.ShownOnce());
    const std::string first = screen.events().front();
    EXPECT_TRUE(first.starts_with("show music.bsb: ")) << first;
    EXPECT_NE(first.find(" из "), std::string::npos) << "no total: " << first;
    EXPECT_TRUE(screen.lines_over_progress().empty())
        << "a line was written over the progress: " << screen.lines_over_progress().front();
    EXPECT_FALSE(screen.Showing()) << "the progress was left on the terminal";
    std::vector<std::string> lines;
    for (const std::string& event : screen.events())
        if (event.starts_with("line ")) lines.push_back(event.substr(5));
    EXPECT_EQ(lines, (std::vector<std::string>{"SUCCESS: Пакет music.bsb в порядке",
                                               "SUCCESS: Пакет music.bev в порядке",
                                               "SUCCESS: music.bsb и music.bev — одна пара"}));
}

TEST(Progress, WorkDoneWithinTheDelayShowsNothing)
{
    const MemoryFiles memory = ProgressPair();
    Screen screen;
    RunWithProgress(memory, screen, {"-t", "music.bsb", "music.bev"}, 10s);
    for (const std::string& event : screen.events())
        EXPECT_TRUE(event.starts_with("line ")) << event;
    EXPECT_EQ(screen.events().size(), 3u);
}

// Nobody watches a pipe or a log: nothing is drawn, however long the work.
TEST(Progress, NothingWhereNoLineIsAvailable)
{
    const MemoryFiles memory = ProgressPair();
    Screen screen(false);
    RunWithProgress(memory, screen, {"-t", "music.bsb"}, 0ms);
    for (const std::string& event : screen.events())
        EXPECT_TRUE(event.starts_with("line ")) << event;
}

// A failure's report goes to standard error after the run: the line is
// gone by then.
TEST(Progress, ErasedWhenAFailureEndsTheRun)
{
    const MemoryFiles memory = ProgressPair();
    Screen screen;
    const SlowFiles failing(memory, screen, "music.bsb", true);
    EXPECT_THROW(RunWithProgress(failing, screen, {"-t", "music.bsb"}), Failure);
    EXPECT_TRUE(screen.ShownOnce());
    EXPECT_FALSE(screen.Showing()) << "the progress was left on the terminal";
}

TEST(Progress, CountsWhatIsReadOfTheFileReadLast)
{
    const MemoryFiles memory = ProgressPair();
    ReadingNow reading;
    const ProgressFiles files(memory, reading);
    EXPECT_FALSE(reading.Now());
    {
        const auto bsb = files.OpenShared("music.bsb", platform::FileKinds::RegularOnly);
        std::vector<std::uint8_t> buffer(1000);
        bsb->Read(buffer);
        bsb->Read(buffer);
        auto now = reading.Now();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->name, "music.bsb");
        EXPECT_EQ(now->done, 2000u);
        EXPECT_EQ(now->total, bsb->facts().size);
        {
            const auto bev = files.OpenShared("music.bev", platform::FileKinds::RegularOnly);
            EXPECT_EQ(reading.Now()->name, "music.bev");
        }
        EXPECT_EQ(reading.Now()->name, "music.bsb");
        // Read again from the start: counted again from the start.
        bsb->Rewind();
        EXPECT_EQ(reading.Now()->done, 0u);
    }
    EXPECT_FALSE(reading.Now());
}

// A source spooled (a FIFO) and read back is that source read again; the
// bytes of a bank being written, spooled beside it, are no file read.
TEST(Progress, ASpoolCountsOnlyAsTheFileItHolds)
{
    const MemoryFiles memory = ProgressPair();
    ReadingNow reading;
    const ProgressFiles files(memory, reading);
    const auto bsb = files.OpenShared("music.bsb", platform::FileKinds::RegularOnly);
    std::vector<std::uint8_t> buffer(1000);
    for (auto spooled : {bsb->full_path(), files.FullPath("music.fsb")}) {
        SCOPED_TRACE(spooled);
        const bool is_source = spooled == bsb->full_path();
        const auto spool = files.MakeSpool("music.fsb", spooled);
        spool->Write(buffer);
        spool->Rewind();
        EXPECT_EQ(spool->Read(buffer), buffer.size());
        ASSERT_TRUE(reading.Now());
        EXPECT_EQ(reading.Now()->done, is_source ? buffer.size() : 0u);
        EXPECT_EQ(reading.Now()->total,
                  is_source ? std::optional<std::uint64_t>(buffer.size()) : bsb->facts().size);
    }
}

}  // namespace
}  // namespace bankpack::test
