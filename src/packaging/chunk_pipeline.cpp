#include "packaging/chunk_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "packaging/chunking.h"

namespace bankpack {

namespace {

// A buffer of the ring: one chunk with its history, and what a job made of it.
struct Slot {
    // Written by the calling thread while the slot is free; read by the
    // worker that claims it.
    std::unique_ptr<std::uint8_t[]> input =
        std::make_unique_for_overwrite<std::uint8_t[]>(kHistorySize + kChunkSize);
    ChunkInput view;
    // Written by the worker that claimed the slot; read by the calling
    // thread once the slot is done.
    ChunkOutput output;
    // Guarded by Ring::mutex_.
    enum class State { Free, Queued, Claimed, Done } state = State::Free;
};

// The ring and what the calling thread and the workers share about it. The
// calling thread fills, queues, awaits and releases slots in chunk order; the
// workers claim queued slots in chunk order too.
class Ring {
public:
    explicit Ring(std::size_t slots) : slots_(slots) {}

    Slot& SlotOf(std::size_t chunk) { return slots_[chunk % slots_.size()]; }
    std::size_t size() const { return slots_.size(); }

    // Calling thread: the slot of `chunk` is filled.
    void Queue(std::size_t chunk)
    {
        {
            std::lock_guard lock(mutex_);
            SlotOf(chunk).state = Slot::State::Queued;
            queued_ = chunk + 1;
        }
        work_.notify_one();
    }

    // Calling thread: waits until `chunk` is done; a worker's failure is
    // thrown instead, even when the chunk is done, so that nothing is
    // emitted after a failure.
    Slot& Await(std::size_t chunk)
    {
        std::unique_lock lock(mutex_);
        Slot& slot = SlotOf(chunk);
        done_.wait(lock, [&] { return failure_ || slot.state == Slot::State::Done; });
        if (failure_) std::rethrow_exception(failure_);
        return slot;
    }

    // Calling thread: the output of `chunk` is emitted; its slot is free.
    void Release(std::size_t chunk)
    {
        std::lock_guard lock(mutex_);
        SlotOf(chunk).state = Slot::State::Free;
    }

    // A worker's life: claim the next queued chunk, run the job on it, mark
    // it done; stop when told or on the first failure.
    void Work(const ChunkJobMaker& make_job)
    {
        try {
            const std::unique_ptr<ChunkJob> job = make_job();
            for (;;) {
                Slot* slot = nullptr;
                {
                    std::unique_lock lock(mutex_);
                    work_.wait(lock, [&] { return stop_ || claimed_ < queued_; });
                    if (stop_) return;
                    slot = &SlotOf(claimed_++);
                    slot->state = Slot::State::Claimed;
                }
                job->Run(slot->view, slot->output);
                {
                    std::lock_guard lock(mutex_);
                    slot->state = Slot::State::Done;
                }
                done_.notify_one();
            }
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
                stop_ = true;
            }
            work_.notify_all();
            done_.notify_all();
        }
    }

    // Calling thread: no more work; workers stop after their current chunk.
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
    }

private:
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable work_;  // a chunk was queued, or the workers must stop
    std::condition_variable done_;  // a chunk is done, or a worker failed
    std::size_t queued_ = 0;        // chunks queued; written by the calling thread
    std::size_t claimed_ = 0;       // chunks claimed; written by the workers
    bool stop_ = false;             // written by Stop and by a failing worker
    std::exception_ptr failure_;    // the first worker failure; written once by that worker
};

// The worker threads. Leaving the scope by any path stops and joins them, so
// that none outlives the ring it works on. The system may refuse threads (a
// process limit): the run goes on with those it gave.
class Workers {
public:
    Workers(Ring& ring, unsigned wanted, const ChunkJobMaker& make_job) : ring_(ring)
    {
        try {
            for (unsigned i = 0; i < wanted; ++i)
                threads_.emplace_back([&ring, &make_job] { ring.Work(make_job); });
        } catch (const std::system_error&) {
            // Fewer threads: the same output, only later.
        }
    }
    ~Workers()
    {
        ring_.Stop();
        for (std::thread& thread : threads_) thread.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::size_t count() const { return threads_.size(); }

private:
    Ring& ring_;
    std::vector<std::thread> threads_;
};

// Reads the chunks of the input in order, each behind the history before it.
class ChunkFiller {
public:
    ChunkFiller(std::uint64_t input_size, const InputReader& read)
        : input_size_(input_size), read_(read)
    {
    }

    std::size_t chunk_count() const
    {
        return static_cast<std::size_t>((input_size_ + kChunkSize - 1) / kChunkSize);
    }
    std::size_t ChunkLength(std::size_t chunk) const
    {
        const std::uint64_t begin = std::uint64_t{chunk} * kChunkSize;
        return static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, input_size_ - begin));
    }

    // Fills `slot` with `chunk`, which must be the chunk after the last one
    // filled.
    void Fill(Slot& slot, std::size_t chunk)
    {
        std::uint8_t* input = slot.input.get();
        std::memcpy(input, history_, history_size_);
        const std::size_t length = ChunkLength(chunk);
        read_({input + history_size_, length});
        const std::size_t total = history_size_ + length;
        slot.view = {{input, total}, history_size_, chunk, chunk + 1 == chunk_count()};
        history_size_ = std::min(kHistorySize, total);
        std::memcpy(history_, input + total - history_size_, history_size_);
    }

private:
    const std::uint64_t input_size_;
    const InputReader& read_;
    std::uint8_t history_[kHistorySize];
    std::size_t history_size_ = 0;
};

}  // namespace

void RunChunkPipeline(std::uint64_t input_size, const InputReader& read,
                      const ChunkJobMaker& make_job, unsigned threads, const ChunkEmitter& emit)
{
    const auto filler = std::make_unique<ChunkFiller>(input_size, read);
    const std::size_t chunks = filler->chunk_count();
    if (chunks == 0) return;
    const auto wanted =
        static_cast<unsigned>(std::clamp<std::size_t>(chunks, 1, std::max(threads, 1U)));
    // Two chunks in flight per worker, so that each can take its next chunk
    // while the calling thread writes, and one more being read; memory stays
    // bounded however fast or slow the two ends are.
    Ring ring(2 * std::size_t{wanted} + 1);
    Workers workers(ring, wanted, make_job);

    if (workers.count() == 0) {
        // No thread to be had: the calling thread does each chunk in turn.
        const std::unique_ptr<ChunkJob> job = make_job();
        Slot& slot = ring.SlotOf(0);
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            filler->Fill(slot, chunk);
            job->Run(slot.view, slot.output);
            emit(slot.output, filler->ChunkLength(chunk));
        }
        return;
    }

    const std::size_t ahead = std::min(ring.size(), 2 * workers.count() + 1);
    std::size_t filled = 0;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        for (; filled < chunks && filled < chunk + ahead; ++filled) {
            filler->Fill(ring.SlotOf(filled), filled);
            ring.Queue(filled);
        }
        const Slot& slot = ring.Await(chunk);
        emit(slot.output, filler->ChunkLength(chunk));
        ring.Release(chunk);
    }
}

}  // namespace bankpack
