// Array blocks of up to 1 MiB kept for reuse, for the package harness alone.
//
// AddressSanitizer maps every large block afresh and poisons its shadow,
// which costs about a millisecond per MiB on the virtual machines this
// project is built on. Checking a package takes a 1 MiB input buffer and a
// piece of up to 1 MiB for the source bytes, so without reuse the fuzzer
// would run a few dozen inputs a second instead of thousands. The array
// forms of operator new and delete are replaced (the sanitizer's own are
// weak for that purpose) to hand out the same few blocks again.
//
// What the sanitizers find is kept: a block given back is poisoned whole,
// and while it is out the part beyond the size asked for stays poisoned, so
// reading past the array, using it after delete[] or deleting it twice stops
// the fuzzer; and a block that is never given back is still a leak to
// LeakSanitizer, since the list of blocks handed out holds no plain pointer
// to it.

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// Below this, the sanitizer's allocator serves blocks from its own pools,
// quickly.
constexpr std::size_t kSmallest = std::size_t{128} << 10;
constexpr int kSlots = 8;
// Hides the blocks handed out from LeakSanitizer's scan for references.
constexpr std::uintptr_t kMask = 0x5A5A5A5A5A5A5A5Au;

std::mutex lock;
std::uintptr_t made[kSlots];  // every block made, masked
int made_count = 0;
void* spare[kSlots];  // blocks given back, poisoned
int spare_count = 0;

bool Made(void* block)
{
    for (int i = 0; i < made_count; ++i)
        if ((made[i] ^ kMask) == reinterpret_cast<std::uintptr_t>(block)) return true;
    return false;
}

void* Take(std::size_t size)
{
    if (size <= kSmallest || size > kBlock) return nullptr;
    const std::lock_guard<std::mutex> hold(lock);
    void* block = nullptr;
    if (spare_count > 0) {
        block = spare[--spare_count];
        spare[spare_count] = nullptr;
    } else if (made_count < kSlots) {
        block = std::malloc(kBlock);
        if (block == nullptr) return nullptr;
        made[made_count++] = reinterpret_cast<std::uintptr_t>(block) ^ kMask;
    } else {
        return nullptr;
    }
    ASAN_POISON_MEMORY_REGION(block, kBlock);
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    return block;
}

bool GiveBack(void* block)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (!Made(block)) return false;
    for (int i = 0; i < spare_count; ++i) {
        if (spare[i] == block) {
            std::fprintf(stderr, "block_recycler: a block of up to 1 MiB deleted twice\n");
            std::abort();
        }
    }
    ASAN_POISON_MEMORY_REGION(block, kBlock);
    spare[spare_count++] = block;
    return true;
}

}  // namespace

void* operator new[](std::size_t size)
{
    if (void* block = Take(size)) return block;
    return ::operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (void* block = Take(size)) return block;
    return ::operator new(size, std::nothrow);
}

void operator delete[](void* p) noexcept
{
    if (p == nullptr || GiveBack(p)) return;
    ::operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    operator delete[](p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    operator delete[](p);
}
