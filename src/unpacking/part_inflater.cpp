#include "unpacking/part_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "failure.h"

namespace bankpack {

namespace {

// zlib counts a call's input and output in 32 bits.
constexpr std::size_t kMaxOutputPerCall = std::size_t{1} << 30;

// What inflate's data_type tells after a call with Z_BLOCK: the bits held of
// the last byte taken (below 64), 64 in the final block, 128 right after a
// block's end, before the next one's header.
constexpr int kHeldBits = 63;
constexpr int kFinalBlock = 64;
constexpr int kBlockBoundary = 128;

// A boundary where a fresh inflate takes over exactly: nothing of the next
// block read, nothing held, more blocks to come.
bool FreshStartContinues(int data_type)
{
    return (data_type & kBlockBoundary) != 0 && (data_type & kFinalBlock) == 0 &&
           (data_type & kHeldBits) == 0;
}

}  // namespace

std::unique_ptr<std::uint8_t[]> PackageBuffer(std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) throw UnpackOutOfMemoryFailure();
    return buffer;
}

PartInflater::PartInflater(const ReadAt& read, std::size_t input_size)
    : read_(read),
      capacity_(std::min(input_size, kMaxOutputPerCall)),
      input_(PackageBuffer(capacity_)),
      z_(std::make_unique<z_stream>())
{
    // Raw deflate: the zlib header and trailer are the package's to check,
    // and a stretch that starts in the middle has neither. The window is
    // 32 KiB whatever a header says, so that every valid distance reaches.
    const int result = inflateInit2(z_.get(), -MAX_WBITS);
    if (result != Z_OK) throw CompressorInitFailure(result);
    z_->next_in = input_.get();
}

PartInflater::~PartInflater()
{
    inflateEnd(z_.get());
}

void PartInflater::StartAt(std::uint64_t offset)
{
    const int result = inflateReset(z_.get());
    if (result != Z_OK) throw CompressorFailure(result);
    buffer_offset_ = offset;
    filled_ = 0;
    file_ended_ = false;
    z_->next_in = input_.get();
    z_->avail_in = 0;
}

std::uint64_t PartInflater::position() const
{
    return buffer_offset_ + static_cast<std::uint64_t>(z_->next_in - input_.get());
}

bool PartInflater::Refill()
{
    if (file_ended_) return false;
    const std::uint64_t at = position();
    const std::size_t got = read_(at, {input_.get(), capacity_});
    buffer_offset_ = at;
    filled_ = got;
    z_->next_in = input_.get();
    z_->avail_in = 0;
    if (got == 0) file_ended_ = true;
    return got > 0;
}

std::size_t PartInflater::Take(std::span<std::uint8_t> into)
{
    std::size_t taken = 0;
    while (taken < into.size()) {
        if (position() == BufferedEnd() && !Refill()) break;
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(into.size() - taken, BufferedEnd() - position()));
        std::memcpy(into.data() + taken, z_->next_in, n);
        z_->next_in += n;
        taken += n;
    }
    z_->avail_in = 0;
    return taken;
}

bool PartInflater::MoreInFile()
{
    return position() < BufferedEnd() || Refill();
}

PartInflater::Step PartInflater::Inflate(std::span<std::uint8_t> out, std::uint64_t stop)
{
    out = out.first(std::min(out.size(), kMaxOutputPerCall));
    z_stream& z = *z_;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const auto step = [&](Event event) { return Step{out.size() - z.avail_out, event}; };
    for (;;) {
        if (position() > stop) return step(Event::Passed);
        if (z.avail_out == 0) return step(Event::More);
        if (position() == BufferedEnd() && position() < stop) Refill();
        // zlib never takes input past the stop; where the stop is in reach
        // it returns at every block boundary, so that arriving there on one
        // is seen.
        const bool stop_in_reach = stop <= BufferedEnd();
        z.avail_in = static_cast<uInt>(std::min(BufferedEnd(), stop) - position());
        const int result = inflate(&z, stop_in_reach ? Z_BLOCK : Z_NO_FLUSH);
        switch (result) {
        case Z_OK:
        case Z_BUF_ERROR: break;
        case Z_STREAM_END: return step(Event::Ended);
        case Z_DATA_ERROR: return step(Event::BadData);
        case Z_MEM_ERROR: throw CompressorInitFailure(Z_MEM_ERROR);
        default: throw CompressorFailure(result);
        }
        if (position() == stop) {
            if (FreshStartContinues(z.data_type)) return step(Event::Joined);
            // Nothing more without input past the stop: it was met
            // elsewhere than on such a boundary.
            if (result == Z_BUF_ERROR) return step(Event::Passed);
        } else if (result == Z_BUF_ERROR) {
            // No progress with room for output: the input is used up.
            if (file_ended_) return step(Event::Truncated);
            throw CompressorFailure(result);
        }
    }
}

}  // namespace bankpack
