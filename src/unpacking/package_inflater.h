#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "unpacking/verdict.h"

struct inflate_state;
struct z_stream_s;

// Inflates one package file piece by piece, checking its zlib stream as it
// goes: the header, the deflate data, the Adler-32 trailer, and that nothing
// follows. The caller takes only as many bytes as it wants, so a package
// that inflates to far more than its layout allows costs no more than that.
// The header and trailer are checked here, the trailer against the
// vectorised Adler-32; the deflate data is inflated by one of two engines.

namespace bankpack {

// ISA-L inflates about twice as fast as zlib, and gives the same bytes for
// every valid stream. On invalid deflate data the two part: ISA-L takes
// Huffman codes that leave some codes unused, which zlib refuses, and finds
// some faults further on than zlib does. zlib is the format's reference: its
// verdict is the one that counts (see CheckPackageFile).
enum class InflateEngine { Isal, Zlib };

// A buffer of `size` bytes for a package's bytes on their way; no memory
// for it throws Failure.
std::unique_ptr<std::uint8_t[]> PackageBuffer(std::size_t size);

// Reads up to `into.size()` bytes of a package file; 0 at its end.
using ReadSome = std::function<std::size_t(std::span<std::uint8_t> into)>;

class PackageInflater {
public:
    // No memory for the inflater or its input, or zlib's failure to start,
    // throws Failure.
    explicit PackageInflater(ReadSome read, InflateEngine engine = InflateEngine::Isal);
    ~PackageInflater();
    PackageInflater(const PackageInflater&) = delete;
    PackageInflater& operator=(const PackageInflater&) = delete;

    // Inflates the next bytes into `out` and returns how many. Fewer than
    // `out.size()` only once the stream has ended, trailer and end of file
    // checked (ended()), or has proved damaged (damage()); after that, 0.
    std::size_t Inflate(std::span<std::uint8_t> out);

    bool ended() const { return ended_; }
    const std::optional<Damage>& damage() const { return damage_; }

private:
    bool Refill();
    bool TakeByte(std::uint8_t& byte);
    bool StartStream();
    void EndStream();
    // Inflates into `out` with the engine; true at the end of the deflate
    // data.
    bool InflateIsal(std::span<std::uint8_t>& out);
    bool InflateZlib(std::span<std::uint8_t>& out);

    ReadSome read_;
    std::unique_ptr<std::uint8_t[]> input_;
    std::uint8_t* next_in_ = nullptr;
    std::size_t avail_in_ = 0;
    std::unique_ptr<inflate_state> isal_;
    std::unique_ptr<z_stream_s> zlib_;
    // Bytes behind the deflate data that ISA-L had already taken from the
    // input when the data ended: the trailer's first bytes.
    std::uint8_t after_[8] = {};
    std::size_t after_size_ = 0;
    std::size_t after_taken_ = 0;
    bool input_ended_ = false;
    bool started_ = false;
    bool ended_ = false;
    std::optional<Damage> damage_;
    std::uint32_t adler_ = 1;  // of every byte inflated so far
};

}  // namespace bankpack
