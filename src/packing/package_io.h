#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"

// Reading a source and writing its package. Every source is streamed: read
// in chunks, compressed and written as it goes, in a few MiB whatever its
// size, and checked afterwards for a change while it was read. A source
// whose size nobody knows up front (a pipe, a device, a file the kernel
// makes up) is read whole into a spool on disk first, and streamed from
// there the same way.

namespace bankpack {

// The bytes of a source with a known size, read in order exactly once, as
// one pass of its packager.
class SourcePass {
public:
    // `version` is the source's version when it was opened.
    SourcePass(platform::SourceFile& file, const platform::SourceFile::Version& version);

    // Fills `into` with the next bytes; the source ending early is a change.
    void Read(std::span<std::uint8_t> into);
    // After the last byte: fails with SourceChanged unless the source ends
    // here, is still the version it was at the open, and no other program
    // has opened it for writing meanwhile (where the system tells).
    void Finish();
    // How many bytes the pass reads.
    std::uint64_t size() const { return version_.size; }
    const std::string& full_path() const { return file_.full_path(); }

private:
    platform::SourceFile& file_;
    const platform::SourceFile::Version version_;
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

// Reads a source whose size is not known up front to its end into `spool`,
// a MiB at a time, and returns how many bytes it held. Fails with
// FileTooLarge as soon as it passes `limit` bytes, the most a package holds.
std::uint64_t ReadWholeFile(platform::SourceFile& source, platform::SpoolFile& spool,
                            std::uint64_t limit);

// Compresses the package into `output` as one zlib stream, complete once it
// returns but not yet in the earlier package's place: it fails, and the
// caller never commits it, unless its source passed its checks. Returns the
// Adler-32 of the source's bytes, taken from the stream's own.
std::uint32_t WriteCompressedFile(platform::FileReplacement& output,
                                  const StreamedPackage& package);

}  // namespace Program

}  // namespace bankpack
