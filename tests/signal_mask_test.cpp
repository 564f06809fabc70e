// Where the signals from outside are handled: only on the thread that
// changes what is on disk. The pipeline's threads start with them held
// back, and held-back sections on that thread nest.

#ifndef _WIN32

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "packing/chunk_pipeline.h"
#include "packing/chunking.h"
#include "platform/platform.h"
#include "platform/signals_posix.h"

namespace bankpack {
namespace {

bool HeldBack(int sig)
{
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

bool OutsideSignalsHeldBack()
{
    return HeldBack(SIGINT) && HeldBack(SIGTERM) && HeldBack(SIGHUP) && HeldBack(SIGRTMIN) &&
           HeldBack(SIGRTMAX);
}

// Counts the chunks it saw on a thread that would take an outside signal.
class MaskJob : public ChunkJob {
public:
    explicit MaskJob(std::atomic<int>& open) : open_(open) {}
    void Run(const ChunkInput& input, ChunkOutput& output) override
    {
        if (!OutsideSignalsHeldBack()) ++open_;
        output.bytes.assign(input.bytes.begin() + static_cast<long>(input.history),
                            input.bytes.end());
    }

private:
    std::atomic<int>& open_;
};

TEST(PipelineThreads, StartWithTheOutsideSignalsHeldBack)
{
    ASSERT_FALSE(HeldBack(SIGTERM));
    std::atomic<int> open_jobs{0};
    std::atomic<int> open_reads{0};
    const std::uint64_t size = 6 * kChunkSize;
    std::uint64_t emitted = 0;

    RunChunkPipeline(
        size,
        [&](std::span<std::uint8_t> into) {
            if (!OutsideSignalsHeldBack()) ++open_reads;
            std::fill(into.begin(), into.end(), std::uint8_t{7});
        },
        [&] { return std::make_unique<MaskJob>(open_jobs); }, 2,
        [&](const ChunkOutput& output, std::size_t) { emitted += output.bytes.size(); });

    EXPECT_EQ(emitted, size);
    EXPECT_EQ(open_jobs, 0) << "a worker could take an interrupt";
    EXPECT_EQ(open_reads, 0) << "the reading thread could take an interrupt";
    EXPECT_FALSE(HeldBack(SIGTERM)) << "the calling thread no longer takes interrupts";
}

TEST(DeferredInterrupts, NestedSectionsHoldBackUntilTheOutermostEnds)
{
    {
        const platform::DeferredInterrupts outer;
        {
            const platform::DeferredInterrupts inner;
            EXPECT_TRUE(OutsideSignalsHeldBack());
        }
        EXPECT_TRUE(OutsideSignalsHeldBack()) << "the inner section's end let signals through";
    }
    EXPECT_FALSE(HeldBack(SIGTERM));
}

}  // namespace
}  // namespace bankpack

#endif
