#include "packaging/package_io.h"

#include <algorithm>

#include "packaging/deflate_stream.h"
#include "platform/failure.h"

namespace bankpack::Program {

namespace {

Failure TooLargeFailure(const std::string& full_path, std::size_t room)
{
    return {FailureKind::TooLarge,
            "The file '" + full_path + "' is too large to pack: at most " +
                std::to_string(kMaxBufferSize - room) + " bytes fit one package.",
            full_path};
}

}  // namespace

WholeFile ReadWholeFile(const std::string& path, std::size_t room)
{
    WholeFile whole{platform::SourceFile(path), {}};
    const std::size_t limit = kMaxBufferSize;  // room plus the file's bytes

    std::size_t expected = 0;
    if (const auto hint = whole.file.SizeHint()) {
        if (*hint > limit - room) throw TooLargeFailure(whole.file.full_path(), room);
        expected = static_cast<std::size_t>(*hint);
    }
    // One spare byte lets the read that finds the end need no growth.
    whole.bytes.Reserve(room + expected + 1);
    std::size_t size = room;
    for (;;) {
        if (size == whole.bytes.capacity()) {
            if (size > limit) throw TooLargeFailure(whole.file.full_path(), room);
            const std::size_t grown =
                std::min(limit + 1, size + std::max<std::size_t>(size / 2, 1 << 16));
            whole.bytes.Reserve(grown);
        }
        const std::size_t got =
            whole.file.Read({whole.bytes.data() + size, whole.bytes.capacity() - size});
        if (got == 0) break;
        size += got;
    }
    if (size > limit) throw TooLargeFailure(whole.file.full_path(), room);
    whole.bytes.Resize(size);
    return whole;
}

void WriteCompressedFile(const std::string& path, std::span<const std::uint8_t> package)
{
    platform::PackageFile output(path);
    DeflateStream(package, [&output](std::span<const std::uint8_t> piece) { output.Write(piece); });
    output.Commit();
}

}  // namespace bankpack::Program
