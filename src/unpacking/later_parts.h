#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "unpacking/part_inflater.h"

// The later parts of a package's deflate data, each inflated by zlib on a
// thread of its own while the first part is inflated on the calling thread.
//
// A part may start only at a sync point: the bytes 00 00 FF FF that end an
// empty stored block, on a byte boundary, as a sync flush ends a piece of a
// stream and as bankpack puts one in front of each chunk that takes no
// history. The same four bytes can stand inside stored data, and a chunk
// after a true one may reach back into the bytes before it, so a part starts
// at the sync point nearest its planned start from which a fresh inflate,
// with no history, gives 32 KiB of output without a fault: past that no
// distance reaches behind the start, so every byte and every fault it meets
// is what one pass over the whole stream would meet there, provided that
// one pass arrives at that point on a block boundary (PartInflater, Joined).
// Whether it does is the earlier part's to find out; a part is only ever
// taken over by the part before it, and what was not taken over is thrown
// away. A part's first 32 KiB stay in memory; the rest is counted, its
// Adler-32 taken, and where its bytes are wanted it goes to a spool on disk,
// so that memory stays the same whatever the package's size.

namespace bankpack {

// Where a later part's bytes wait until those before them are handed on:
// written by the part's thread, then read back from the start by the
// calling thread.
class PartSpool {
public:
    virtual ~PartSpool() = default;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    virtual void Rewind() = 0;
    virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
};
// Makes a spool, on the calling thread; may throw.
using MakeSpool = std::function<std::unique_ptr<PartSpool>()>;

// How the deflate data of a package ended, as one pass meets the end.
struct DeflateEnd {
    enum class Kind {
        Final,      // the final block is done
        BadData,    // zlib refused the data
        Truncated,  // the file ends first
    } kind = Kind::Final;
    // After the final block: the trailer, where the file has its four bytes,
    // and whether any byte follows it.
    std::optional<std::uint32_t> trailer;
    bool bytes_after = false;
};

// What a part ends with after the event that ended its stretch: the trailer
// read where the data ended in their final block.
DeflateEnd EndOfStretch(PartInflater& inflater, PartInflater::Event event);

// The bytes that a part starts with and that stay in memory: a fresh start is
// taken only where it gives that many without a fault.
inline constexpr std::size_t kFreshStartProof = 32768;

// Where a later part is to start in a package file: at the sync point from
// which it may start nearest to `target`, from `begin` up to before `end`.
struct PartPlan {
    std::uint64_t target = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The plans of parts 1 to `parts` - 1 over a file of `file_size` bytes: the
// file shared out so that each part's thread has about as much to do. Where
// the bytes are kept (`bytes_kept`), the calling thread, whose part is the
// first, also copies every later part's bytes back from its spool, and so
// takes a smaller share itself. Each plan's stretch lies between the
// targets on either side, so that the parts' starts come in file order.
std::vector<PartPlan> PlanParts(std::uint64_t file_size, std::size_t parts, bool bytes_kept);

// One later part. Its thread writes all but the marks, under the parts' lock
// or before it says it is done; the rest read it once it is.
struct LaterPart {
    PartPlan plan;
    std::unique_ptr<PartSpool> spool;  // where its bytes go after the first ones, when wanted

    bool decided = false;                // whether it knows where it starts
    std::optional<std::uint64_t> start;  // where it starts; none: nowhere in its share
    bool done = false;

    // What it inflated, once done.
    std::unique_ptr<std::uint8_t[]> prefix;  // the first kFreshStartProof bytes
    std::uint64_t rest_count = 0;            // the bytes after them
    std::uint32_t rest_adler = 1;            // their Adler-32
    enum class Ending {
        Joined,   // arrived at a later part's start on a boundary it continues
        Ended,    // the deflate data ended (`end`)
        Stopped,  // inflated as much as it was asked for at most
        Dropped,  // no start, thrown away, or failed: nothing of it counts
    } ending = Ending::Dropped;
    std::size_t joined = 0;  // the part it arrived at
    DeflateEnd end;

    // Marks from the others, seen as it goes.
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> limit{UINT64_MAX};  // its bytes asked for at most

    std::uint64_t count() const { return kFreshStartProof + rest_count; }
};

// Where a stretch may stop next: the start of a later part.
struct PartStop {
    std::size_t part = 0;
    std::uint64_t at = kNoStop;
};

// The later parts of one package file, their threads started when made and
// stopped and joined when it is destroyed. Part 0 is the calling thread's,
// parts 1 to count() - 1 are later parts.
class LaterParts {
public:
    // Plans `parts` parts in all over a file of `file_size` bytes read
    // through `read` (both must outlive it), each later part's share an equal
    // stretch of the file, and starts them. With `make_spool`, each later
    // part keeps its bytes. A part whose thread or spool cannot be had is
    // simply not there.
    LaterParts(const ReadAt& read, std::uint64_t file_size, std::size_t parts,
               const MakeSpool& make_spool);
    ~LaterParts();
    LaterParts(const LaterParts&) = delete;
    LaterParts& operator=(const LaterParts&) = delete;

    std::size_t count() const { return parts_.size(); }

    // The first start, of part `from` or a later one, at or after
    // `position`: the stop for a stretch that has gone that far. Waits for a
    // part to know its start only once `position` comes near its share;
    // none for now otherwise. With `cancel_passed`, a part whose start lies
    // behind `position` is cancelled: the stretch asking is the one whose
    // bytes count, and it went past.
    std::optional<PartStop> NextStop(std::size_t from, std::uint64_t position, bool cancel_passed);

    // Waits until part `part` is done and gives what it found.
    const LaterPart& AwaitDone(std::size_t part);
    // Part `part` is not wanted: it stops as soon as it sees it.
    void Cancel(std::size_t part);
    // Part `part` need give no more than `bytes` (nor than any limit before).
    void Limit(std::size_t part, std::uint64_t bytes);

private:
    void Run(std::size_t index);
    std::optional<std::uint64_t> FindStart(LaterPart& part, PartInflater& inflater,
                                           PartInflater::Step& first);
    std::size_t ReadFully(std::uint64_t offset, std::span<std::uint8_t> into);
    void Decide(LaterPart& part, std::optional<std::uint64_t> start);
    void Finish(LaterPart& part);

    const ReadAt& read_;
    std::size_t input_size_;  // of each part's reads: smaller for a small file
    std::vector<std::unique_ptr<LaterPart>> parts_;  // [0] stands for the calling thread's
    std::mutex mutex_;
    std::condition_variable changed_;  // a part decided, finished or was cancelled
    std::vector<std::thread> threads_;
};

}  // namespace bankpack
