#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "packaging/byte_buffer.h"
#include "platform/platform.h"

// Reading a source and writing its package. A source whose size the system
// reports is streamed: read in chunks, compressed and written as it goes,
// in a few MiB whatever its size, and checked afterwards for a change while
// it was read. A source whose size nobody knows up front (a pipe, a device,
// a file the kernel makes up) is read whole first.

namespace bankpack {

// The bytes of a source with a known size, read in order exactly once, as
// one pass of its packager.
class SourcePass {
public:
    // `version` is the source's version when it was opened.
    SourcePass(platform::SharedReadFile& file, const platform::SharedReadFile::Version& version);

    // Fills `into` with the next bytes; the source ending early is a change.
    void Read(std::span<std::uint8_t> into);
    // After the last byte: fails with SourceChanged unless the source ends
    // here and is still the version it was at the open.
    void Finish();
    // How many bytes the pass reads.
    std::uint64_t size() const { return version_.size; }
    const std::string& full_path() const { return file_.full_path(); }

private:
    platform::SharedReadFile& file_;
    const platform::SharedReadFile::Version version_;
    std::uint64_t read_ = 0;
};

// A package to write: its header, then the bytes of one pass over its source.
struct StreamedPackage {
    std::span<const std::uint8_t> header;
    SourcePass& source;
    // The Adler-32 of an earlier pass, whose bytes this one must repeat.
    std::optional<std::uint32_t> earlier_adler;
};

namespace Program {

// Reads a source whose size is not known up front to its end, behind `room`
// free bytes for the package header, so the package is built without a
// second copy. Fails with TooLarge when the package would not fit one
// buffer.
ByteBuffer ReadWholeFile(platform::SharedReadFile& source, std::size_t room);

// Compresses the package into `output` as one zlib stream and puts it in
// place of the earlier package; the earlier package stays as it was unless
// the new one is complete, and unless a streamed source passed its checks.
void WriteCompressedFile(platform::FileReplacement& output, std::span<const std::uint8_t> package);
// Returns the Adler-32 of the source's bytes, taken from the stream's own.
std::uint32_t WriteCompressedFile(platform::FileReplacement& output,
                                  const StreamedPackage& package);

}  // namespace Program

}  // namespace bankpack
