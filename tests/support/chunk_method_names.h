#pragma once

// The names tests show for the ways a chunk is written, so that a failing
// row says which engine it expected and which it got.

#include <ostream>

#include "packing/chunk_chooser.h"

namespace bankpack {

inline const char* MethodName(ChunkMethod method)
{
    switch (method) {
    case ChunkMethod::Stored: return "stored";
    case ChunkMethod::IsalLevel1: return "ISA-L level 1";
    case ChunkMethod::IsalLevel2: return "ISA-L level 2";
    case ChunkMethod::LibdeflateLevel1: return "libdeflate level 1";
    case ChunkMethod::LibdeflateLevel6: return "libdeflate level 6";
    case ChunkMethod::ZlibLevel1: return "zlib level 1";
    case ChunkMethod::ZlibLevel6: return "zlib level 6";
    }
    return "?";
}

// GoogleTest's printer for the methods.
inline void PrintTo(ChunkMethod method, std::ostream* os)
{
    *os << MethodName(method);
}

}  // namespace bankpack
