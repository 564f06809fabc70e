#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "packaging/byte_buffer.h"
#include "platform/platform.h"

namespace bankpack {

// A source read whole, with the file still open: it stays shared for
// reading only until its packager is done with it.
struct WholeFile {
    platform::SourceFile file;
    // The package buffer: `room` bytes left for the header, then every byte
    // of the file in order.
    ByteBuffer package;
};

namespace Program {

// Reads the source at `path` whole, behind `room` free bytes for the
// package header, so the package is built without a second copy. Fails with
// TooLarge, before reading where the size is known up front, when the
// package would not fit one buffer.
WholeFile ReadWholeFile(const std::string& path, std::size_t room);

// Replaces the file at `path` with one zlib stream of `package`. The earlier
// package stays as it was unless the new one is complete.
void WriteCompressedFile(const std::string& path, std::span<const std::uint8_t> package);

}  // namespace Program

}  // namespace bankpack
