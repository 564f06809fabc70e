/*
 * Keeps one heap block that Resize grows through Reserve, and that moves hand over, leaving the
 * source empty.
 */
#include "packaging/byte_buffer.h"

#include <cstdlib>
#include <utility>

#include "failure.h"

namespace bankpack {

ByteBuffer::~ByteBuffer()
{
    std::free(data_);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    // A self-move would otherwise free the block and keep its dangling pointer.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ByteBuffer::Reserve(std::size_t capacity)
{
    // Never shrinks; a request for 0 also ends here, before realloc.
    if (capacity <= capacity_) return;
    void* grown = std::realloc(data_, capacity);
    // A failed realloc leaves the old block intact, still owned by data_.
    if (grown == nullptr) throw PackOutOfMemoryFailure();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
}

void ByteBuffer::Resize(std::size_t size)
{
    Reserve(size);
    size_ = size;
}

}  // namespace bankpack
