#include <cstdint>

#include "platform/platform.h"

namespace bankpack::platform {

// Large pages on Windows need a right that users seldom hold (to lock pages
// in memory): the heap serves.
ChunkMemory::ChunkMemory(std::size_t bytes) : data_(new std::uint8_t[bytes]) {}

ChunkMemory::~ChunkMemory()
{
    delete[] data_;
}

}  // namespace bankpack::platform
