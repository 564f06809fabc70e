#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>

struct z_stream_s;

// zlib's inflate over a stretch of a package's deflate data, from any byte of
// the file on, with no history: the stretch a part of the package is. It
// reads the file where it likes, so that several parts read one package at
// once, and it can stop exactly at a byte where a later part started: where
// it arrives there on a block boundary, with no bits held and not in the
// final block, zlib's state is the one a fresh inflate starts in, and what
// that later part inflated from there is what this stretch would inflate.

namespace bankpack {

// Reads up to `into.size()` bytes of a package file from byte `offset`; 0 at
// or past its end. Called from several threads at once.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// A stop that is never met.
inline constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// A buffer of `size` bytes for a package's bytes on their way; no memory
// for it throws Failure.
std::unique_ptr<std::uint8_t[]> PackageBuffer(std::size_t size);

class PartInflater {
public:
    // Why Inflate returned.
    enum class Event {
        More,       // the output is full; more may follow
        Ended,      // the final block is done: the trailer lies at position()
        BadData,    // zlib refused the data
        Truncated,  // the file ends before the deflate data do
        Joined,     // at the stop, on a block boundary that a fresh start continues
        Passed,     // the stop is behind, not met on such a boundary
    };
    struct Step {
        std::size_t produced = 0;
        Event event = Event::More;
    };

    // Reads through `read` (which must outlive it) `input_size` bytes at a
    // time. zlib's failure to start (no memory) throws Failure.
    PartInflater(const ReadAt& read, std::size_t input_size);
    ~PartInflater();
    PartInflater(const PartInflater&) = delete;
    PartInflater& operator=(const PartInflater&) = delete;

    // Starts over at byte `offset` of the file, with no history, in zlib's
    // state before a block's header.
    void StartAt(std::uint64_t offset);

    // Inflates the next bytes into `out`, taking no input past `stop`.
    // Returns what it produced and why it returned: once Ended, BadData or
    // Truncated, it has nothing more; after Joined or Passed it goes on past
    // the stop when called again. zlib's failure (no memory) throws Failure.
    Step Inflate(std::span<std::uint8_t> out, std::uint64_t stop = kNoStop);

    // Takes up to `into.size()` bytes of the file as they are, from
    // position() on (a header, a trailer); returns how many the file had.
    std::size_t Take(std::span<std::uint8_t> into);
    // Whether the file has a byte at position().
    bool MoreInFile();

    // The byte of the file that zlib takes next.
    std::uint64_t position() const;

private:
    std::uint64_t BufferedEnd() const { return buffer_offset_ + filled_; }
    bool Refill();

    const ReadAt& read_;
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> input_;
    std::unique_ptr<z_stream_s> z_;
    std::uint64_t buffer_offset_ = 0;  // the file's byte in input_[0]
    std::size_t filled_ = 0;           // bytes of input_ read
    bool file_ended_ = false;          // a read at BufferedEnd() gave nothing
};

}  // namespace bankpack
