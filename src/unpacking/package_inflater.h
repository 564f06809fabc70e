#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "unpacking/later_parts.h"
#include "unpacking/part_inflater.h"
#include "unpacking/verdict.h"

// Inflates one package file piece by piece, checking its zlib stream as it
// goes: the header, the deflate data, the Adler-32 trailer, and that nothing
// follows. The caller takes only as many bytes as it wants, so a package
// that inflates to far more than its layout allows costs no more than that.
//
// A large package is inflated in parts, on as many threads as the run may
// use (later_parts.h), and gives exactly what one pass of zlib over it gives,
// byte for byte and fault for fault: the calling thread inflates from the
// start and takes over what the next part found only where it arrives at
// that part's start on a block boundary that a fresh start continues; where
// it does not, it simply goes on alone. The parts' counts and Adler-32
// values join into the trailer's check, and the bytes of a later part come
// back from its spool where the caller wants them.

namespace bankpack {

// Receives a package's source bytes (the FSB or FEV bytes) in order, as they
// are inflated. May throw: a failed write ends the check.
using SourceSink = std::function<void(std::span<const std::uint8_t>)>;

// How many parts a package may be inflated in. A part is worth its thread
// only over a few MiB of a file: smaller packages are one pass.
struct Splitting {
    unsigned parts = 1;                                   // at most; the processors the run may use
    std::uint64_t minimum_part = std::uint64_t{2} << 20;  // bytes of the file per part, at least
};

// Bytes handed on by PassOn: how many, and their Adler-32, which is known
// whenever they make up whole parts or were at hand (always where the
// stream goes on to its end).
struct PassedOn {
    std::uint64_t count = 0;
    std::optional<std::uint32_t> adler = 1;
};

class PackageInflater {
public:
    // Inflates the package file of `file_size` bytes that `read` reads, in up
    // to `splitting.parts` parts. With `make_spool`, the bytes of later parts
    // are kept for PassOn's sink; without it PassOn may not be given one.
    // zlib's failure to start (no memory) throws Failure.
    PackageInflater(ReadAt read, std::uint64_t file_size, Splitting splitting = {},
                    MakeSpool make_spool = {});
    ~PackageInflater();
    PackageInflater(const PackageInflater&) = delete;
    PackageInflater& operator=(const PackageInflater&) = delete;

    // Inflates the next bytes into `out` and returns how many. Fewer than
    // `out.size()` only once the stream has ended, trailer and end of file
    // checked, or has proved damaged (damage()); after that, 0. For the first
    // bytes of the package: its header.
    std::size_t Inflate(std::span<std::uint8_t> out);

    // Hands the next `count` bytes to `sink`, when set, and returns how many
    // the stream had (fewer only where Inflate would give fewer) with their
    // Adler-32.
    PassedOn PassOn(std::uint64_t count, const SourceSink& sink);

    // The caller takes no more than `total` bytes in all: later parts stop
    // there.
    void LimitTo(std::uint64_t total);

    const std::optional<Damage>& damage() const { return damage_; }

    // How many parts the bytes handed on so far came from: 1 for one pass.
    std::size_t parts() const { return parts_used_; }

private:
    // The next bytes, at most `most`: at hand, or, where `bytes_wanted` is
    // false and a later part kept only their count, counted (`bytes` empty,
    // `adler` known where they are a later part's bytes whole).
    struct Piece {
        std::span<const std::uint8_t> bytes;
        std::uint64_t count = 0;
        std::optional<std::uint32_t> adler;
    };
    Piece Next(std::uint64_t most, bool bytes_wanted);
    std::span<std::uint8_t> Room(std::uint64_t most);
    Piece NextOwn(std::uint64_t most);
    Piece NextServed(std::uint64_t most, bool bytes_wanted);
    bool StartStream();
    void Serve(std::size_t part);
    void TakeOver(std::uint64_t start, std::size_t part);
    void End(const DeflateEnd& end);

    ReadAt read_;
    std::unique_ptr<PartInflater> own_;      // the stretch the calling thread inflates
    std::unique_ptr<LaterParts> later_;      // none: one pass
    std::unique_ptr<std::uint8_t[]> piece_;  // where bytes are inflated or read back
    std::size_t piece_size_ = 0;
    enum class Source {
        Header,  // the zlib header is still to be read
        Own,     // the calling thread inflates
        Served,  // a later part's bytes are handed on
    } source_ = Source::Header;
    std::size_t next_watch_ = 1;  // the first later part the own stretch may still meet
    // The later part served, and how far.
    std::size_t served_ = 0;
    const LaterPart* served_part_ = nullptr;
    std::uint64_t served_start_ = 0;  // the package's byte count where it starts
    std::uint64_t served_count_ = 0;  // its bytes handed on
    bool spool_rewound_ = false;
    std::uint64_t total_ = 0;  // bytes handed on
    std::uint32_t adler_ = 1;  // of them all, for the trailer
    std::optional<std::uint64_t> limit_;
    std::optional<Damage> damage_;
    bool ended_ = false;
    std::size_t parts_used_ = 1;
};

}  // namespace bankpack
