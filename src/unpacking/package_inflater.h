#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "unpacking/verdict.h"

struct z_stream_s;

// Inflates one package file piece by piece, checking its zlib stream as it
// goes: the header, the deflate data, the Adler-32 trailer, and that nothing
// follows. The caller takes only as many bytes as it wants, so a package
// that inflates to far more than its layout allows costs no more than that.

namespace bankpack {

// A buffer of `size` bytes for a package's bytes on their way; no memory
// for it throws Failure.
std::unique_ptr<std::uint8_t[]> PackageBuffer(std::size_t size);

// Reads up to `into.size()` bytes of a package file; 0 at its end.
using ReadSome = std::function<std::size_t(std::span<std::uint8_t> into)>;

class PackageInflater {
public:
    // zlib's failure to start (no memory) throws Failure.
    explicit PackageInflater(ReadSome read);
    ~PackageInflater();
    PackageInflater(const PackageInflater&) = delete;
    PackageInflater& operator=(const PackageInflater&) = delete;

    // Inflates the next bytes into `out` and returns how many. Fewer than
    // `out.size()` only once the stream has ended, trailer and end of file
    // checked, or has proved damaged (damage()); after that, 0.
    std::size_t Inflate(std::span<std::uint8_t> out);

    const std::optional<Damage>& damage() const { return damage_; }

private:
    bool Refill();
    bool TakeByte(std::uint8_t& byte);
    bool StartStream();
    void EndStream();

    ReadSome read_;
    std::unique_ptr<std::uint8_t[]> input_;
    std::unique_ptr<z_stream_s> z_;
    bool input_ended_ = false;
    bool started_ = false;
    bool ended_ = false;
    std::optional<Damage> damage_;
    std::uint32_t adler_ = 1;  // of every byte inflated so far
};

}  // namespace bankpack
