#include "unpacking/package_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "failure.h"
#include "format/adler32.h"

namespace bankpack {

namespace {

// Reads of 1 MiB from a reused buffer cost little system time; larger ones
// gain nothing.
constexpr std::size_t kInputChunk = std::size_t{1} << 20;

// zlib counts a call's output in 32 bits.
constexpr std::size_t kMaxOutputPerCall = std::size_t{1} << 30;

// RFC 1950: method 8 (deflate) with a window of at most 32 KiB...
bool IsDeflateMethod(std::uint8_t cmf)
{
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
}

// ...and a check that makes the pair a multiple of 31, with no preset
// dictionary, which no package could name.
bool IsZlibHeader(std::uint8_t cmf, std::uint8_t flg)
{
    return IsDeflateMethod(cmf) && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

}  // namespace

std::unique_ptr<std::uint8_t[]> PackageBuffer(std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) throw UnpackOutOfMemoryFailure();
    return buffer;
}

PackageInflater::PackageInflater(ReadSome read)
    : read_(std::move(read)), input_(PackageBuffer(kInputChunk)), z_(std::make_unique<z_stream>())
{
    // Raw deflate: the header and trailer are checked here, so that each
    // fault gets its own verdict and the Adler-32 is the fast one.
    const int result = inflateInit2(z_.get(), -MAX_WBITS);
    if (result != Z_OK) throw CompressorInitFailure(result);
}

PackageInflater::~PackageInflater()
{
    inflateEnd(z_.get());
}

bool PackageInflater::Refill()
{
    if (input_ended_) return false;
    const std::size_t got = read_({input_.get(), kInputChunk});
    if (got == 0) {
        input_ended_ = true;
        return false;
    }
    z_->next_in = input_.get();
    z_->avail_in = static_cast<uInt>(got);
    return true;
}

bool PackageInflater::TakeByte(std::uint8_t& byte)
{
    if (z_->avail_in == 0 && !Refill()) return false;
    byte = *z_->next_in++;
    --z_->avail_in;
    return true;
}

bool PackageInflater::StartStream()
{
    started_ = true;
    std::uint8_t cmf = 0, flg = 0;
    if (!TakeByte(cmf)) {
        damage_ = Damage::EmptyFile;
    } else if (!TakeByte(flg)) {
        damage_ = IsDeflateMethod(cmf) ? Damage::Truncated : Damage::NotZlib;
    } else if (!IsZlibHeader(cmf, flg)) {
        damage_ = Damage::NotZlib;
    }
    return !damage_;
}

void PackageInflater::EndStream()
{
    std::uint32_t trailer = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t byte = 0;
        if (!TakeByte(byte)) {
            damage_ = Damage::Truncated;
            return;
        }
        trailer = trailer << 8 | byte;
    }
    if (trailer != adler_) {
        damage_ = Damage::BadZlibChecksum;
    } else if (z_->avail_in > 0 || Refill()) {
        damage_ = Damage::BytesAfterStream;
    } else {
        ended_ = true;
    }
}

std::size_t PackageInflater::Inflate(std::span<std::uint8_t> out)
{
    if (ended_ || damage_ || (!started_ && !StartStream())) return 0;
    out = out.first(std::min(out.size(), kMaxOutputPerCall));
    z_->next_out = out.data();
    z_->avail_out = static_cast<uInt>(out.size());
    bool stream_end = false;
    while (z_->avail_out > 0 && !damage_) {
        if (z_->avail_in == 0) Refill();
        const int result = inflate(z_.get(), Z_NO_FLUSH);
        switch (result) {
        case Z_OK: break;
        case Z_STREAM_END: stream_end = true; break;
        // No progress was possible: only an input that ran out stops it.
        case Z_BUF_ERROR:
            if (input_ended_) damage_ = Damage::Truncated;
            break;
        case Z_DATA_ERROR: damage_ = Damage::BadDeflateData; break;
        case Z_MEM_ERROR: throw CompressorInitFailure(Z_MEM_ERROR);
        default: throw CompressorFailure(result);
        }
        if (stream_end) break;
    }
    const std::size_t produced = out.size() - z_->avail_out;
    adler_ = UpdateAdler32(adler_, out.first(produced));
    if (stream_end) EndStream();
    return produced;
}

}  // namespace bankpack
