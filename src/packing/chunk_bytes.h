#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// The bytes a job writes for a chunk. An engine sizes the buffer for the
// most it may write, about a MiB, and writes over it before any of it is
// read: a std::vector would first zero what it grows by, every chunk, and
// the whole MiB in fresh memory, where the system has zeroed it already.

namespace bankpack {

// Makes elements without a value: for bytes, nothing at all.
template <typename T>
struct UnzeroedAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = UnzeroedAllocator<U>;
    };

    UnzeroedAllocator() = default;
    template <typename U>
    UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept
    {
    }

    template <typename U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using ChunkBytes = std::vector<std::uint8_t, UnzeroedAllocator<std::uint8_t>>;

}  // namespace bankpack
