#include "packing/chunk_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "packing/chunking.h"
#include "platform/platform.h"

namespace bankpack {

namespace {

// A buffer of the ring: one chunk with its history, and what a job made of it.
// Who may touch which field follows the slot's state, which changes under
// Ring::mutex_ only, so that each hand-over is ordered.
struct Slot {
    explicit Slot(std::uint8_t* bytes) : input(bytes) {}
    // Its part of the ring's memory. Written by the reader thread while the
    // slot is Free (by the calling thread when there are no threads); read by
    // the worker that claims it.
    std::uint8_t* input;
    ChunkInput view;
    // Written by the worker while the slot is Claimed (by the calling thread
    // when there are no threads); read by the calling thread once it is Done.
    ChunkOutput output;
    // Guarded by Ring::mutex_.
    enum class State { Free, Queued, Claimed, Done } state = State::Free;
};

// The ring and what the threads share about it. A slot goes round: the
// reader fills it with the next chunk and queues it, a worker claims it and
// runs the job on it, the calling thread awaits it, emits its output and
// releases it for the reader again. Each does its chunks in order.
class Ring {
public:
    // All slots in one block of memory, which the system may back with
    // large pages.
    Ring(std::size_t slots, std::size_t slot_bytes) : memory_(slots * slot_bytes)
    {
        slots_.reserve(slots);
        for (std::size_t i = 0; i < slots; ++i)
            slots_.emplace_back(memory_.data() + i * slot_bytes);
    }

    Slot& SlotOf(std::size_t chunk) { return slots_[chunk % slots_.size()]; }

    // Reader: waits until the slot of `chunk` is free; false when the
    // pipeline has stopped.
    bool AwaitFree(std::size_t chunk)
    {
        std::unique_lock lock(mutex_);
        Slot& slot = SlotOf(chunk);
        free_.wait(lock, [&] { return stop_ || slot.state == Slot::State::Free; });
        return !stop_;
    }

    // Reader: the slot of `chunk` is filled.
    void Queue(std::size_t chunk)
    {
        {
            std::lock_guard lock(mutex_);
            SlotOf(chunk).state = Slot::State::Queued;
            queued_ = chunk + 1;
        }
        work_.notify_one();
    }

    // Calling thread: waits until `chunk` is done. A failure elsewhere is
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
        {
            std::lock_guard lock(mutex_);
            SlotOf(chunk).state = Slot::State::Free;
        }
        free_.notify_one();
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
                slot->output.in_place = {};
                slot->output.starts_afresh = false;
                job->Run(slot->view, slot->output);
                {
                    std::lock_guard lock(mutex_);
                    slot->state = Slot::State::Done;
                }
                done_.notify_one();
            }
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    // Reader or worker: a failure stops the pipeline; the first one is what
    // the calling thread throws.
    void Fail(std::exception_ptr failure)
    {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = failure;
            stop_ = true;
        }
        NotifyAll();
    }

    // Calling thread: no more work; the others stop after their current chunk.
    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        NotifyAll();
    }

private:
    void NotifyAll()
    {
        free_.notify_all();
        work_.notify_all();
        done_.notify_all();
    }

    platform::ChunkMemory memory_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable free_;  // a slot was released, or the pipeline stopped
    std::condition_variable work_;  // a chunk was queued, or the pipeline stopped
    std::condition_variable done_;  // a chunk is done, or something failed
    std::size_t queued_ = 0;        // chunks queued; written by the reader
    std::size_t claimed_ = 0;       // chunks claimed; written by the workers
    bool stop_ = false;             // written by Stop and by Fail
    std::exception_ptr failure_;    // the first failure; written once, by Fail
};

// The threads of the pipeline. Leaving the scope by any path stops and joins
// them, so that none outlives the ring it works on. The system may refuse
// threads (a process limit): the run goes on with those it gave.
class Threads {
public:
    explicit Threads(Ring& ring) : ring_(ring) {}
    ~Threads() { StopAndJoin(); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // Starts up to `wanted` workers; returns how many started.
    std::size_t StartWorkers(unsigned wanted, const ChunkJobMaker& make_job)
    {
        std::size_t started = 0;
        for (; started < wanted && Start([this, &make_job] { ring_.Work(make_job); }); ++started) {
        }
        return started;
    }

    template <typename Function>
    bool Start(Function function)
    {
        try {
            threads_.emplace_back(std::move(function));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void StopAndJoin()
    {
        ring_.Stop();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    Ring& ring_;
    std::vector<std::thread> threads_;
};

// Reads the chunks of the input in order, each behind the history before it.
// Shared by the reader thread, which alone calls Fill (and so alone touches
// the history), and the calling thread, which only asks the input's fixed
// layout (chunk_count, ChunkLength) to emit each chunk.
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
        // The chunk always starts at the same place, behind the room for
        // stored blocks and the longest history; the history ends where it
        // starts.
        std::uint8_t* const start = slot.input + kStoredBlockRoom + kHistorySize;
        std::uint8_t* const input = start - history_size_;
        std::memcpy(input, history_, history_size_);
        const std::size_t length = ChunkLength(chunk);
        read_({start, length});
        const std::size_t total = history_size_ + length;
        slot.view = {.bytes = {input, total},
                     .history = history_size_,
                     .index = chunk,
                     .last = chunk + 1 == chunk_count(),
                     .buffer = {slot.input, kStoredBlockRoom + kHistorySize + length}};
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

PipelineShape ShapePipeline(std::uint64_t input_size, unsigned threads)
{
    PipelineShape shape;
    const std::uint64_t chunks = (input_size + kChunkSize - 1) / kChunkSize;
    // A bank smaller than a chunk gets buffers of its own size: a small bank
    // pays for no more memory than it fills.
    shape.slot_bytes = kStoredBlockRoom + kHistorySize +
                       static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, input_size));
    // A chunk in flight takes its input buffer and about as much output.
    const std::size_t affordable =
        std::max<std::size_t>(kInFlightBudget / (2 * shape.slot_bytes), 2);
    shape.workers = static_cast<unsigned>(std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(chunks, affordable - 1), 1, std::max(threads, 1U)));
    // Two chunks in flight per worker, so that each can take its next chunk
    // while the calling thread writes, and one more being read; no more than
    // the budget affords, nor than the input has.
    shape.slots = static_cast<std::size_t>(std::max<std::uint64_t>(
        std::min<std::uint64_t>({2 * std::uint64_t{shape.workers} + 1, affordable, chunks}), 1));
    return shape;
}

void RunChunkPipeline(std::uint64_t input_size, const InputReader& read,
                      const ChunkJobMaker& make_job, unsigned threads, const ChunkEmitter& emit)
{
    const auto filler = std::make_unique<ChunkFiller>(input_size, read);
    const std::size_t chunks = filler->chunk_count();
    if (chunks == 0) return;
    const PipelineShape shape = ShapePipeline(input_size, threads);
    Ring ring(shape.slots, shape.slot_bytes);
    Threads running(ring);

    // The reading and the writing each have a thread of their own, so that
    // the two copies a chunk costs the system run side by side.
    const auto read_all = [&] {
        try {
            for (std::size_t chunk = 0; chunk < chunks && ring.AwaitFree(chunk); ++chunk) {
                filler->Fill(ring.SlotOf(chunk), chunk);
                ring.Queue(chunk);
            }
        } catch (...) {
            ring.Fail(std::current_exception());
        }
    };
    // A single chunk is read, compressed and written in turn whatever the
    // threads: it is done on the calling thread, without starting any.
    bool started = false;
    if (chunks > 1) {
        // Signals from outside are handled on the calling thread alone.
        const platform::SignalsBlockedForNewThreads blocked;
        started = running.StartWorkers(shape.workers, make_job) > 0 && running.Start(read_all);
    }
    if (started) {
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            const Slot& slot = ring.Await(chunk);
            emit(slot.output, filler->ChunkLength(chunk));
            ring.Release(chunk);
        }
        return;
    }

    // One chunk, or no threads to be had: the calling thread does each chunk
    // in turn.
    running.StopAndJoin();
    const std::unique_ptr<ChunkJob> job = make_job();
    Slot& slot = ring.SlotOf(0);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        filler->Fill(slot, chunk);
        slot.output.in_place = {};
        slot.output.starts_afresh = false;
        job->Run(slot.view, slot.output);
        emit(slot.output, filler->ChunkLength(chunk));
    }
}

}  // namespace bankpack
