#include "packing/deflate_engines.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "failure.h"
#include "packing/deflate_blocks.h"

namespace bankpack {

namespace {

// ISA-L's buffer for its levels' tokens and hash tables, at the sizes its
// makers give as the default: the size shapes its blocks, and so its bytes,
// so it is fixed and the same on every machine.
constexpr std::size_t LevelBufferSize(int level)
{
    return level == 1 ? ISAL_DEF_LVL1_DEFAULT : ISAL_DEF_LVL2_DEFAULT;
}
constexpr std::size_t kLevelBufferSize =
    std::max<std::size_t>(LevelBufferSize(1), LevelBufferSize(2));

// Room for the output of a chunk in one call: data that does not shrink goes
// out as stored blocks, 5 bytes per 64 KiB, plus a block header or two.
std::size_t OutputRoom(std::size_t input)
{
    return input + input / 16 + 1024;
}

template <typename T>
std::unique_ptr<T> MakeOrFail()
{
    std::unique_ptr<T> made(new (std::nothrow) T{});
    if (!made) throw CompressorInitFailure(Z_MEM_ERROR);
    return made;
}

std::unique_ptr<std::uint8_t[]> BufferOrFail(std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) throw CompressorInitFailure(Z_MEM_ERROR);
    return buffer;
}

// The empty stored block a sync flush ends with, after its 3 header bits
// and the padding to the byte boundary: LEN 0 and NLEN 0xFFFF.
constexpr std::array<std::uint8_t, 4> kEmptyStoredLengths = {0x00, 0x00, 0xFF, 0xFF};

}  // namespace

IsalDeflater::IsalDeflater()
    : stream_(MakeOrFail<isal_zstream>()), level_buffer_(BufferOrFail(kLevelBufferSize))
{
    isal_deflate_init(stream_.get());
}

IsalDeflater::~IsalDeflater() = default;

void IsalDeflater::Deflate(int level, std::span<const std::uint8_t> history,
                           std::span<const std::uint8_t> chunk, bool last, ChunkBytes& out)
{
    isal_zstream& s = *stream_;
    isal_deflate_reset(&s);
    s.level = static_cast<std::uint32_t>(level);
    s.level_buf = level_buffer_.get();
    s.level_buf_size = static_cast<std::uint32_t>(LevelBufferSize(level));
    s.gzip_flag = IGZIP_DEFLATE;
    s.flush = last ? NO_FLUSH : SYNC_FLUSH;
    s.end_of_stream = last ? 1 : 0;
    if (!history.empty()) {
        const int rc = isal_deflate_set_dict(&s, const_cast<std::uint8_t*>(history.data()),
                                             static_cast<std::uint32_t>(history.size()));
        if (rc != COMP_OK) throw CompressorFailure(Z_STREAM_ERROR);
    }
    s.next_in = const_cast<std::uint8_t*>(chunk.data());
    s.avail_in = static_cast<std::uint32_t>(chunk.size());
    out.resize(OutputRoom(chunk.size()));
    std::size_t produced = 0;
    for (;;) {
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<std::uint32_t>(out.size() - produced);
        if (isal_deflate(&s) != COMP_OK) throw CompressorFailure(Z_STREAM_ERROR);
        produced = out.size() - s.avail_out;
        const isal_zstate_state state = s.internal_state.state;
        if (s.avail_in == 0 && (last ? state == ZSTATE_END : state == ZSTATE_NEW_HDR)) break;
        out.resize(out.size() + 65536);
    }
    out.resize(produced);
}

LibdeflateDeflater::LibdeflateDeflater(int level) : compressor_(libdeflate_alloc_compressor(level))
{
    if (compressor_ == nullptr) throw CompressorInitFailure(Z_MEM_ERROR);
}

LibdeflateDeflater::~LibdeflateDeflater()
{
    libdeflate_free_compressor(compressor_);
}

void LibdeflateDeflater::Deflate(std::span<const std::uint8_t> chunk, bool last, ChunkBytes& out)
{
    // Room for the empty stored block the chunk may end with.
    out.resize(libdeflate_deflate_compress_bound(compressor_, chunk.size()) + 8);
    const std::size_t size = libdeflate_deflate_compress(compressor_, chunk.data(), chunk.size(),
                                                         out.data(), out.size());
    if (size == 0) throw CompressorFailure(Z_BUF_ERROR);
    out.resize(size);
    if (!last) MakeJoinable(out);
}

void MakeJoinable(ChunkBytes& data)
{
    const std::optional<FinalBlock> found = FindFinalBlock(data);
    if (!found) throw CompressorFailure(Z_DATA_ERROR);
    data[found->start / 8] &= static_cast<std::uint8_t>(~(1U << (found->start % 8)));
    // The bits past the end, fewer than 8, are padding: zeros, as the empty
    // block's 3 header bits are. Where fewer than 3 are left, the header
    // takes a byte more.
    const std::size_t unused = data.size() * 8 - found->end;
    data.back() &= static_cast<std::uint8_t>((1U << (8 - unused)) - 1);
    if (unused < 3) data.push_back(0);
    data.insert(data.end(), kEmptyStoredLengths.begin(), kEmptyStoredLengths.end());
}

}  // namespace bankpack
