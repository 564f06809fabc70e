/*
 * Moves bytes from a source file through the zlib writer into a replacement file, committing only
 * once everything has succeeded. A streamed package is pulled piece by piece, header first, then
 * the source through a pass that counts its bytes. That pass must be finished after its last read
 * and before the commit. A source without a known size is gathered into one growing buffer
 * instead.
 */
#include "packaging/package_io.h"

#include <algorithm>
#include <cstring>

#include "failure.h"
#include "packaging/adler32.h"
#include "packaging/zlib_stream.h"

namespace bankpack {

SourcePass::SourcePass(platform::SharedReadFile& file,
                       const platform::SharedReadFile::Version& version)
    : file_(file), version_(version)
{
}

void SourcePass::Read(std::span<std::uint8_t> into)
{
    // Saved first because the loop shrinks `into` to nothing; a single read may return fewer bytes
    // than asked.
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
    // Asking for one byte past the end exposes a source that grew; the version is compared last,
    // so it covers the reads too.
    if (read_ != version_.size || file_.Read({&beyond, 1}) != 0 || file_.VersionNow() != version_)
        throw SourceChangedFailure(file_.full_path());
}

namespace Program {

ByteBuffer ReadWholeFile(platform::SharedReadFile& source, std::size_t room)
{
    const std::size_t limit = kMaxBufferSize;  // room plus the file's bytes
    ByteBuffer package;
    package.Reserve(room + (std::size_t{1} << 16));
    std::size_t size = room;
    for (;;) {
        if (size == package.capacity()) {
            // Capacity may reach one byte past the limit: a file that fits exactly then reads 0
            // there, while a longer one fills that byte and is refused.
            if (size > limit) throw FileTooLargeFailure(source.full_path(), limit - room);
            package.Reserve(std::min(limit + 1, size + std::max<std::size_t>(size / 2, 1 << 16)));
        }
        const std::size_t got = source.Read({package.data() + size, package.capacity() - size});
        if (got == 0) break;
        size += got;
    }
    if (size > limit) throw FileTooLargeFailure(source.full_path(), limit - room);
    package.Resize(size);
    return package;
}

void WriteCompressedFile(platform::FileReplacement& output, std::span<const std::uint8_t> package)
{
    WriteZlibStream(package,
                    [&output](std::span<const std::uint8_t> piece) { output.Write(piece); });
    output.Commit();
}

std::uint32_t WriteCompressedFile(platform::FileReplacement& output, const StreamedPackage& package)
{
    std::size_t header_done = 0;
    const auto read = [&](std::span<std::uint8_t> into) {
        // With a 4-byte header and a first request of 100 bytes, 4 come from the header and 96
        // from the source; later requests take 0 from the header.
        const std::size_t from_header = std::min(into.size(), package.header.size() - header_done);
        std::memcpy(into.data(), package.header.data() + header_done, from_header);
        header_done += from_header;
        if (from_header < into.size()) package.source.Read(into.subspan(from_header));
    };
    const std::uint32_t stream_adler =
        WriteZlibStream(package.header.size() + package.source.size(), read,
                        [&output](std::span<const std::uint8_t> piece) { output.Write(piece); });
    const std::uint32_t source_adler =
        AdlerOfSuffix(stream_adler, UpdateAdler32(1, package.header), package.source.size());
    // Before the package takes the earlier one's place: a source that
    // changed under the pass must not be packed as a success.
    package.source.Finish();
    // Catches content that differs between two passes although size and version agree.
    if (package.earlier_adler && *package.earlier_adler != source_adler)
        throw SourceChangedFailure(package.source.full_path());
    output.Commit();
    return source_adler;
}

}  // namespace Program

}  // namespace bankpack
