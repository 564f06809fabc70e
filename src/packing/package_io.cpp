/*
 * Feeds a source's bytes front to back into a zlib stream and throws if they changed on the way.
 * WriteCompressedFile pulls the header and then the source through one callback, and SourcePass
 * counts what it hands over so that Finish can judge the pass. ReadWholeFile prepares a source of
 * unknown size, leaving the spool rewound for a pass to start at its first byte.
 */
#include "packing/package_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "failure.h"
#include "format/adler32.h"
#include "packing/chunking.h"
#include "packing/zlib_stream.h"

namespace bankpack {

SourcePass::SourcePass(platform::SourceFile& file, const platform::SourceFile::Version& version)
    : file_(file), version_(version)
{
}

void SourcePass::Read(std::span<std::uint8_t> into)
{
    // Kept because the loop shrinks `into` to nothing as short reads fill it.
    const std::size_t wanted = into.size();
    while (!into.empty()) {
        const std::size_t got = file_.Read(into);
        if (got == 0) throw SourceChangedFailure(file_.full_path());
        into = into.subspan(got);
    }
    read_ += wanted;
}

void SourcePass::Finish()
{
    std::uint8_t beyond;
    // The count catches a pass that stopped short, the one-byte read a source that has grown.
    if (read_ != version_.size || file_.Read({&beyond, 1}) != 0 || file_.VersionNow() != version_ ||
        file_.WrittenSinceOpened())
        throw SourceChangedFailure(file_.full_path());
}

namespace Program {

std::uint64_t ReadWholeFile(platform::SourceFile& source, platform::SpoolFile& spool,
                            std::uint64_t limit)
{
    std::vector<std::uint8_t> piece(kChunkSize);
    std::uint64_t size = 0;
    for (;;) {
        const std::size_t got = source.Read(piece);
        if (got == 0) break;
        size += got;
        // Checked before the write, so the piece that crosses the limit never reaches the spool;
        // exactly `limit` bytes still pass.
        if (size > limit) throw FileTooLargeFailure(source.full_path(), limit);
        spool.Write({piece.data(), got});
    }
    if (source.WrittenSinceOpened()) throw SourceChangedFailure(source.full_path());
    spool.Rewind();
    return size;
}

std::uint32_t WriteCompressedFile(platform::FileReplacement& output, const StreamedPackage& package)
{
    std::size_t header_done = 0;
    const auto read = [&](std::span<std::uint8_t> into) {
        // One request may straddle the header's end: with a 20-byte header, a first request for
        // 1000 bytes takes 20 here and 980 from the source.
        const std::size_t from_header = std::min(into.size(), package.header.size() - header_done);
        std::memcpy(into.data(), package.header.data() + header_done, from_header);
        header_done += from_header;
        if (from_header < into.size()) package.source.Read(into.subspan(from_header));
    };
    const std::uint32_t stream_adler =
        WriteZlibStream(package.header.size() + package.source.size(), read,
                        [&output](std::span<const std::uint8_t> piece) { output.Write(piece); });
    // Takes the header's share back out of the stream's checksum, which spares a second run over
    // the source bytes.
    const std::uint32_t source_adler =
        AdlerOfSuffix(stream_adler, UpdateAdler32(1, package.header), package.source.size());
    // Before the package takes the earlier one's place: a source that
    // changed under the pass must not be packed as a success.
    package.source.Finish();
    if (package.earlier_adler && *package.earlier_adler != source_adler)
        throw SourceChangedFailure(package.source.full_path());
    return source_adler;
}

}  // namespace Program

}  // namespace bankpack
