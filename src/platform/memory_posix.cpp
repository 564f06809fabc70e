#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace bankpack::platform {

namespace {

// The large page of x86-64 and arm64 Linux.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer sees overruns in heap memory only.
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif

}  // namespace

ChunkMemory::ChunkMemory(std::size_t bytes)
{
    if (kHeapOnly) {
        data_ = new std::uint8_t[bytes];
        return;
    }
    // Whole large pages, aligned to one, so that all of it can be backed by
    // them: mapped with a large page to spare, then trimmed.
    const std::size_t size = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t end = start + size + kLargePage;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    mapped_ = size;
#ifdef MADV_HUGEPAGE
    // Only advice: where the system keeps no large pages, the usual ones do.
    madvise(data_, size, MADV_HUGEPAGE);
#endif
}

ChunkMemory::~ChunkMemory()
{
    if (mapped_ != 0) {
        munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
}

}  // namespace bankpack::platform
