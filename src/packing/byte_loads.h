#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Unaligned loads of bytes taken lowest first, whatever the processor's byte
// order: the survey's hashes and the block walk's bits must be the same on
// every machine, or so would not be the packages.

namespace bankpack {

inline std::uint32_t LoadLittle32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

inline std::uint64_t LoadLittle64(const std::uint8_t* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

}  // namespace bankpack
