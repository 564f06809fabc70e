#include "packaging/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "packaging/deflate_chunk.h"

namespace bankpack {

namespace {

// A compressed chunk waiting for its turn at the sink.
struct Slot {
    DeflatedChunk chunk;
    bool ready = false;
};

// What the calling thread and the workers share, guarded by `mutex`.
class ChunkQueue {
public:
    ChunkQueue(std::span<const std::uint8_t> input, std::size_t chunk_size, unsigned workers,
               std::size_t failing_chunk)
        : input_(input),
          chunk_size_(chunk_size),
          chunk_count_((input.size() + chunk_size - 1) / chunk_size),
          failing_chunk_(failing_chunk),
          // Two chunks per worker: each can compress its next chunk while
          // the sink writes, and memory stays bounded however slow the sink.
          slots_(2 * static_cast<std::size_t>(workers))
    {
    }

    std::size_t chunk_count() const { return chunk_count_; }
    std::size_t ChunkLength(std::size_t index) const
    {
        return std::min(chunk_size_, input_.size() - index * chunk_size_);
    }

    // A worker's life: claim the next chunk while the window allows,
    // compress it, put it in its slot; stop at the end or on any failure.
    void Work()
    {
        try {
            ChunkDeflater deflater;
            DeflatedChunk chunk;
            for (;;) {
                std::size_t index = 0;
                {
                    std::unique_lock lock(mutex_);
                    room_.wait(lock, [&] {
                        return stop_ || next_ >= chunk_count_ || next_ < emitted_ + slots_.size();
                    });
                    if (stop_ || next_ >= chunk_count_) return;
                    index = next_++;
                    if (!spare_.empty()) {
                        chunk.bytes = std::move(spare_.back());
                        spare_.pop_back();
                    }
                }
                const std::size_t begin = index * chunk_size_;
                deflater.Compress(input_, begin, begin + ChunkLength(index),
                                  index + 1 == chunk_count_, index == failing_chunk_, chunk);
                {
                    std::lock_guard lock(mutex_);
                    Slot& slot = slots_[index % slots_.size()];
                    slot.chunk = std::move(chunk);
                    slot.ready = true;
                }
                chunk = {};
                done_.notify_one();
            }
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    // Waits for chunk `index`; rethrows a worker's failure instead, even if
    // the chunk is there, so nothing reaches the sink after a failure.
    DeflatedChunk Take(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[index % slots_.size()];
        done_.wait(lock, [&] { return failure_ || slot.ready; });
        if (failure_) std::rethrow_exception(failure_);
        slot.ready = false;
        return std::move(slot.chunk);
    }

    // Frees the slot of a chunk the sink has taken and keeps its buffer.
    void Release(std::size_t index, std::vector<std::uint8_t> buffer)
    {
        {
            std::lock_guard lock(mutex_);
            emitted_ = index + 1;
            spare_.push_back(std::move(buffer));
        }
        room_.notify_all();
    }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
    }

private:
    void Fail(std::exception_ptr failure)
    {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = failure;
            stop_ = true;
        }
        room_.notify_all();
        done_.notify_all();
    }

    const std::span<const std::uint8_t> input_;
    const std::size_t chunk_size_;
    const std::size_t chunk_count_;
    const std::size_t failing_chunk_;

    std::mutex mutex_;
    std::condition_variable room_;  // a worker may claim a chunk, or stop
    std::condition_variable done_;  // a chunk is ready, or a worker failed
    std::vector<Slot> slots_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::size_t next_ = 0;
    std::size_t emitted_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

// Runs the workers; leaving the scope by any path stops and joins them, so
// no worker outlives the input it reads.
class Workers {
public:
    Workers(ChunkQueue& queue, unsigned count) : queue_(queue)
    {
        try {
            threads_.reserve(count);
            for (unsigned i = 0; i < count; ++i) threads_.emplace_back([&queue] { queue.Work(); });
        } catch (...) {
            Join();
            throw;
        }
    }
    ~Workers() { Join(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    void Join()
    {
        queue_.Stop();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    ChunkQueue& queue_;
    std::vector<std::thread> threads_;
};

}  // namespace

void DeflateInParallel(std::span<const std::uint8_t> input, const StreamSink& sink,
                       std::size_t chunk_size, unsigned threads, std::size_t failing_chunk)
{
    const std::size_t chunk_count = (input.size() + chunk_size - 1) / chunk_size;
    const auto workers =
        static_cast<unsigned>(std::clamp<std::size_t>(chunk_count, 1, std::max(threads, 1U)));
    ChunkQueue queue(input, chunk_size, workers, failing_chunk);
    Workers running(queue, workers);

    // 78 9C: deflate with a 32 KiB window, default level, no dictionary.
    static constexpr std::array<std::uint8_t, 2> kHeader = {0x78, 0x9C};
    sink(kHeader);

    uLong adler = adler32(0L, Z_NULL, 0);
    for (std::size_t index = 0; index < chunk_count; ++index) {
        DeflatedChunk chunk = queue.Take(index);
        sink(chunk.bytes);
        adler = adler32_combine(adler, chunk.adler, static_cast<z_off_t>(queue.ChunkLength(index)));
        queue.Release(index, std::move(chunk.bytes));
    }

    const std::array<std::uint8_t, 4> trailer = {
        static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
        static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    sink(trailer);
}

}  // namespace bankpack
