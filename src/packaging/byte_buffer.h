#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace bankpack {

// The most bytes one buffer may hold: lengths are signed 32-bit counts, so a
// package stays below 2^31 bytes.
inline constexpr std::size_t kMaxBufferSize = 0x7FFFFFFF;

// A growable block of bytes that is never zero-filled: a source is read
// straight into it, so clearing it first would only cost time on banks of
// hundreds of MB. Growing may move it (realloc can remap large blocks
// without copying).
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Makes room for `capacity` bytes in all, keeping the bytes held.
    // Throws OutOfMemory.
    void Reserve(std::size_t capacity);
    // Sets how many of the reserved bytes count; never beyond the capacity.
    void Resize(std::size_t size);

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace bankpack
