#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "unpacking/verdict.h"

struct inflate_state;

// Inflates one package file piece by piece, checking its zlib stream as it
// goes: the header, the deflate data, the Adler-32 trailer, and that nothing
// follows. The deflate data is inflated by ISA-L, about twice as fast as
// zlib; the header and trailer are checked here, the trailer against the
// vectorised Adler-32. The caller takes only as many bytes as it wants, so a package
// that inflates to far more than its layout allows costs no more than that.

namespace bankpack {

// A buffer of `size` bytes for a package's bytes on their way; no memory
// for it throws Failure.
std::unique_ptr<std::uint8_t[]> PackageBuffer(std::size_t size);

// Reads up to `into.size()` bytes of a package file; 0 at its end.
using ReadSome = std::function<std::size_t(std::span<std::uint8_t> into)>;

class PackageInflater {
public:
    // No memory for the inflater or its input throws Failure.
    explicit PackageInflater(ReadSome read);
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

    ReadSome read_;
    std::unique_ptr<std::uint8_t[]> input_;
    std::unique_ptr<inflate_state> state_;
    // Bytes behind the deflate data that the inflater had already taken
    // from the input when the data ended: the trailer's first bytes.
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
