#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "packing/chunk_bytes.h"

// The engines beside zlib that write a chunk of a package: ISA-L and
// libdeflate. Each writes one chunk as raw deflate data that ends on a byte
// boundary, so that the next chunk's data simply follows, or with the final
// block when it is the input's last. Only levels whose bytes are the same on
// every processor are offered: ISA-L picks code for the processor it runs on,
// and its level 3 writes different bytes with AVX-512, AVX2 and SSE4.2,
// where levels 1 and 2 do not; libdeflate's match finders are plain C.
// Each engine's memory is its own, made when first used and kept for the
// next chunk; no memory for it is a failure of the package.

struct isal_zstream;
struct libdeflate_compressor;

namespace bankpack {

// ISA-L at level 1 or 2, primed with the history before the chunk as one
// uninterrupted stream would have it.
class IsalDeflater {
public:
    IsalDeflater();
    ~IsalDeflater();
    IsalDeflater(const IsalDeflater&) = delete;
    IsalDeflater& operator=(const IsalDeflater&) = delete;

    // Replaces `out` with `chunk` deflated at `level`, primed with `history`
    // (at most 32 KiB).
    void Deflate(int level, std::span<const std::uint8_t> history,
                 std::span<const std::uint8_t> chunk, bool last, ChunkBytes& out);

private:
    std::unique_ptr<isal_zstream> stream_;
    std::unique_ptr<std::uint8_t[]> level_buffer_;
};

// libdeflate at one level. It takes no history and always ends with a final
// block; that block is made joinable afterwards (MakeJoinable).
class LibdeflateDeflater {
public:
    explicit LibdeflateDeflater(int level);
    ~LibdeflateDeflater();
    LibdeflateDeflater(const LibdeflateDeflater&) = delete;
    LibdeflateDeflater& operator=(const LibdeflateDeflater&) = delete;

    // Replaces `out` with `chunk` deflated on its own, made joinable where
    // the chunk is not the last.
    void Deflate(std::span<const std::uint8_t> chunk, bool last, ChunkBytes& out);

private:
    libdeflate_compressor* compressor_;
};

// Turns `data`, raw deflate data whose last block is final and which ends
// exactly with it, into data that more blocks can follow: that block's final
// bit cleared, and an empty stored block after it (3 bits, padding to the
// byte boundary, 00 00 FF FF), as zlib's sync flush ends a piece. The final
// block is found by walking the blocks (deflate_blocks.h); data that is not
// such a stretch is a compressor failure.
void MakeJoinable(ChunkBytes& data);

}  // namespace bankpack
