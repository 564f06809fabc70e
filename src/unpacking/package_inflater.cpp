#include "unpacking/package_inflater.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "failure.h"
#include "packaging/adler32.h"

namespace bankpack {

namespace {

// Reads of 1 MiB from a reused buffer cost little system time; larger ones
// gain nothing.
constexpr std::size_t kInputChunk = std::size_t{1} << 20;

// Both engines count a call's output in 32 bits.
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

PackageInflater::PackageInflater(ReadSome read, InflateEngine engine)
    : read_(std::move(read)), input_(PackageBuffer(kInputChunk))
{
    // Raw deflate: the header and trailer are checked here, so that each
    // fault gets its own verdict and the Adler-32 is the fast one.
    if (engine == InflateEngine::Isal) {
        isal_.reset(new (std::nothrow) inflate_state{});
        if (!isal_) throw UnpackOutOfMemoryFailure();
        isal_inflate_init(isal_.get());
        isal_->crc_flag = ISAL_DEFLATE;
    } else {
        zlib_.reset(new (std::nothrow) z_stream{});
        if (!zlib_) throw UnpackOutOfMemoryFailure();
        const int result = inflateInit2(zlib_.get(), -MAX_WBITS);
        if (result != Z_OK) {
            zlib_.reset();
            throw CompressorInitFailure(result);
        }
    }
}

PackageInflater::~PackageInflater()
{
    if (zlib_) inflateEnd(zlib_.get());
}

bool PackageInflater::Refill()
{
    if (input_ended_) return false;
    const std::size_t got = read_({input_.get(), kInputChunk});
    if (got == 0) {
        input_ended_ = true;
        return false;
    }
    next_in_ = input_.get();
    avail_in_ = got;
    return true;
}

bool PackageInflater::TakeByte(std::uint8_t& byte)
{
    if (after_taken_ < after_size_) {
        byte = after_[after_taken_++];
        return true;
    }
    if (avail_in_ == 0 && !Refill()) return false;
    byte = *next_in_++;
    --avail_in_;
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
    } else if (after_taken_ < after_size_ || avail_in_ > 0 || Refill()) {
        damage_ = Damage::BytesAfterStream;
    } else {
        ended_ = true;
    }
}

bool PackageInflater::InflateIsal(std::span<std::uint8_t>& out)
{
    inflate_state& state = *isal_;
    state.next_out = out.data();
    state.avail_out = static_cast<std::uint32_t>(out.size());
    bool stream_end = false;
    while (state.avail_out > 0 && !damage_) {
        if (avail_in_ == 0) Refill();
        state.next_in = next_in_;
        state.avail_in = static_cast<std::uint32_t>(avail_in_);
        const int result = isal_inflate(&state);
        next_in_ = state.next_in;
        avail_in_ = state.avail_in;
        switch (result) {
        case ISAL_DECOMP_OK: break;
        case ISAL_INVALID_BLOCK:
        case ISAL_INVALID_SYMBOL:
        case ISAL_INVALID_LOOKBACK: damage_ = Damage::BadDeflateData; continue;
        default: throw CompressorFailure(Z_STREAM_ERROR);
        }
        if (state.block_state == ISAL_BLOCK_FINISH) {
            stream_end = true;
            break;
        }
        // ISA-L returns with room left only once it has used all its input.
        if (state.avail_out > 0 && avail_in_ == 0 && input_ended_) damage_ = Damage::Truncated;
    }
    out = out.first(out.size() - state.avail_out);
    if (stream_end) {
        // ISA-L reads ahead up to 8 bytes into its bit buffer: those past
        // the last block's padding are the trailer's.
        const int held = std::max(state.read_in_length, 0);
        std::uint64_t bits = state.read_in >> (held % 8);
        after_size_ = static_cast<std::size_t>(held / 8);
        for (std::size_t i = 0; i < after_size_; ++i, bits >>= 8)
            after_[i] = static_cast<std::uint8_t>(bits);
        state.read_in = 0;
        state.read_in_length = 0;
    }
    return stream_end;
}

bool PackageInflater::InflateZlib(std::span<std::uint8_t>& out)
{
    z_stream& z = *zlib_;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    bool stream_end = false;
    while (z.avail_out > 0 && !damage_) {
        if (avail_in_ == 0) Refill();
        z.next_in = next_in_;
        z.avail_in = static_cast<uInt>(avail_in_);
        const int result = inflate(&z, Z_NO_FLUSH);
        next_in_ = z.next_in;
        avail_in_ = z.avail_in;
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
    out = out.first(out.size() - z.avail_out);
    return stream_end;
}

std::size_t PackageInflater::Inflate(std::span<std::uint8_t> out)
{
    if (ended_ || damage_ || (!started_ && !StartStream())) return 0;
    out = out.first(std::min(out.size(), kMaxOutputPerCall));
    const bool stream_end = isal_ ? InflateIsal(out) : InflateZlib(out);
    adler_ = UpdateAdler32(adler_, out);
    if (stream_end) EndStream();
    return out.size();
}

}  // namespace bankpack
